/*
 * Takes the web view's health record from disk and turns it into the reply for the interface. The
 * command reads a size-limited file, deletes it, and feeds the text to a reader driven by JSON
 * parser events. That reader keeps a stack of open containers, and the top of the stack together
 * with the last key or element count decides where the next value belongs. Any value in the wrong
 * place stops the parse, and the command then replies with null.
 */
#include "books/webview_health.h"

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "read_whole_file.h"

namespace books {
namespace {

using json = nlohmann::json;

// A longer file makes the read fail, so it counts as no report.
constexpr std::uint64_t kMaxReportBytes = 64 * 1024;

// Used in both directions, for parsing and for writing the reply, so the two cannot drift apart.
constexpr std::array<std::pair<std::string_view, WebviewProblem>, 4> kProblemNames{{
    {"crashed", WebviewProblem::Crashed},
    {"memoryLimit", WebviewProblem::MemoryLimit},
    {"unresponsive", WebviewProblem::Unresponsive},
    {"stalled", WebviewProblem::Stalled},
}};

std::optional<WebviewProblem> problem_from_name(std::string_view name) {
  for (const auto& [known, problem] : kProblemNames) {
    if (known == name) return problem;
  }
  return std::nullopt;
}

// Reads the report straight from the parser's events, so that a repeated key
// is seen (a JSON tree would keep only one of them) and values under other
// keys are skipped without being built. Every handler returns false to reject.
class ReportReader final : public nlohmann::json_sax<json> {
 public:
  std::optional<WebviewHealthReport> report() const {
    // Valid JSON without a problem, such as {"seconds":5}, ends here with nothing. Missing seconds
    // are accepted.
    if (!problem_) return std::nullopt;
    return WebviewHealthReport{*problem_, seconds_};
  }

  bool null() override {
    switch (slot()) {
      case Slot::Seconds: return set_seconds(std::nullopt);
      // The null inside {"stalled":null} needs no action: the key has already named the problem,
      // and end_object stores it.
      case Slot::ProblemValue:
      case Slot::Ignored: return true;
      default: return false;
    }
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (slot() == Slot::Seconds) return set_seconds(value);
    return slot() == Slot::Ignored;
  }
  bool number_integer(number_integer_t value) override {
    // The parser reports only negative numbers (and "-0") here.
    if (slot() == Slot::Seconds && value == 0) return set_seconds(0);
    return slot() == Slot::Ignored;
  }
  bool string(string_t& value) override {
    if (slot() == Slot::Problem) return set_problem(problem_from_name(value));
    return slot() == Slot::Ignored;
  }
  bool boolean(bool) override { return slot() == Slot::Ignored; }
  bool number_float(number_float_t, const string_t&) override { return slot() == Slot::Ignored; }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    switch (slot()) {
      case Slot::Root: return push(Frame::RootObject);
      case Slot::Problem:
        // Refuses a second "problem" before its contents are read.
        if (problem_) return false;
        problem_keys_ = 0;
        return push(Frame::ProblemObject);
      case Slot::Ignored: return push(Frame::Ignored);
      default: return false;
    }
  }
  bool key(string_t& name) override {
    switch (stack_.back()) {
      case Frame::RootObject: key_ = std::move(name); return true;
      case Frame::ProblemObject:
        // The problem as an object has exactly one key: the problem's name.
        if (problem_keys_++ != 0) return false;
        // The name is held in `variant_` until the object closes; an unknown name ends the parse
        // at once.
        variant_ = problem_from_name(name);
        return variant_.has_value();
      default: return true;
    }
  }
  bool end_object() override {
    const Frame closed = stack_.back();
    stack_.pop_back();
    // The frame was popped first, so value_done inside set_problem sees the enclosing container
    // and counts the element when that is the root array. An empty object fails here because its
    // key count is 0.
    if (closed == Frame::ProblemObject) return problem_keys_ == 1 && set_problem(variant_);
    return true;
  }
  bool start_array(std::size_t) override {
    switch (slot()) {
      case Slot::Root: return push(Frame::RootArray);
      case Slot::Ignored: return push(Frame::Ignored);
      default: return false;
    }
  }
  bool end_array() override {
    const Frame closed = stack_.back();
    stack_.pop_back();
    // ["crashed"] is refused because its count is 1; a third element has already been refused
    // through Slot::Excess.
    return closed != Frame::RootArray || array_elements_ == 2;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Frame { RootObject, RootArray, ProblemObject, Ignored };
  // Where the next value belongs.
  enum class Slot { Root, Problem, Seconds, ProblemValue, Ignored, Excess };

  // Derives the place of the next value without changing any state, so a handler may call it
  // repeatedly. An empty stack means the outermost value, and everything inside an ignored
  // container is ignored as well.
  Slot slot() const {
    if (stack_.empty()) return Slot::Root;
    switch (stack_.back()) {
      case Frame::RootObject:
        if (key_ == "problem") return Slot::Problem;
        if (key_ == "seconds") return Slot::Seconds;
        return Slot::Ignored;
      case Frame::RootArray:
        if (array_elements_ == 0) return Slot::Problem;
        if (array_elements_ == 1) return Slot::Seconds;
        return Slot::Excess;
      case Frame::ProblemObject: return Slot::ProblemValue;
      case Frame::Ignored: return Slot::Ignored;
    }
    return Slot::Excess;
  }

  bool push(Frame frame) {
    stack_.push_back(frame);
    return true;
  }

  // Counts completed elements of the root array only. It has to run after each accepted problem or
  // seconds value, since the count is what moves slot() from Problem to Seconds to Excess.
  void value_done() {
    if (!stack_.empty() && stack_.back() == Frame::RootArray) ++array_elements_;
  }

  // Refuses both an unknown name, which arrives as an empty optional, and a second problem.
  bool set_problem(std::optional<WebviewProblem> problem) {
    if (!problem || problem_) return false;
    problem_ = problem;
    value_done();
    return true;
  }

  bool set_seconds(std::optional<std::uint64_t> seconds) {
    if (seconds_seen_) return false;
    seconds_seen_ = true;
    seconds_ = seconds;
    value_done();
    return true;
  }

  std::vector<Frame> stack_;
  std::string key_;
  std::size_t array_elements_ = 0;
  int problem_keys_ = 0;
  std::optional<WebviewProblem> variant_;
  std::optional<WebviewProblem> problem_;
  // Kept apart from `seconds_` because null is a valid value: {"seconds":null,"seconds":5} must be
  // refused although `seconds_` is still empty after the first one.
  bool seconds_seen_ = false;
  std::optional<std::uint64_t> seconds_;
};

}  // namespace

std::string_view problem_name(WebviewProblem problem) {
  for (const auto& [name, known] : kProblemNames) {
    if (known == problem) return name;
  }
  return {};
}

std::optional<WebviewHealthReport> parse_webview_health_report(std::string_view text) {
  // The JSON parser would pass over a byte-order mark; the file may not hold one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  ReportReader reader;
  // Strict mode also refuses text after the value. For {"problem":{"stalled":null},"seconds":30}
  // the events set Stalled when the inner object closes and then 30, which the reply writes as
  // {"problem":"stalled","seconds":30}.
  if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true)) {
    return std::nullopt;
  }
  return reader.report();
}

std::string webview_health_report_json(const WebviewHealthReport& report) {
  // The name needs no JSON escaping, as it comes from the fixed table of plain words.
  std::string text = "{\"problem\":\"" + std::string(problem_name(report.problem)) + "\"";
  if (report.seconds) text += ",\"seconds\":" + std::to_string(*report.seconds);
  return text + "}";
}

std::optional<WebviewHealthReport> take_webview_health_report(const std::filesystem::path& data_folder) {
  // An empty folder would turn the path into a bare file name, which would be looked up in the
  // working folder.
  if (data_folder.empty()) return std::nullopt;
  const std::filesystem::path path = data_folder / kWebviewHealthFileName;
  // Read on the main thread: a report is one small record.
  auto bytes = read_whole_file(path.string(), kMaxReportBytes);
  if (!bytes) return std::nullopt;
  // Delivered at most once: the file goes before its contents are judged.
  std::error_code ignored;
  // The error_code overload does not throw, so a failed deletion does not stop the report from
  // being returned.
  std::filesystem::remove(path, ignored);
  return parse_webview_health_report(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void take_webview_health_report_command(shell::Invocation call, shell::App& app) {
  const auto report = take_webview_health_report(app.paths().data);
  call.responder.reply(report ? shell::Reply::json(webview_health_report_json(*report)) : shell::Reply::null());
}

}  // namespace books
