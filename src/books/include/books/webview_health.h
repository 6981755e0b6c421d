#pragma once
// The web view's health report: a record left in `webview-health.json` in the
// application data folder, handed to the interface once and then deleted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace books {

enum class WebviewProblem { Crashed, MemoryLimit, Unresponsive, Stalled };

struct WebviewHealthReport {
  WebviewProblem problem;
  std::optional<std::uint64_t> seconds;

  bool operator==(const WebviewHealthReport&) const = default;
};

inline constexpr const char* kWebviewHealthFileName = "webview-health.json";

// The JSON name of a problem: "crashed", "memoryLimit", "unresponsive", "stalled".
std::string_view problem_name(WebviewProblem problem);

// Reads one report in the accepted shapes: an object with "problem" exactly
// once and "seconds" at most once (other keys ignored), or a two-element array
// [problem, seconds]; the problem as its name or as {"name": null}; the seconds
// as an unsigned 64-bit whole number or null. Anything else is no report.
std::optional<WebviewHealthReport> parse_webview_health_report(std::string_view text);

// The reply form: {"problem":"...","seconds":N}, "seconds" left out when absent.
std::string webview_health_report_json(const WebviewHealthReport& report);

// Reads the report file in `data_folder` and deletes it once read (whatever it
// holds). Nothing when the file cannot be read or holds no valid report.
std::optional<WebviewHealthReport> take_webview_health_report(const std::filesystem::path& data_folder);

// Command body: replies with the report or null; never fails.
void take_webview_health_report_command(shell::Invocation call, shell::App& app);

}  // namespace books
