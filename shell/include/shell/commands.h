#pragma once
// The plumbing every command handler shares, so none writes it again:
// decoding an argument, replying once with a result, and running blocking
// work on the runtime's pool with the reply sent from there.
//
//   void read_book(shell::Invocation call, shell::App& app) {
//     std::string path;
//     if (!shell::take(call, shell::args::text(call, "path"), path)) return;  // replied with the message
//     shell::reply_blocking(app, call, [path = std::move(path)]() -> base::Expected<shell::Reply> {
//       return load(path);
//     });
//   }
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/expected.h"
#include "shell/app.h"
#include "shell/ipc.h"

namespace shell {

// Replies with the failure text.
void fail(const Responder& responder, std::string message);

// Replies with the value (as JSON, or the reply itself) or the failure text.
// The value is moved on to the page, never copied.
void reply(const Responder& responder, base::Expected<nlohmann::json> result);
void reply(const Responder& responder, base::Expected<Reply> result);
inline void reply(const Responder& responder, const nlohmann::json& value) { responder.reply(Reply::json(value)); }

// Runs `work` on the blocking pool and replies from the pool's thread as soon
// as it ends: no hop through a worker. An exception thrown by `work` (which
// also marks any Guarded lock it held as broken) fails the call with
// `fault_prefix` + its text; so does work the runtime cancelled at shutdown
// ("task {id} was cancelled").
void reply_blocking(App& app, const Invocation& call, std::string fault_prefix,
                    std::function<base::Expected<Reply>()> work);
inline void reply_blocking(App& app, const Invocation& call, std::function<base::Expected<Reply>()> work) {
  reply_blocking(app, call, {}, std::move(work));
}

// Moves a decoded argument into `out`, or replies with its message and
// answers false, so a handler reads its arguments as a chain of `take`s.
template <class T>
bool take(const Invocation& call, base::Expected<T> value, T& out) {
  if (!value) {
    fail(call.responder, std::move(value).error());
    return false;
  }
  out = std::move(*value);
  return true;
}

}  // namespace shell
