#pragma once
// The two URL schemes of the web view, toolkit-free: "app" serves the
// interface (the application origin, app://localhost), and "ipc" carries
// command calls: POST ipc://localhost/<command, percent-encoded> with a JSON
// body (application/json) or raw bytes (application/octet-stream).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "shell/ipc.h"

namespace shell {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
// The request header that carries the bridge's per-process key.
inline constexpr std::string_view kIpcKeyHeader = "Ovrel-Ipc-Key";

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::vector<std::uint8_t> body;

  std::optional<std::string> header(std::string_view name) const;
};

// Answers one request of the application origin (the full request URL); may
// run on any thread.
using SchemeResolver = std::function<HttpResponse(std::string_view url)>;

// True for URLs of the application origin (app://localhost/...).
bool is_app_url(std::string_view url);

// The command named by an ipc request path ("/plugin%3Afs%7Cread" gives
// "plugin:fs|read"); nothing for an empty or undecodable name.
std::optional<std::string> ipc_command(std::string_view path);

// The call's arguments from the request body: raw bytes for
// application/octet-stream, else a JSON object (an empty body is {}).
base::Expected<Payload> ipc_payload(std::string_view content_type, std::span<const std::uint8_t> body);

// The HTTP form of a reply: 200 with JSON or raw bytes, or 400 with the
// failure text as plain text. Both carry the CORS header of the app origin.
HttpResponse ipc_response(Reply reply);
HttpResponse ipc_refusal(int status, std::string message);

// The event that carries the messages of a page channel passed as an
// argument ("__CHANNEL__:<id>"); nothing for any other value. Send each
// message with App::emit under this name.
std::optional<std::string> channel_event(const nlohmann::json& argument);

// Hex text of `bytes` random bytes from the system's generator.
std::string random_key(std::size_t bytes = 32);

}  // namespace shell
