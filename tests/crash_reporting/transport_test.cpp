#include "crash_reporting/transport.h"

#include <gtest/gtest.h>

#include "crash_reporting/dsn.h"
#include "loopback_server.h"

namespace {

using namespace std::chrono_literals;
using crash_reporting::CrashTransport;
using crash_test::LoopbackServer;

std::string url_of(const LoopbackServer& server) {
  return crash_reporting::envelope_url(*crash_reporting::parse_dsn(server.dsn()));
}

auto elapsed_since(std::chrono::steady_clock::time_point start) { return std::chrono::steady_clock::now() - start; }

TEST(CrashTransport, OnePostPerEnvelopeWithTheFixedHeader) {
  LoopbackServer server;
  CrashTransport transport(url_of(server), "Sentry sentry_key=k, sentry_version=7", 10s);
  transport.send_envelope("{\"event_id\":\"1\"}\nbody\n");
  EXPECT_TRUE(transport.flush(5s));
  const auto requests = server.wait_for(1, 2s);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/42/envelope/");
  EXPECT_EQ(request.headers.at("x-sentry-auth"), "Sentry sentry_key=k, sentry_version=7");
  EXPECT_EQ(request.headers.count("content-type"), 0u);
  EXPECT_EQ(request.body, "{\"event_id\":\"1\"}\nbody\n");
}

TEST(CrashTransport, FailedUploadsCountAsDoneAndAreNotRepeated) {
  for (int status : {429, 500}) {
    LoopbackServer server(status);
    CrashTransport transport(url_of(server), "h", 10s);
    transport.send_envelope("e");
    EXPECT_TRUE(transport.flush(5s)) << status;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.requests().size(), 1u) << status;
  }
  // Nobody listening: the connection fails and the count still goes down.
  std::string refused_url;
  {
    LoopbackServer gone;
    refused_url = url_of(gone);
  }
  CrashTransport transport(refused_url, "h", 10s);
  transport.send_envelope("e");
  EXPECT_TRUE(transport.flush(5s));
}

TEST(CrashTransport, FlushWaitsForUploadsUpToItsTimeout) {
  LoopbackServer silent(0);
  CrashTransport transport(url_of(silent), "h", 800ms);

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(transport.flush(5s));  // nothing in flight
  EXPECT_LT(elapsed_since(start), 500ms);

  transport.send_envelope("e");
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(transport.flush(0ms));
  EXPECT_LT(elapsed_since(start), 500ms);

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(transport.flush(200ms));
  EXPECT_GE(elapsed_since(start), 200ms);

  // The request times out, which ends the upload without a retry.
  EXPECT_TRUE(transport.flush(5s));
  EXPECT_LT(elapsed_since(start), 3s);
  EXPECT_EQ(silent.requests().size(), 1u);
}

}  // namespace
