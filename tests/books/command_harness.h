/*
 * Each call() wraps a command name and JSON text in an Invocation whose responder fulfils a
 * promise, then blocks on the matching future. One application serves all calls of a harness.
 */
#pragma once
// Runs one command body against a headless application and waits for its reply.
#include <chrono>
#include <future>
#include <memory>
#include <string_view>

#include "shell/app.h"
#include "shell/ipc.h"

namespace books_test {

class CommandHarness {
 public:
  CommandHarness() : runtime_(shell::RuntimeOptions{.worker_threads = 2}) {
    shell::AppContext context;
    context.identifier = "com.quendral.test";
    auto built = shell::AppBuilder().build(std::move(context), loop_, runtime_);
    app_ = std::move(*built);
  }

  template <class Handler>
  shell::Reply call(Handler handler, std::string_view command, std::string_view args_json) {
    auto parsed = shell::parse_args(args_json);
    shell::Invocation call;
    call.command = std::string(command);
    call.payload = std::move(parsed.value);
    // Shared with the responder, which may still be held by unfinished work after call() has given
    // up waiting.
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto reply = promise->get_future();
    call.responder = shell::Responder([promise](shell::Reply r) { promise->set_value(std::move(r)); });
    handler(std::move(call), *app_);
    // The limit turns a lost reply into a readable failure instead of a hung test run.
    if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return shell::Reply::failure("no reply in time");
    }
    return reply.get();
  }

  shell::App& app() { return *app_; }
  shell::Runtime& runtime() { return runtime_; }

 private:
  shell::QueueMainLoop loop_;
  shell::Runtime runtime_;
  // Declared last, so the app is destroyed before the runtime and the loop it was built with.
  std::unique_ptr<shell::App> app_;
};

}  // namespace books_test
