#pragma once
// HTTP GET for the updater: every address, each redirect's too, must be
// https (plain http to this machine only where the policy allows it, in test
// builds), checked before anything is sent to it.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace shell::plugins {

struct AddressPolicy {
  bool allow_loopback_http = false;
};

// "update addresses must use https: <url>" for any other address.
base::Expected<void> check_update_address(std::string_view url, const AddressPolicy& policy);

struct FetchOptions {
  AddressPolicy policy;
  std::string user_agent;
  std::uint64_t max_bytes = 0;  // a longer body fails the fetch
  long timeout_seconds = 0;     // the whole transfer; 0: none (a stalled one still ends)
};

// Receives the body of a successful (2xx) answer: `start` once with the
// announced length (-1 when none) before any bytes, then the bytes in order.
// An error from `data` stops the transfer with that error.
struct BodySink {
  std::function<void(std::int64_t content_length)> start;
  std::function<base::Expected<void>(std::span<const std::uint8_t> bytes)> data;
};

// The final status after at most 10 redirects; bodies of other statuses are dropped.
base::Expected<long> fetch(const std::string& url, const FetchOptions& options, const BodySink& sink);

}  // namespace shell::plugins
