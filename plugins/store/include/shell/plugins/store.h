#pragma once
// "store": key-value stores, each a JSON object in a file of the application
// data folder ("settings.json", "book-locations.json", ...). The page opens a
// store by its path and then calls it by resource id; one path is one store,
// however often it is opened, so two parts of the page that share a file
// also share its values. A save replaces the file in one step (temporary file
// and rename), so a crash leaves the old file or the new one. With automatic
// saving (the default: 100 ms after the last change) a change is written
// without an explicit save, at the latest when a window closes.
//   load {path, options?: {defaults?, autoSave?: boolean | milliseconds}} → rid
//   get_store {path} → rid or null (only when loaded)
//   set {rid, key, value} → null;  get {rid, key} → [value, exists]
//   has {rid, key} → boolean;  delete {rid, key} → boolean (whether it was there)
//   clear {rid}, reset {rid} (back to the defaults) → null
//   keys / values / entries ([key, value] pairs) / length {rid}
//   reload {rid} (read the file again), save {rid} → null
// `path` is relative to the data folder and must stay inside it; the file it
// leads to (through any links) must pass the fs plugin's scope as well, which
// keeps stores out of the web view's own data.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "shell/capability/allow_list.h"
#include "shell/capability/fs_scope.h"
#include "shell/plugins/commands.h"
#include "shell/plugins/resources.h"

namespace shell::plugins {

class Store;

class StorePlugin final : public TablePlugin {
 public:
  explicit StorePlugin(std::shared_ptr<const capability::AllowList> allow_list = capability::builtin_allow_list());
  std::string_view name() const override { return "store"; }
  // Finds the resource table of the app's "resources" module and builds the
  // file-system scope over the app's folders.
  base::Expected<void> init(App& app) override;
  // Writes the changes that an automatic save has not written yet, so they
  // survive the program's end.
  void on_window_closing(App& app, Window& window) override;

 private:
  struct Open {
    std::mutex mutex;  // held while a store is loaded, so one path gets one store
    std::map<std::filesystem::path, ResourceId> by_path;
  };
  std::shared_ptr<const capability::AllowList> allow_list_;
  std::shared_ptr<const capability::FsScope> scope_;
  std::shared_ptr<ResourceTable> table_;
  std::shared_ptr<Open> open_ = std::make_shared<Open>();
};

}  // namespace shell::plugins
