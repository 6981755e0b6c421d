#pragma once
// A FIFO for tests of reads that must not wait for a writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace test_support {

inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `work` and tells whether it ended within five seconds (a read blocked
// on the FIFO never does). A reader still blocked on `fifo` is then let go (a
// writer opens and closes it), so the test ends either way.
inline bool ends_in_time(const std::function<void()>& work, const std::filesystem::path& fifo) {
  std::packaged_task<void()> task(work);
  auto done = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
  }
  runner.join();
  return in_time;
}

}  // namespace test_support
