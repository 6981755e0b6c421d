#pragma once
// "opener": open_url {url} → null. The URL is parsed and checked against the
// capability's opener scope (http, https, mailto and tel), then its
// normalised form goes to the desktop's default handler for its scheme
// (GIO, which starts the handler by its argument list; no shell is involved).
// Choosing the program (`with`) is refused.
#include <functional>
#include <memory>
#include <string>

#include "shell/capability/allow_list.h"
#include "shell/capability/url_scope.h"
#include "shell/plugins/commands.h"

namespace shell::plugins {

// Hands a checked URL to whatever opens it; runs on the blocking pool.
using UrlLauncher = std::function<base::Expected<void>(const std::string& url)>;

// The desktop's default handler. In a build with the test seams and
// OVREL_TEST_OPENED_URLS naming a file, the URL is appended to that file
// (one a line) instead.
UrlLauncher desktop_launcher();

class OpenerPlugin final : public TablePlugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<const capability::AllowList> allow_list = capability::builtin_allow_list(),
                        UrlLauncher launcher = desktop_launcher());
  std::string_view name() const override { return "opener"; }

 private:
  capability::UrlScope scope_;
  UrlLauncher launcher_;
};

}  // namespace shell::plugins
