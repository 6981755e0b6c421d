// Started by the process test: restarts itself once through the process
// plugin, then exits through it with status 7, noting each run in a file.
// With a third argument "replace-self", the first run moves its own file
// aside and puts a script in its place before the restart, as an update does.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/app.h"
#include "shell/plugins/process.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream in(argv[1]);
  const std::string log(std::istreambuf_iterator<char>(in), {});
  const bool first = log.empty();
  constexpr int kInheritable = 50;
  if (first) {
    // A socket the restarted program must not inherit.
    ::dup2(::socket(AF_UNIX, SOCK_STREAM, 0), kInheritable);
    std::ofstream(argv[1], std::ios::app) << "first " << argv[2] << "\n";
  } else {
    const bool closed = ::fcntl(kInheritable, F_GETFD) < 0;
    std::ofstream(argv[1], std::ios::app) << "second " << argv[2] << (closed ? " closed" : " inherited") << "\n";
  }

  shell::QueueMainLoop loop;
  shell::AppBuilder builder;
  builder.plugin(std::make_unique<shell::plugins::ProcessPlugin>());
  shell::AppContext context;
  context.identifier = "com.test.probe";
  auto app = builder.build(std::move(context), loop);
  if (!app) return 3;
  if (first && argc > 3 && std::string(argv[3]) == "replace-self") {
    char own[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", own, sizeof own - 1) <= 0) return 6;
    if (std::rename(own, (std::string(own) + ".old").c_str()) != 0) return 6;
    std::ofstream(own) << "#!/bin/sh\necho \"updated $2\" >> \"$1\"\nexit 7\n";
    ::chmod(own, 0755);
  }
  shell::Invocation call;
  call.command = first ? "plugin:process|restart" : "plugin:process|exit";
  call.payload = nlohmann::json{{"code", 7}};
  call.responder = shell::Responder([](shell::Reply reply) {
    std::fprintf(stderr, "process call answered: %s\n", reply.text.c_str());
    std::_Exit(4);
  });
  (*app)->invoke(std::move(call));
  loop.run();
  return 5;
}
