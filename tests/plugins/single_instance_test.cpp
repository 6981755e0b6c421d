/*
 * Runs app instances inside the test process on a shared temporary folder and checks how a later
 * launch hands its arguments to the earlier one over a Unix socket. Instance builds the app, runs
 * its loop on a thread and queues what the plugin's callback delivers; the tests take launches
 * from that queue with a timed wait. connect_to and acknowledged write raw bytes to the socket, so
 * malformed messages can be tried as well. Other tests call hand_over, the message encoding and
 * the folder choice directly.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "shell/plugins/single_instance.h"
#include "test_support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

using test_support::TempFolder;

// One application instance with the plugin, its main loop on a thread.
class Instance {
 public:
  Instance(const std::filesystem::path& folder, shell::SecondLaunch self) {
    shell::SingleInstanceOptions options;
    options.folder = folder;
    options.timeout = 2s;
    options.exit = [this] { exited_ = true; };
    shell::AppBuilder builder;
    builder.plugin(std::make_unique<shell::SingleInstancePlugin>(
        std::move(self),
        [this](shell::App& app, std::vector<std::string> args, std::string cwd) {
          // The test thread takes from the queue in next_launch, so both sides hold mutex_.
          // on_loop_ is set under the same lock before the launch is queued, so whoever has
          // received the launch sees it.
          std::lock_guard lock(mutex_);
          on_loop_ = app.main_loop().on_loop_thread();
          launches_.push_back({std::move(args), std::move(cwd)});
          arrived_.notify_all();
        },
        options));
    auto built = builder.build({"com.quendral.test", "Ovrel", "0", {}}, loop_, runtime_);
    EXPECT_TRUE(built);
    app_ = std::move(*built);
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~Instance() {
    loop_.post([this] { loop_.quit(); });  // a quit before run() starts would be forgotten
    thread_.join();
    // Released after the join, so the plugin is not torn down while the loop may still be running
    // its callback.
    app_.reset();
  }

  // Takes the oldest queued launch, or nullopt if none arrives within `wait`. Tests that expect
  // nothing pass a short wait, as they sit it out in full.
  std::optional<shell::SecondLaunch> next_launch(std::chrono::milliseconds wait = 2s) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, wait, [&] { return !launches_.empty(); })) return std::nullopt;
    auto launch = launches_.front();
    launches_.erase(launches_.begin());
    return launch;
  }
  bool exited() const { return exited_; }
  bool ran_on_loop() const { return on_loop_; }
  std::filesystem::path socket() const {
    return dynamic_cast<shell::SingleInstancePlugin*>(app_->plugin("single-instance"))->socket_path();
  }

 private:
  // loop_ and runtime_ stand before app_, which is built on them, so they are constructed first
  // and destroyed last.
  shell::QueueMainLoop loop_;
  shell::Runtime runtime_{{.worker_threads = 1}};
  std::unique_ptr<shell::App> app_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<shell::SecondLaunch> launches_;
  bool on_loop_ = false;
  bool exited_ = false;
};

// Returns a connected descriptor that the caller must close, or -1.
int connect_to(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes and tells whether the instance acknowledged them.
bool acknowledged(const std::filesystem::path& socket, const std::vector<std::uint8_t>& bytes) {
  const int fd = connect_to(socket);
  if (fd < 0) return false;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::uint8_t answer = 0;
  // recv gives 0 when the instance closes without answering and -1 when the three seconds run out;
  // one byte of any value counts as the acknowledgement.
  const bool got = ::recv(fd, &answer, 1, 0) == 1;
  ::close(fd);
  return got;
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirstAndExits) {
  TempFolder folder;
  Instance first(folder.path(), {{"/usr/bin/ovrel"}, "/home"});
  EXPECT_FALSE(first.exited());
  struct stat info {};
  ASSERT_EQ(::stat(first.socket().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The last argument holds a valid é (c3 a9) and a lone 0xff, which is not UTF-8. The first
  // instance is to receive U+FFFD (ef bf bd) in place of the lone byte.
  Instance second(folder.path(), {{"/usr/bin/ovrel", "y.epub", "caf\xc3\xa9 \xff.epub"}, "/work"});
  EXPECT_TRUE(second.exited());
  auto launch = first.next_launch();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, (std::vector<std::string>{"/usr/bin/ovrel", "y.epub", "café \xef\xbf\xbd.epub"}));
  EXPECT_EQ(launch->cwd, "/work");
  EXPECT_TRUE(first.ran_on_loop());
}

TEST(SingleInstance, MalformedOrOversizedMessagesAreDroppedAndTheListenerCarriesOn) {
  TempFolder folder;
  Instance first(folder.path(), {{"/usr/bin/ovrel"}, "/"});
  EXPECT_FALSE(acknowledged(first.socket(), {0xff, 0xff, 0xff, 0x7f}));  // a 2 GiB length
  const std::string not_json = "nope";
  // The length, low byte first, is 4 and matches "nope", so the framing is right and the body
  // alone is at fault.
  std::vector<std::uint8_t> garbage = {4, 0, 0, 0};
  garbage.insert(garbage.end(), not_json.begin(), not_json.end());
  EXPECT_FALSE(acknowledged(first.socket(), garbage));
  EXPECT_FALSE(first.next_launch(100ms));

  EXPECT_TRUE(shell::hand_over(first.socket(), {{"/usr/bin/ovrel", "z.epub"}, "/"}, 2s));
  ASSERT_TRUE(first.next_launch());
}

TEST(SingleInstance, PeersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempFolder folder;
  Instance first(folder.path(), {{"/usr/bin/ovrel"}, "/"});
  // Open the folder and socket to everyone, so only the peer check stands in the way.
  ::chmod(folder.path().c_str(), 0755);
  ::chmod(first.socket().c_str(), 0666);
  const auto message = shell::encode_launch({{"/usr/bin/ovrel", "intruder.epub"}, "/"});
  const pid_t child = ::fork();
  if (child == 0) {
    // The group changes first, since giving up root would also give up the right to change it.
    // Exit status 2 means the switch failed, 1 that the message was acknowledged and 0 that it was
    // refused.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    ::_exit(acknowledged(first.socket(), message) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(first.next_launch(200ms));
}

TEST(SingleInstance, AnInstanceThatNeverAnswersIsGivenUpAfterTheTimeout) {
  TempFolder folder;
  const auto socket = folder.path() / "silent.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // like a stopped process: connections queue, nobody reads

  const auto start = std::chrono::steady_clock::now();
  auto handed = shell::hand_over(socket, {{"/usr/bin/ovrel", "y.epub"}, "/"}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(listener);
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error(), "no answer from the running instance");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

TEST(SingleInstance, LaunchMessagesHaveExactlyOneShape) {
  const auto encoded = shell::encode_launch({{"/p", "a"}, "/w"});
  const std::string body(encoded.begin() + 4, encoded.end());
  // The body is shorter than 256 bytes, so the lowest of the four length bytes holds the whole
  // length.
  EXPECT_EQ(encoded[0], body.size());
  auto decoded = shell::decode_launch(body);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, (std::vector<std::string>{"/p", "a"}));
  // In order: no arguments, an argument that is not a string, a cwd that is not a string, an extra
  // field, an array instead of an object, and JSON cut short.
  for (const char* bad : {R"({"cwd":"/","args":[]})", R"({"cwd":"/","args":["/p",1]})", R"({"cwd":1,"args":["/p"]})",
                          R"({"cwd":"/","args":["/p"],"more":1})", R"(["/p"])", "{"}) {
    EXPECT_FALSE(shell::decode_launch(bad)) << bad;
  }
}

TEST(SingleInstance, ARuntimeFolderOpenToOthersIsNotUsed) {
  TempFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  const char* previous = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  auto chosen = shell::runtime_folder("com.quendral.test");
  ::chmod(folder.path().c_str(), 0700);
  auto trusted = shell::runtime_folder("com.quendral.test");
  // Restored before the assertions, since a failing ASSERT returns at once and would leave later
  // tests with a deleted folder.
  previous ? ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "/tmp/com.quendral.test-" + std::to_string(::geteuid()));
  ASSERT_TRUE(trusted);
  EXPECT_EQ(*trusted, folder.path());
}

}  // namespace
