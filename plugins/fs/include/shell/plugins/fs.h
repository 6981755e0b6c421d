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
#include <memory>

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

 private:
  std::shared_ptr<const capability::AllowList> allow_list_;
  std::shared_ptr<const capability::FsScope> scope_;
};

}  // namespace shell::plugins
