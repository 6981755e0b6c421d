// Where the program sends the URLs it opens: its own library, so that the
// end-to-end test variant links the one built with the test seams.
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

#include "shell/plugins/opener.h"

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

}  // namespace shell::plugins
