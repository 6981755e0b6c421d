/*
 * Turns a plugin's name into a newly built plugin object, and builds the core set through that
 * same lookup. Each call makes new instances that the caller owns; no state is kept here.
 */
#include "shell/plugins/all.h"

#include "shell/plugins/app_info.h"
#include "shell/plugins/clipboard.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/notification.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/os.h"
#include "shell/plugins/path.h"
#include "shell/plugins/process.h"
#include "shell/plugins/resources.h"
#include "shell/plugins/store.h"
#include "shell/plugins/upload.h"

namespace shell::plugins {

// Names are compared exactly, letter case included. A new plugin needs its header above and a
// branch here, or its name falls through to null.
std::unique_ptr<Plugin> make_plugin(std::string_view name) {
  if (name == "clipboard-manager") return std::make_unique<ClipboardPlugin>();
  if (name == "os") return std::make_unique<OsPlugin>();
  if (name == "store") return std::make_unique<StorePlugin>();
  if (name == "fs") return std::make_unique<FsPlugin>();
  if (name == "dialog") return std::make_unique<DialogPlugin>();
  if (name == "notification") return std::make_unique<NotificationPlugin>();
  if (name == "opener") return std::make_unique<OpenerPlugin>();
  if (name == "upload") return std::make_unique<UploadPlugin>();
  if (name == "process") return std::make_unique<ProcessPlugin>();
  if (name == "app") return std::make_unique<AppInfoPlugin>();
  if (name == "path") return std::make_unique<PathPlugin>();
  if (name == "resources") return std::make_unique<ResourcesPlugin>();
  return nullptr;
}

std::vector<std::unique_ptr<Plugin>> core_modules() {
  std::vector<std::unique_ptr<Plugin>> modules;
  // Every name listed here needs a branch in make_plugin, because its result goes into the vector
  // without a null check.
  for (std::string_view name : {"app", "path", "resources"}) modules.push_back(make_plugin(name));
  return modules;
}

}  // namespace shell::plugins
