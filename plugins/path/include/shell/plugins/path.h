#pragma once
// "path" (a core module of the shell): the application folders and plain
// path arithmetic, which touches no file.
//   resolve_directory {directory, path?} → the folder ("AppConfig", "AppData",
//       "AppLocalData", "AppCache", "AppLog"), joined with `path` when given
//   join {paths} / resolve {paths}      → the paths joined (resolve: against
//       the working folder), normalised
//   normalize {path}, dirname {path}, basename {path, ext?}, extname {path}
//       (without the dot), is_absolute {path}
#include "shell/plugins/commands.h"

namespace shell::plugins {

class PathPlugin final : public TablePlugin {
 public:
  PathPlugin();
  std::string_view name() const override { return "path"; }
};

}  // namespace shell::plugins
