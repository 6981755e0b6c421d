// A program that starts crash reporting and then faults as its first argument
// says; the fault tests run it as a child process.
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "crash_reporting/crash_reporting.h"
#include "shell/runtime.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  crash_reporting::CrashReportingSettings settings;
  settings.dsn = argv[2];
  settings.version = "0.1.58";
  settings.process_tag = "probe-native";
  settings.client_name = "ovrel-native";
  crash_reporting::start_crash_reporting(settings);

  if (mode == "fatal") crash_reporting::fatal("boom");
  if (mode == "pool-throw") {
    shell::Runtime runtime(shell::RuntimeOptions{.worker_threads = 2});
    runtime.spawn([] { throw std::runtime_error("pool boom"); });
    sleep(30);
    return 3;
  }
  if (mode == "segv") {
    // An address the program never maps, from outside the compiler's sight.
    volatile int* nowhere = reinterpret_cast<volatile int*>(std::strtoul(argv[argc - 1] + 0 * argc, nullptr, 10));
    *nowhere = 1;
    return 4;
  }
  return 0;
}
