// Paths the page hands the file-system plugin, judged by the built-in scope
// over five application folders in a private tree (with a link inside that
// leads out of them): an allowed path always resolves inside those folders
// and never inside the web view's own data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "sandbox.h"
#include "shell/capability/allow_list.h"
#include "shell/capability/fs_scope.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  shell::AppPaths folders;
  fs::path root;
  Tree() : root(fuzz::sandbox_root()) {
    folders.config = root / "config/app";
    folders.data = root / "data/app";
    folders.local_data = folders.data;
    folders.cache = root / "cache/app";
    folders.log = folders.data / "logs";
    for (const auto& folder : {folders.config, folders.data / "EBWebView", folders.cache, folders.log, root / "secret"}) {
      fs::create_directories(folder);
    }
    fs::create_directory_symlink(root / "secret", folders.data / "out");
    fs::create_directory_symlink(folders.data / "EBWebView", folders.cache / "web");
  }
};

bool below(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  static const auto scope = shell::capability::FsScope::from_allow_list(*shell::capability::builtin_allow_list(), tree.folders);
  if (!scope) __builtin_trap();
  std::string text(reinterpret_cast<const char*>(data), size);
  // Relative inputs are tried below the tree's root, absolute ones as given.
  const fs::path path = text.starts_with('/') ? fs::path(text) : tree.root / text;
  for (const bool follow_last : {true, false}) {
    const auto checked = scope->check(path, follow_last);
    if (!checked) continue;
    const fs::path& resolved = *checked;
    const bool inside = below(resolved, tree.folders.config) || below(resolved, tree.folders.data) ||
                        below(resolved, tree.folders.cache) || below(resolved, tree.folders.log);
    if (!inside || below(resolved, tree.folders.data / "EBWebView") || below(resolved, tree.root / "secret")) {
      __builtin_trap();
    }
  }
  (void)scope->check_tree(path);
  return 0;
}
