#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "loopback_server.h"

namespace {

using namespace std::chrono_literals;
using crash_test::LoopbackServer;
using json = nlohmann::json;

struct ProbeRun {
  int status = 0;  // as waitpid gives it
  std::string error_output;
  std::chrono::steady_clock::duration took{};
};

// Runs the probe with `mode` and `dsn` and waits for it to end (killing it
// after 20 seconds).
ProbeRun run_probe(const std::string& mode, const std::string& dsn, const std::string& extra = "0") {
  int error_pipe[2];
  EXPECT_EQ(pipe2(error_pipe, O_CLOEXEC), 0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(error_pipe[1], STDERR_FILENO);
    dup2(error_pipe[1], STDOUT_FILENO);
    execl(CRASH_PROBE_PATH, CRASH_PROBE_PATH, mode.c_str(), dsn.c_str(), extra.c_str(), nullptr);
    _exit(127);
  }
  close(error_pipe[1]);
  ProbeRun run;
  char buffer[4096];
  pollfd entry{error_pipe[0], POLLIN, 0};
  while (std::chrono::steady_clock::now() - start < 20s) {
    if (poll(&entry, 1, 100) > 0) {
      const ssize_t got = read(error_pipe[0], buffer, sizeof buffer);
      if (got <= 0) break;  // the child and its threads are gone
      run.error_output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(error_pipe[0]);
  if (waitpid(child, &run.status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &run.status, 0);
  }
  run.took = std::chrono::steady_clock::now() - start;
  return run;
}

// The event of an envelope: header line, item header, payload.
json envelope_event(const std::string& envelope) {
  std::istringstream lines(envelope);
  std::string header, item, payload;
  std::getline(lines, header);
  std::getline(lines, item);
  std::getline(lines, payload);
  const json item_header = json::parse(item);
  EXPECT_EQ(item_header.at("type"), "event");
  EXPECT_EQ(item_header.at("length"), payload.size());
  const json event = json::parse(payload);
  EXPECT_EQ(json::parse(header).at("event_id"), event.at("event_id"));
  return event;
}

// The function the fault happened in: the last frame of the trace.
std::string innermost_function(const json& event) {
  return event["exception"]["values"][0]["stacktrace"]["frames"].back().value("function", "");
}

void expect_fatal_report(const json& event, const std::string& type, const std::string& message,
                         const std::string& mechanism) {
  EXPECT_EQ(event.at("level"), "fatal");
  EXPECT_EQ(event.at("release"), "ovrel@0.1.58");
  EXPECT_EQ(event.at("environment"), "production");
  EXPECT_EQ(event.at("tags"), json({{"app.platform", "linux"}, {"event.process", "probe-native"}}));
  const json& exception = event.at("exception").at("values").at(0);
  EXPECT_EQ(exception.at("type"), type);
  EXPECT_EQ(exception.at("value"), message);
  EXPECT_EQ(exception.at("mechanism").at("type"), mechanism);
  EXPECT_EQ(exception.at("mechanism").at("handled"), false);
  EXPECT_FALSE(exception.at("stacktrace").at("frames").empty());
}

TEST(FaultHook, FatalSendsOneEventAndEndsTheProcess) {
  LoopbackServer server;
  const auto run = run_probe("fatal", server.dsn());
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.error_output;
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  EXPECT_NE(run.error_output.find("boom"), std::string::npos);

  const auto requests = server.wait_for(2, 300ms);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/42/envelope/");
  const json event = envelope_event(requests[0].body);
  expect_fatal_report(event, "panic", "boom", "panic");
  // The trace starts at the caller of fatal(), not inside the reporter.
  EXPECT_EQ(innermost_function(event), "main");
}

TEST(FaultHook, UncaughtExceptionOnAPoolThread) {
  LoopbackServer server;
  const auto run = run_probe("pool-throw", server.dsn());
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.error_output;
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  EXPECT_NE(run.error_output.find("pool boom"), std::string::npos) << run.error_output;
  const auto requests = server.wait_for(2, 300ms);
  ASSERT_EQ(requests.size(), 1u);
  expect_fatal_report(envelope_event(requests[0].body), "panic", "pool boom", "panic");
}

TEST(FaultHook, FatalSignalIsReportedAsFarAsPossible) {
  LoopbackServer server;
  const auto run = run_probe("segv", server.dsn(), "16");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.error_output;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  const auto requests = server.wait_for(2, 300ms);
  ASSERT_EQ(requests.size(), 1u);
  const json event = envelope_event(requests[0].body);
  expect_fatal_report(event, "SIGSEGV", "Segmentation fault", "signalhandler");
  EXPECT_EQ(innermost_function(event), "main");
}

TEST(FaultHook, ProcessEndsAfterTheShutdownWaitWhenTheServiceNeverAnswers) {
  LoopbackServer silent(0);
  const auto run = run_probe("fatal", silent.dsn());
  EXPECT_TRUE(WIFSIGNALED(run.status));
  EXPECT_GE(run.took, 4500ms);
  EXPECT_LT(run.took, 8s);
  EXPECT_EQ(silent.requests().size(), 1u);
}

TEST(FaultHook, UnparsableAddressSendsAndPrintsNothing) {
  LoopbackServer server;
  const std::string bad = "http://@127.0.0.1:" + std::to_string(server.port()) + "/42";
  const auto quiet = run_probe("exit", bad);
  EXPECT_TRUE(WIFEXITED(quiet.status) && WEXITSTATUS(quiet.status) == 0);
  EXPECT_EQ(quiet.error_output, "");

  const auto fault = run_probe("fatal", bad);
  EXPECT_TRUE(WIFSIGNALED(fault.status));
  EXPECT_EQ(fault.error_output, "fatal error: boom\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
