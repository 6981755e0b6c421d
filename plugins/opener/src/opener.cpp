/*
 * Registers open_url as a chain of checks, each of which answers the call and stops on failure.
 * The launcher is therefore reached only with a URL that the scope has accepted.
 */
#include "shell/plugins/opener.h"

#include "shell/args.h"

namespace shell::plugins {

OpenerPlugin::OpenerPlugin(std::shared_ptr<const capability::AllowList> allow_list, UrlLauncher launcher)
    : scope_(capability::UrlScope::from_allow_list(*allow_list)), launcher_(std::move(launcher)) {
  on("open_url", [this](Invocation& call, App& app) {
    auto url = args::text(call, "url");
    if (!url) return fail(call.responder, std::move(url).error());
    auto with = args::optional_text(call, "with");
    if (!with) return fail(call.responder, std::move(with).error());
    // A given `with` is refused whatever program it names.
    if (*with) return fail(call.responder, args::invalid(call, "with", "choosing the program is not allowed"));
    auto checked = scope_.check(*url);
    if (!checked) return fail(call.responder, std::move(checked).error());
    // Carries the string returned by the scope, not the caller's text. It also captures `this`, so
    // the plugin must outlive the work.
    reply_blocking(app, call, [this, url = std::move(*checked)]() -> base::Expected<Reply> {
      if (auto opened = launcher_(url); !opened) return base::unexpected(std::move(opened).error());
      return Reply::null();
    });
  });
}

}  // namespace shell::plugins
