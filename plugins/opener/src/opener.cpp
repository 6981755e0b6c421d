#include "shell/plugins/opener.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

#include "shell/args.h"

namespace shell::plugins {
namespace {

base::Expected<void> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = "cannot open " + url + ": " + (error ? error->message : "no handler");
    if (error) g_error_free(error);
    return base::unexpected(std::move(message));
  }
  return {};
}

#ifdef OVREL_TEST_SEAMS
base::Expected<void> record_opened_url(const std::string& record, const std::string& url) {
  std::ofstream out(record, std::ios::app);
  out << url << '\n';
  if (!out.flush()) return base::unexpected("cannot record the opened URL in " + record);
  return {};
}
#endif

}  // namespace

UrlLauncher desktop_launcher() {
#ifdef OVREL_TEST_SEAMS
  if (const char* record = std::getenv("OVREL_TEST_OPENED_URLS"); record && *record) {
    return [record = std::string(record)](const std::string& url) { return record_opened_url(record, url); };
  }
#endif
  return open_with_default_handler;
}

OpenerPlugin::OpenerPlugin(std::shared_ptr<const capability::AllowList> allow_list, UrlLauncher launcher)
    : scope_(capability::UrlScope::from_allow_list(*allow_list)), launcher_(std::move(launcher)) {
  on("open_url", [this](Invocation& call, App& app) {
    auto url = args::text(call, "url");
    if (!url) return fail(call.responder, std::move(url).error());
    auto with = args::optional_text(call, "with");
    if (!with) return fail(call.responder, std::move(with).error());
    if (*with) return fail(call.responder, args::invalid(call, "with", "choosing the program is not allowed"));
    auto checked = scope_.check(*url);
    if (!checked) return fail(call.responder, std::move(checked).error());
    reply_blocking(app, call, [this, url = std::move(*checked)]() -> base::Expected<Reply> {
      if (auto opened = launcher_(url); !opened) return base::unexpected(std::move(opened).error());
      return Reply::null();
    });
  });
}

}  // namespace shell::plugins
