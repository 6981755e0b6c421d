/*
 * Checks how asset_key turns a path into the rooted key with forward slashes under which assets
 * are looked up.
 */
#include <gtest/gtest.h>

#include "config/assets.h"

namespace ovrel::config {
namespace {

TEST(AssetKey, NormalisesSeparatorsAndRootsThePath) {
  // Empty and "." segments drop out, as does a trailing separator: "a//b/./c/" becomes "/a/b/c". A
  // drive or a server share at the start is kept as text and gets no slash before it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"assets/x.js", "/assets/x.js"},
      {"/assets/x.js", "/assets/x.js"},
      {"assets\\x.js", "/assets/x.js"},
      {"\\assets\\x.js", "/assets/x.js"},
      {"a//b/./c/", "/a/b/c"},
      {"./a", "/a"},
      {"index.html", "/index.html"},
      {"", "/"},
      {"/", "/"},
      {".", "/"},
      {"..", "/.."},  // ".." is kept literally and matches nothing
      {"a/../b", "/a/../b"},
      {"../../etc/passwd", "/../../etc/passwd"},
      {"C:x", "C:x"},  // a drive prefix keeps its text
      {"C:/x", "C:/x"},
      {"C:./x", "C:./x"},
      {"\\\\server\\share\\x", "\\\\server\\share/x"},
      {"fonts/.gitkeep", "/fonts/.gitkeep"},
      {"caf\xC3\xA9 menu.txt", "/caf\xC3\xA9 menu.txt"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(asset_key(path), key) << '"' << path << '"';
}

}  // namespace
}  // namespace ovrel::config
