#include "shell/plugins/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/args.h"

namespace shell::plugins {
namespace {

// The arguments the process was started with, its program name first.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    arguments.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

// The program's file: its path on disk when the process started, so a
// program replaced by an update starts as the new version (by then the
// running file may have been moved aside or deleted, and /proc/self/exe
// names that old file).
std::string own_program() {
  static const std::string started_as = [] {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
  }();
  return !started_as.empty() && ::access(started_as.c_str(), X_OK) == 0 ? started_as : "/proc/self/exe";
}

// Marks every descriptor above the standard three to close on exec.
void close_on_exec_above_standard() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one descriptor at a time.
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(folder);
}

// Lets the plugins see the windows close, then runs `then` on the main loop.
void leave(App& app, std::function<void()> then) {
  app.main_loop().post([&app, then = std::move(then)] {
    for (const auto& window : app.windows()) app.window_closing(*window);
    std::fflush(nullptr);
    then();
  });
}

}  // namespace

base::Expected<void> restart_process() {
  std::vector<std::string> arguments = own_arguments();
  if (arguments.empty()) return base::unexpected(std::string("cannot restart: the program's arguments are unknown"));
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string program = own_program();
  close_on_exec_above_standard();
  ::execv(program.c_str(), argv.data());
  return base::unexpected("cannot restart " + program + ": " + std::strerror(errno));
}

ProcessPlugin::ProcessPlugin() {
  own_program();  // notes the program's path now, before any update moves it
  on("exit", [](Invocation& call, App& app) {
    auto code = args::optional_i32(call, "code");
    if (!code) return fail(call.responder, std::move(code).error());
    // The call stays unanswered: the page goes with the process.
    leave(app, [code = code->value_or(0), responder = call.responder] { std::_Exit(code); });
  });
  on("restart", [](Invocation& call, App& app) {
    leave(app, [responder = call.responder] {
      auto restarted = restart_process();
      responder.reply(Reply::failure(std::move(restarted).error()));
    });
  });
}

}  // namespace shell::plugins
