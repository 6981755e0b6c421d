/*
 * Checks which file paths the page may touch, using real folders and symbolic links under a
 * temporary home. Folders supplies the layout and builds a scope from the built-in allow list; the
 * tests then compare what check returns, which is the resolved path on success or an error on
 * refusal. The cases cover climbing out with "..", links that lead elsewhere, the denied web view
 * data, whole-tree checks and the pattern syntax.
 */
#include "shell/capability/fs_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using shell::capability::FsScope;
using test_support::TempFolder;

// The five folders as the shell lays them out, below a temporary home.
struct Folders {
  // Declaration order matters: home and outside are built from temp, and paths from home, so
  // moving a member up would read one that is not yet initialised. The second and third paths are
  // the same folder, and the logs lie inside it.
  TempFolder temp;
  fs::path home = temp.path() / "home";
  shell::AppPaths paths{home / ".config/com.test", home / ".local/share/com.test", home / ".local/share/com.test",
                        home / ".cache/com.test", home / ".local/share/com.test/logs"};
  fs::path outside = temp.path() / "outside";

  // Only the data and outside folders are created. Config, cache and logs stay absent, so the
  // scope has to work for folders that do not exist yet.
  Folders() {
    fs::create_directories(paths.data / "books");
    fs::create_directories(paths.data / "EBWebView");
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
  }
  FsScope scope() const {
    auto scope = FsScope::from_allow_list(*shell::capability::builtin_allow_list(), paths);
    EXPECT_TRUE(scope) << scope.error();
    return std::move(*scope);
  }
};

TEST(FsScope, RefusesEscapesTheWebViewDataAndForeignFolders) {
  Folders f;
  fs::create_symlink(f.outside, f.paths.data / "out");
  // The target is missing, so a test for existing files alone would not notice that writing
  // through this link creates a file outside.
  fs::create_symlink(f.outside / "missing", f.paths.data / "dangling");
  fs::create_symlink(f.paths.data / "EBWebView", f.paths.data / "web");
  // Points at its own name, so following it never reaches a file.
  fs::create_symlink("loop", f.paths.data / "loop");
  const FsScope scope = f.scope();
  const fs::path data = f.paths.data;
  // The entry "a/../../x" ends one level above the data folder, and "x/../EBWebView/Cookies" folds
  // into the denied folder. The folder com.test2 shares its leading text with com.test, so paths
  // must be compared by whole segments.
  for (const fs::path& path : std::vector<fs::path>{
           data / "../..",
           data / "a/../../x",
           data / "x/../EBWebView/Cookies",
           data / "EBWebView",
           data / "EBWebView/",
           data / "EBWebView/Default/Local Storage",
           data / "out/secret.txt",  // a link out of the folder
           data / "out",
           data / "dangling",               // a link to a file that does not exist yet
           data / "web/Cookies",            // a link into the web view's data
           data / "loop",                   // a link that never ends
           f.home / "Documents/book.epub",  // the user's own files
           f.home / ".local/share/com.test2/x",
           "relative/path",
           "/",
       }) {
    auto checked = scope.check(path);
    ASSERT_FALSE(checked) << path << " gave " << checked.value();
    EXPECT_TRUE(checked.error().starts_with("forbidden path: ")) << checked.error();
  }
}

TEST(FsScope, AllowsTheFoldersAndEverythingBelowAtTheirResolvedPlace) {
  Folders f;
  fs::create_symlink(f.paths.data / "books", f.paths.data / "shelf");
  const FsScope scope = f.scope();
  const auto data = f.paths.data;
  // Each pair is the path asked for and the path expected back. "books/./a/../b.epub" becomes
  // "books/b.epub" although "a" does not exist, and "shelf" is replaced by the "books" it links
  // to. "EBWebViewX" only begins like the denied folder and stays allowed.
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {data, data},
      {data / "books/new.epub", data / "books/new.epub"},  // does not exist yet
      {data / "books/./a/../b.epub", data / "books/b.epub"},
      {data / "shelf/b.epub", data / "books/b.epub"},  // a link inside the folder
      {data / "EBWebViewX/file", data / "EBWebViewX/file"},
      {f.paths.config / "c.json", f.paths.config / "c.json"},
      {f.paths.cache / "x/y/z", f.paths.cache / "x/y/z"},
      {f.paths.log / "app.log", f.paths.log / "app.log"},
  };
  for (const auto& [path, resolved] : cases) {
    auto checked = scope.check(path);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(*checked, resolved);
  }
}

TEST(FsScope, FoldersThatAreLinksAreJudgedWhereTheyLead) {
  Folders f;
  const fs::path real = f.temp.path() / "elsewhere/share";
  fs::create_directories(real);
  fs::create_directories(f.home / ".cache");
  // The cache folder itself is a link, so files below it are allowed although their real place is
  // outside the home. The path handed back is that real place.
  fs::create_symlink(real, f.home / ".cache/com.test");
  const FsScope scope = f.scope();
  auto checked = scope.check(f.paths.cache / "fonts/open-sans.css");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, real / "fonts/open-sans.css");
  // This resolves to elsewhere/secret, a level above the folder the link leads to, so the grant
  // does not spread to its parent.
  EXPECT_FALSE(scope.check(real / "../secret"));
}

TEST(FsScope, KeepsAFinalLinkWhenAskedSoItCanBeRemoved) {
  Folders f;
  fs::create_symlink(f.outside / "secret.txt", f.paths.data / "link");
  const FsScope scope = f.scope();
  EXPECT_FALSE(scope.check(f.paths.data / "link"));
  // With false the last segment is not followed, so the result names the link and not the file
  // behind it. The default follows it to the outside folder and refuses.
  auto link = scope.check(f.paths.data / "link", false);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(*link, f.paths.data / "link");
}

TEST(FsScope, TreesHoldingTheWebViewDataAreRefused) {
  Folders f;
  const FsScope scope = f.scope();
  // The data folder passes check on its own, but a whole-tree operation would reach the EBWebView
  // folder inside it.
  EXPECT_FALSE(scope.check_tree(f.paths.data));
  EXPECT_FALSE(scope.check_tree(f.paths.data / "EBWebView"));
  EXPECT_TRUE(scope.check_tree(f.paths.data / "books"));
  EXPECT_TRUE(scope.check_tree(f.paths.cache));
}

TEST(FsScope, StarsStayWithinOneSegmentAndVariablesAreLiteral) {
  TempFolder temp;
  // A folder whose own name holds wildcard characters.
  shell::AppPaths paths;
  paths.data = temp.path() / "we*ird?";
  // The first list allows, the second denies. Only the stars in the patterns are wildcards; those
  // that come in with the folder's own name must match literally.
  auto scope = FsScope::create({"$APPDATA/*.json", "$APPDATA/cache/**/*.css"}, {"$APPDATA/secret*.json"}, paths);
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_TRUE(scope->check(paths.data / "settings.json"));
  EXPECT_FALSE(scope->check(paths.data / "sub/settings.json"));
  EXPECT_FALSE(scope->check(paths.data / "settings.txt"));
  // Matches both "*.json" and "secret*.json", and the deny pattern wins.
  EXPECT_FALSE(scope->check(paths.data / "secret-keys.json"));
  // "**" may stand for no segment at all, as here, or for several, as in "a/b" on the next line.
  EXPECT_TRUE(scope->check(paths.data / "cache/a.css"));
  EXPECT_TRUE(scope->check(paths.data / "cache/a/b/c.css"));
  // Would match if the "*" and "?" in the folder name were read as wildcards.
  EXPECT_FALSE(scope->check(temp.path() / "weXirdY/settings.json"));
}

TEST(FsScope, PatternsMustStartWithAFolderVariable) {
  shell::AppPaths paths;
  paths.data = "/tmp/x";
  // A bad pattern fails when the scope is created, before any path is checked. The three are an
  // absolute path, a variable that is not accepted, and an accepted one followed by "..".
  EXPECT_FALSE(FsScope::create({"/etc/**"}, {}, paths));
  EXPECT_FALSE(FsScope::create({"$HOME/**"}, {}, paths));
  EXPECT_FALSE(FsScope::create({"$APPDATA/../**"}, {}, paths));
}

}  // namespace
