#pragma once
// The file-system plugin's scope: which paths the page may touch.
//
// A path is judged by where it really leads: it is normalised lexically
// ("." and ".." removed), then the symbolic links of its existing part are
// resolved; only that resolved path is matched against the patterns, and it
// is the path the plugin then works on. Patterns start with a folder
// variable ($APPCONFIG, $APPDATA, $APPLOCALDATA, $APPCACHE, $APPLOG), which
// stands for the resolved folder taken literally; after it, "*" and "?"
// match within one path segment only and "**" matches any number of
// segments. A path is allowed when it matches an allow pattern and no deny
// pattern.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "shell/capability/allow_list.h"
#include "shell/paths.h"

namespace shell::capability {

// Lexical normalisation, then the symbolic links of the longest existing
// prefix resolved (links inside links too, at most 40); the part that does
// not exist yet is kept as written. With follow_last false a final symbolic
// link is kept as it is (to remove or rename the link itself). The path
// must be absolute, and is refused as shell::path_refusal() says.
base::Expected<std::filesystem::path> resolve_path(const std::filesystem::path& path, bool follow_last = true);

class FsScope {
 public:
  // Patterns as written in the allow list, resolved against `folders`.
  static base::Expected<FsScope> create(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                                        const AppPaths& folders);
  // The "fs" global scope of `list`.
  static base::Expected<FsScope> from_allow_list(const AllowList& list, const AppPaths& folders);

  // The resolved path when the scope allows it, else "forbidden path: ...".
  base::Expected<std::filesystem::path> check(const std::filesystem::path& path, bool follow_last = true) const;
  // As check(), and also refuses a folder that holds a denied path (for
  // operations on a whole tree: recursive removal, rename).
  base::Expected<std::filesystem::path> check_tree(const std::filesystem::path& path) const;

  // Matching alone, for a path already resolved.
  bool allows(const std::filesystem::path& resolved) const;

 private:
  struct Segment {
    std::string text;
    bool literal = false;
  };
  using Pattern = std::vector<Segment>;

  static base::Expected<Pattern> compile(std::string_view pattern, const AppPaths& folders);
  static bool matches(const Pattern& pattern, const std::vector<std::string>& segments);

  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
};

}  // namespace shell::capability
