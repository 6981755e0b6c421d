#pragma once
// "fs": the page's access to files, confined to the capability's file-system
// scope. Every path is resolved and checked (shell/capability/fs_scope.h)
// and the operation works on the resolved path. Commands, with an optional
// `options.baseDir` ("AppConfig", "AppData", "AppLocalData", "AppCache",
// "AppLog") that a relative `path` is joined to:
//   read_file {path, options}            → the bytes (binary reply)
//   read_text_file {path, options}       → the bytes (binary reply; the page decodes UTF-8)
//   write_file {path, data, options}     → null (data: a byte list)
//   write_text_file {path, data, options}→ null (data: text)
//   mkdir {path, options: {recursive}}   → null
//   exists {path, options}               → boolean
//   read_dir {path, options}             → [{name, isDirectory, isFile, isSymlink}]
//   remove {path, options: {recursive}}  → null
//   rename {oldPath, newPath, options: {oldPathBaseDir, newPathBaseDir}} → null
// A file the user chose in a save dialog may also be read, written and
// checked for the rest of the session (allow_file): that one file, never its
// folder, and not removed or renamed.
#include <filesystem>
#include <memory>
#include <set>

#include "base/guarded.h"
#include "shell/capability/allow_list.h"
#include "shell/capability/fs_scope.h"
#include "shell/plugins/commands.h"

namespace shell::plugins {

class FsPlugin final : public TablePlugin {
 public:
  explicit FsPlugin(std::shared_ptr<const capability::AllowList> allow_list = capability::builtin_allow_list());
  std::string_view name() const override { return "fs"; }
  // Builds the scope over the app's folders.
  base::Expected<void> init(App& app) override;
  // Lets the page use this one file outside the scope; any thread.
  void allow_file(const std::filesystem::path& path);

  // The files chosen by the user, by their resolved paths.
  using ChosenFiles = base::Guarded<std::set<std::filesystem::path>>;

 private:
  std::shared_ptr<const capability::AllowList> allow_list_;
  std::shared_ptr<const capability::FsScope> scope_;
  std::shared_ptr<ChosenFiles> chosen_ = std::make_shared<ChosenFiles>();
};

}  // namespace shell::plugins
