#pragma once
// One command call from the page, and the one reply it gets.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace shell {

// `value` as JSON text. Text that is not UTF-8 (a file name, say) is written
// with U+FFFD in place of each ill-formed sequence, so writing never throws.
std::string json_text(const nlohmann::json& value, int indent = -1);

struct Reply {
  enum class Kind { Json, Bytes, Failure };
  Kind kind = Kind::Json;
  std::string text;                 // JSON text (Json) or the message (Failure)
  std::vector<std::uint8_t> bytes;  // Bytes

  static Reply json(std::string json_text) { return {Kind::Json, std::move(json_text), {}}; }
  static Reply json(const nlohmann::json& value) { return {Kind::Json, json_text(value), {}}; }
  static Reply null() { return {Kind::Json, "null", {}}; }
  static Reply raw(std::vector<std::uint8_t> body) { return {Kind::Bytes, {}, std::move(body)}; }
  static Reply failure(std::string message) { return {Kind::Failure, std::move(message), {}}; }
};

// Accepts exactly one reply for its call: later replies are ignored, and a call
// whose every responder copy is dropped without replying fails with a message
// rather than leaving the page waiting forever.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder() = default;
  explicit Responder(Sink sink);

  // True when this reply was the one delivered.
  bool reply(Reply reply) const;
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The arguments of a call: a JSON object, or a raw byte body. Top-level arrays
// whose elements are all bytes are held compactly (as JSON binary), so a book
// sent as a list of numbers costs one byte per element, not one JSON node.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Invocation {
  std::string command;
  std::string webview_label = "main";
  bool webview_is_window = true;  // the web view is its window's own
  Payload payload = nlohmann::json::object();
  Responder responder;
};

// Runs `body` with the call; an exception it lets out (a failed allocation,
// say) becomes the call's failure "command {name} failed: {what}" instead of
// ending the process. Every command is entered through here.
void answer_faults(Invocation call, const std::function<void(Invocation&)>& body);

// JSON from outside may nest this deep and no deeper: copying and writing a
// value recurse, so a deeper one could exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses a call's JSON body into the argument object (see Payload). A body that
// is not a JSON object, or nests deeper than kMaxJsonDepth, gives an error text.
struct ParsedArgs {
  nlohmann::json value;
  std::string error;  // empty on success
};
ParsedArgs parse_args(std::string_view text);

// Parses JSON text from outside (a file, a peer): the value, or the parser's
// message, or "JSON nested deeper than 512 levels".
struct ParsedJson {
  nlohmann::json value;
  std::string error;  // empty on success
  bool too_deep = false;
};
ParsedJson parse_json(std::string_view text);

}  // namespace shell
