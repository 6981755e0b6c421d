/*
 * Translates between the web page's HTTP-style calls and the shell's own types. A URL is matched
 * against the app origin, a path becomes a command name and a body becomes a payload; a reply goes
 * back as a status, headers and bytes. Responses built here carry the same CORS origin header,
 * refusals included, so the page can read the error text. Malformed names and channel arguments
 * come back as nullopt, an unparsable body as an error string.
 */
#include "shell/schemes.h"

#include <sys/random.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>

#include "base/text.h"

namespace shell {
namespace {

std::vector<std::pair<std::string, std::string>> base_headers(std::string content_type) {
  return {{"Content-Type", std::move(content_type)}, {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.c_str(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

bool is_app_url(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  const std::string_view rest = url.substr(kAppOrigin.size());
  // The origin must end where the match ends; otherwise a longer host or port that merely begins
  // with the same text would match too.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> ipc_command(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  auto name = base::percent_decode_strict(path);
  // Checked after decoding, so an encoded NUL such as %00 is caught as well.
  if (!name || name->empty() || name->find('\0') != std::string::npos || !base::is_valid_utf8(*name))
    return std::nullopt;
  return name;
}

base::Expected<Payload> ipc_payload(std::string_view content_type, std::span<const std::uint8_t> body) {
  const std::string_view essence = content_type.substr(0, content_type.find(';'));
  // The comparison covers only the length of essence, so application/octet or an empty type passes
  // it; the size test then rejects both.
  if (::strncasecmp(essence.data(), "application/octet-stream", essence.size()) == 0 &&
      essence.size() == std::string_view("application/octet-stream").size()) {
    return Payload(std::vector<std::uint8_t>(body.begin(), body.end()));
  }
  if (body.empty()) return Payload(nlohmann::json::object());
  ParsedArgs parsed = parse_args(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!parsed.error.empty()) return base::unexpected(std::move(parsed.error));
  return Payload(std::move(parsed.value));
}

HttpResponse ipc_response(Reply reply) {
  switch (reply.kind) {
    case Reply::Kind::Json: return {200, base_headers("application/json"), {reply.text.begin(), reply.text.end()}};
    case Reply::Kind::Bytes: return {200, base_headers("application/octet-stream"), std::move(reply.bytes)};
    case Reply::Kind::Failure: break;
  }
  return ipc_refusal(400, std::move(reply.text));
}

HttpResponse ipc_refusal(int status, std::string message) {
  return {status, base_headers("text/plain; charset=utf-8"), {message.begin(), message.end()}};
}

std::optional<std::string> channel_event(const nlohmann::json& argument) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!argument.is_string()) return std::nullopt;
  const auto& text = argument.get_ref<const std::string&>();
  // The prefix is 12 characters and one to ten digits may follow, so __CHANNEL__:7 becomes
  // __channel__:7, while 11 digits or a sign give nothing. The digits are copied as text, leading
  // zeros included.
  if (!std::string_view(text).starts_with(prefix) || text.size() == prefix.size() || text.size() > prefix.size() + 10 ||
      text.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
    return std::nullopt;
  }
  return "__channel__:" + text.substr(prefix.size());
}

std::string random_key(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // what is filled. The key has two hex digits per byte: 16 bytes give 32 characters.
    const ssize_t got = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness: nothing safe to fall back on
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (std::uint8_t b : raw) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

}  // namespace shell
