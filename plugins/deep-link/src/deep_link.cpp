/*
 * Finds a deep link in a program's launch arguments, keeps the latest one for the page, and makes
 * the program the desktop's handler for its URL schemes. The link seen at construction and those
 * that handle_cli_arguments sees later pass the same deep_link_in test and land in current_, which
 * mutex_ guards; the later ones are also emitted as an event. Registration does not use the plugin
 * object: it writes a desktop entry, then runs the xdg-mime program once per scheme.
 */
#include "shell/plugins/deep_link.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

extern char** environ;

namespace shell {
namespace {

// Changes A to Z alone, whatever the locale, so "MyApp" and "myapp" compare equal and other bytes
// stay as they are.
std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Starts the program without a shell, so arguments need no quoting, and blocks until it ends. argv
// must not be empty, because its first element names the program.
base::Expected<void> run_program(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  pid_t child = 0;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(failed).
  if (const int failed = ::posix_spawnp(&child, argv.front().c_str(), nullptr, nullptr, pointers.data(), environ)) {
    return base::unexpected("cannot run " + argv.front() + ": " + std::strerror(failed));
  }
  int status = 0;
  // A signal can interrupt the wait; giving up then would lose the exit status and leave the child
  // unreaped.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return base::unexpected("cannot wait for " + argv.front() + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return base::unexpected(argv.front() + " exited with status " + std::to_string(WEXITSTATUS(status)));
  return base::unexpected(argv.front() + " ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

std::optional<std::string> deep_link_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  // Exactly one argument after the program name counts: {"app", "myapp:x"} is examined, {"app",
  // "--flag", "myapp:x"} is not.
  if (args.size() != 2) return std::nullopt;
  const std::string& link = args[1];
  const auto colon = link.find(':');
  if (colon == std::string::npos || !valid_scheme(std::string_view(link).substr(0, colon))) return std::nullopt;
  const std::string scheme = lower_ascii(std::string_view(link).substr(0, colon));
  for (const auto& known : schemes) {
    // Case matters only for the scheme test; the link goes back as it was typed.
    if (lower_ascii(known) == scheme) return link;
  }
  return std::nullopt;
}

std::optional<std::string> desktop_exec_line(const std::string& program) {
  // Inside double quotes `"`, `` ` ``, `$` and `\` take a backslash; the
  // string-value rule then doubles every backslash, and `%` is doubled for
  // the field-code rule.
  std::string quoted = "\"";
  for (char c : program) {
    // A line break would end the Exec line early, so such a path is refused rather than escaped.
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    if (c == '"' || c == '`' || c == '$') {
      // The string-value rule turns these two backslashes into one, and that one escapes the
      // character inside the quotes.
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      // One backslash is written as four: doubled for the quotes, then doubled again for the
      // string value.
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\" %u";
}

base::Expected<void> register_url_schemes(const SchemeRegistration& registration,
                                          const std::vector<std::string>& schemes) {
  auto exec = desktop_exec_line(registration.program.string());
  if (!exec)
    return base::unexpected("the program path cannot be written in a desktop entry: " + registration.program.string());
  std::string mime_types;
  for (const auto& scheme : schemes) {
    // All schemes are checked before anything is written, and the check keeps ";" and line breaks
    // out of the MimeType list.
    if (!valid_scheme(scheme)) return base::unexpected("invalid URL scheme: " + scheme);
    mime_types += "x-scheme-handler/" + lower_ascii(scheme) + ";";
  }
  std::error_code error;
  std::filesystem::create_directories(registration.applications, error);
  if (error) return base::unexpected("cannot create " + registration.applications.string() + ": " + error.message());
  const auto entry = registration.applications / registration.desktop_id;
  {
    std::ofstream out(entry, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << registration.app_name << "\nExec=" << *exec
        << "\nTerminal=false\nNoDisplay=true\nMimeType=" << mime_types << "\n";
    // A failed open or write leaves the stream in a failed state that shows here. The block then
    // closes the file, so the entry is complete before xdg_mime runs.
    if (!out.flush()) return base::unexpected("cannot write " + entry.string());
  }
  for (const auto& scheme : schemes) {
    auto done = run_program(
        {registration.xdg_mime, "default", registration.desktop_id, "x-scheme-handler/" + lower_ascii(scheme)});
    // The first failure ends the loop; the entry and the schemes already set stay in place.
    if (!done) return done;
  }
  return {};
}

// current_ is computed from the member schemes_, as the parameter has been moved from, so schemes_
// must be declared before current_.
DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> schemes, const std::vector<std::string>& launch_args)
    : schemes_(std::move(schemes)), current_(deep_link_in(launch_args, schemes_)) {}

std::optional<std::string> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkPlugin::handle_cli_arguments(App& app, const std::vector<std::string>& args) {
  auto link = deep_link_in(args, schemes_);
  if (!link) return;
  {
    // The lock ends before the emit, so code run by the event can call current() without waiting
    // on mutex_.
    std::lock_guard lock(mutex_);
    current_ = link;
  }
  app.emit(kDeepLinkEvent, nlohmann::json::array({*link}));
}

bool DeepLinkPlugin::handle(std::string_view command, Invocation& call, App&) {
  if (command != "get_current") return false;
  auto link = current();
  call.responder.reply(link ? Reply::json(nlohmann::json::array({*link})) : Reply::null());
  return true;
}

}  // namespace shell
