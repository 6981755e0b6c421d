#pragma once
// Reporting the back end's own fatal faults to the crash-report service, then
// letting the process end.
#include <chrono>
#include <string>
#include <string_view>

namespace crash_reporting {

struct CrashReportingSettings {
  std::string dsn;          // the crash-report address
  std::string version;      // package version; the release is "ovrel@" + version
  std::string process_tag;  // the `event.process` tag naming this half of the program
  std::string client_name;  // names this client in the authentication header and events
  std::chrono::milliseconds shutdown_wait{5000};
  std::chrono::milliseconds upload_timeout{10000};
};

// The settings built into this program (address and names from the settings
// file) for the given package version.
CrashReportingSettings built_in_settings(std::string version);

// Set-up, once per process (later calls do nothing). When the address parses,
// installs the fault hook: an uncaught exception (std::terminate) on any
// thread, a call of fatal(), and, as far as a signal handler can, the fatal
// signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). A fault is sent as one
// fatal event, waited for up to `shutdown_wait`, and the process ends. An
// address that does not parse leaves the program without crash reporting,
// silently.
void start_crash_reporting(const CrashReportingSettings& settings);

// Ends the process for a broken invariant: reports `message` when crash
// reporting runs, writes it to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace crash_reporting
