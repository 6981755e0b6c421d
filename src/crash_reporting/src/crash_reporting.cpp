#include "crash_reporting/crash_reporting.h"

#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "crash_reporting/dsn.h"
#include "crash_reporting/transport.h"
#include "event.h"

namespace crash_reporting {
namespace {

constexpr const char* kNoMessage = "fault without a message";
constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalStackBytes = 64 * 1024;

double unix_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Everything the fault hook needs, made once at start-up and kept for the rest
// of the process.
struct FaultHook {
  std::unique_ptr<CrashTransport> transport;
  nlohmann::ordered_json event_base;
  std::chrono::milliseconds shutdown_wait;
  std::terminate_handler previous_terminate = nullptr;
  std::array<struct sigaction, 32> previous_actions{};

  // Sends one fatal event and waits for it up to the shutdown wait.
  void report(const Fault& fault) {
    const std::string id = new_event_id();
    const double now = unix_now();
    if (auto envelope = event_envelope(fatal_event(event_base, fault, id, now), id, now)) {
      transport->send_envelope(std::move(*envelope));
    }
    transport->flush(shutdown_wait);
  }
};

// The process's one fault hook: set once by start_crash_reporting and never
// changed or freed, so a fault on any thread may read it.
std::atomic<FaultHook*> installed_hook{nullptr};

std::string current_exception_message() {
  if (std::exception_ptr fault = std::current_exception()) {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& error) {
      return error.what();
    } catch (...) {
    }
  }
  return kNoMessage;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

}  // namespace

// The entry points of the fault hook have external linkage so that their names
// are exported and a stack trace can be cut below them.
namespace fault_entry {

// The first fault of the process is reported. A fault on the reporting thread
// itself (inside the reporting, or the abort that ends it) is not; a fault on
// another thread waits here for the process to end.
bool claim_report() {
  static std::atomic<pid_t> reporting_thread{0};
  const pid_t self = gettid();
  pid_t expected = 0;
  if (reporting_thread.compare_exchange_strong(expected, self)) return true;
  if (expected == self) return false;
  while (true) pause();
}

void on_terminate() {
  FaultHook* hook = installed_hook.load();
  if (claim_report()) {
    hook->report(Fault{"panic", current_exception_message(), "panic", std::nullopt, capture_frames()});
  }
  // The runtime's own handler writes the fault to standard error and aborts.
  if (hook->previous_terminate) hook->previous_terminate();
  std::abort();
}

// Best effort: building and sending an event is not async-signal-safe, so a
// fault inside the allocator may hang here; the alarm then ends the process.
void on_fatal_signal(int signal, siginfo_t* info, void*) {
  FaultHook* hook = installed_hook.load();
  sigaction(signal, &hook->previous_actions[static_cast<std::size_t>(signal)], nullptr);
  if (claim_report()) {
    const auto wait = std::chrono::ceil<std::chrono::seconds>(hook->shutdown_wait);
    alarm(static_cast<unsigned>(wait.count()) + 2);
    const char* description = sigdescr_np(signal);
    hook->report(Fault{signal_name(signal), description ? description : kNoMessage, "signalhandler", signal,
                       capture_frames(/*in_signal_handler=*/true)});
  }
  // A signal that was sent goes again to the previous handler once this one
  // returns; a hardware fault simply happens again.
  if (info->si_code <= 0) raise(signal);
}

}  // namespace fault_entry

namespace {

void install_signal_handlers(FaultHook& hook) {
  stack_t alternate{};
  alternate.ss_sp = new char[kSignalStackBytes];  // lives as long as the process
  alternate.ss_size = kSignalStackBytes;
  sigaltstack(&alternate, nullptr);

  struct sigaction action {};
  action.sa_sigaction = fault_entry::on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) {
    sigaction(signal, &action, &hook.previous_actions[static_cast<std::size_t>(signal)]);
  }
}

}  // namespace

void start_crash_reporting(const CrashReportingSettings& settings) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  const auto dsn = parse_dsn(settings.dsn);
  if (!dsn) return;

  auto hook = std::make_unique<FaultHook>();
  hook->transport = std::make_unique<CrashTransport>(
      envelope_url(*dsn), auth_header(*dsn, unix_now(), settings.client_name), settings.upload_timeout);
  hook->event_base =
      event_base("ovrel@" + settings.version, settings.process_tag, settings.client_name, settings.version);
  hook->shutdown_wait = settings.shutdown_wait;

  // Loads the unwinder now rather than inside a fault.
  void* warm_up[1];
  backtrace(warm_up, 1);

  FaultHook* installed = hook.release();  // lives as long as the process
  installed_hook.store(installed);
  installed->previous_terminate = std::set_terminate(fault_entry::on_terminate);
  install_signal_handlers(*installed);
}

void fatal(std::string_view message) {
  FaultHook* hook = installed_hook.load();
  if (hook && fault_entry::claim_report()) {
    hook->report(
        Fault{"panic", message.empty() ? kNoMessage : std::string(message), "panic", std::nullopt, capture_frames()});
  }
  std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace crash_reporting
