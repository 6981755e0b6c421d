/*
 * Turns results into replies, also for work on the blocking pool, where exceptions and runtime
 * failures become failure replies.
 */
#include "shell/commands.h"

#include <exception>

namespace shell {

void fail(const Responder& responder, std::string message) { responder.reply(Reply::failure(std::move(message))); }

void reply(const Responder& responder, base::Expected<nlohmann::json> result) {
  responder.reply(result ? Reply::json(std::move(*result)) : Reply::failure(std::move(result).error()));
}

void reply(const Responder& responder, base::Expected<Reply> result) {
  responder.reply(result ? std::move(*result) : Reply::failure(std::move(result).error()));
}

// The prefix goes before exception texts and runtime failures; an error that `work` returns itself
// is sent unchanged.
void reply_blocking(App& app, const Invocation& call, std::string fault_prefix,
                    std::function<base::Expected<Reply>()> work) {
  // The completion keeps a copy of the responder, not the call, which may be gone by then.
  app.runtime().run_blocking<base::Expected<Reply>>(
      [work = std::move(work), fault_prefix]() -> base::Expected<Reply> {
        try {
          return work();
        } catch (const std::exception& fault) {
          return base::unexpected(fault_prefix + fault.what());
        } catch (...) {
          return base::unexpected(fault_prefix + "unknown fault");
        }
      },
      [responder = call.responder, fault_prefix](base::Expected<base::Expected<Reply>> done) {
        // The outer result is the runtime's, the inner one is that of `work`.
        if (!done) {
          fail(responder, fault_prefix + std::move(done).error());
          return;
        }
        reply(responder, std::move(*done));
      });
}

}  // namespace shell
