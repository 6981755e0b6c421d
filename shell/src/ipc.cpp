/*
 * Parses the text of a call's arguments and makes sure the call is answered at most once. Copies
 * of a Responder share one state: the first reply wins, and if the last copy goes away unanswered,
 * a failure is sent. Parsing feeds events to a builder that keeps its own stack and limits depth;
 * parse_args also packs byte arrays and insists on an object, while parse_json does neither.
 */
#include "shell/ipc.h"

#include <atomic>

namespace shell {

struct Responder::State {
  Sink sink;
  std::atomic<bool> replied{false};
  // Runs on whichever thread drops the last copy. The sink must not throw here, since an exception
  // leaving a destructor ends the process.
  ~State() {
    if (!replied.load() && sink) sink(Reply::failure("command ended without sending a reply"));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool Responder::reply(Reply reply) const {
  // exchange tests and marks in one step, so of two threads replying at once only one reaches the
  // sink. The loser gets false.
  if (!state_ || state_->replied.exchange(true)) return false;
  if (state_->sink) state_->sink(std::move(reply));
  return true;
}

bool Responder::replied() const { return state_ && state_->replied.load(); }

void answer_faults(Invocation call, const std::function<void(Invocation&)>& body) {
  // Copied before the body runs, because the body may move the call away. If it replied before
  // throwing, the failure below is dropped.
  const Responder responder = call.responder;
  const std::string command = call.command;
  try {
    body(call);
  } catch (const std::exception& error) {
    responder.reply(Reply::failure("command " + command + " failed: " + error.what()));
  } catch (...) {
    responder.reply(Reply::failure("command " + command + " failed: an unknown exception"));
  }
}

namespace {

using json = nlohmann::json;

std::string too_deep_message() { return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

// Builds the value without recursion, refusing nesting deeper than
// kMaxJsonDepth. For arguments it keeps top-level byte arrays as binary; an
// array that turns out to hold something other than bytes is rebuilt as
// plain JSON.
class ArgsBuilder : public nlohmann::json_sax<json> {
 public:
  explicit ArgsBuilder(bool compact_bytes) : compact_bytes_(compact_bytes) {}
  json result;

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override {
    // A negative number goes on to value(), which turns the array back into plain JSON.
    if (in_byte_array() && v >= 0 && v <= 255) return push_byte(static_cast<std::uint8_t>(v));
    return value(json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (in_byte_array() && v <= 255) return push_byte(static_cast<std::uint8_t>(v));
    return value(json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(std::move(v))); }
  bool binary(binary_t& v) override { return value(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (!room_to_nest()) return false;
    stack_.push_back(Frame{json::object(), {}, false});
    return true;
  }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (!room_to_nest()) return false;
    // Only arrays directly under the top-level object are candidates for bytes.
    const bool top_level_value = compact_bytes_ && stack_.size() == 1 && stack_.front().value.is_object();
    // An array holding only bytes, or nothing, stays binary to the end, so readers of a top-level
    // argument must expect that type too.
    stack_.push_back(Frame{top_level_value ? json::binary({}) : json::array(), {}, top_level_value});
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

  std::string error;
  bool too_deep = false;

 private:
  struct Frame {
    json value;
    std::string key;
    bool byte_array;  // value is still binary
  };

  bool room_to_nest() {
    // Counts the containers now open; returning false from a start event stops the parser.
    if (stack_.size() < kMaxJsonDepth) return true;
    error = too_deep_message();
    too_deep = true;
    return false;
  }

  bool in_byte_array() const { return !stack_.empty() && stack_.back().byte_array; }

  bool push_byte(std::uint8_t b) {
    stack_.back().value.get_binary().push_back(b);
    return true;
  }

  // Puts a finished value into the innermost open container, or makes it the result when none is
  // open. For [1, 2, "x"] in byte form, 1 and 2 are already packed when "x" arrives; they are
  // rebuilt as numbers and "x" is appended. Later numbers then take the plain path.
  bool value(json v) {
    if (stack_.empty()) {
      result = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.byte_array) {
      // Not a byte after all: turn what was read so far into plain numbers.
      json plain = json::array();
      for (std::uint8_t b : top.value.get_binary()) plain.push_back(b);
      top.value = std::move(plain);
      top.byte_array = false;
    }
    if (top.value.is_object()) {
      // With a duplicate key the last value wins.
      top.value[top.key] = std::move(v);
    } else {
      top.value.push_back(std::move(v));
    }
    return true;
  }

  bool close() {
    // The container must leave the stack first, so that value() adds it to its parent and not to
    // itself.
    json done = std::move(stack_.back().value);
    stack_.pop_back();
    return value(std::move(done));
  }

  const bool compact_bytes_;
  std::vector<Frame> stack_;
};

}  // namespace

std::string json_text(const json& value, int indent) {
  // Ill-formed UTF-8 becomes U+FFFD; the default handler would throw.
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

ParsedArgs parse_args(std::string_view text) {
  ArgsBuilder builder(/*compact_bytes=*/true);
  if (!json::sax_parse(text, &builder) || !builder.error.empty()) {
    return {json(), "invalid JSON arguments: " + builder.error};
  }
  // Valid JSON such as null or [1] is refused here.
  if (!builder.result.is_object()) return {json(), "command arguments must be a JSON object"};
  return {std::move(builder.result), {}};
}

ParsedJson parse_json(std::string_view text) {
  ArgsBuilder builder(/*compact_bytes=*/false);
  if (!json::sax_parse(text, &builder) || !builder.error.empty()) return {json(), builder.error, builder.too_deep};
  return {std::move(builder.result), {}, false};
}

}  // namespace shell
