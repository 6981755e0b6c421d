// Hostile archives: whatever an archive holds, nothing is written outside
// the model's own folder, and nothing through a symbolic link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "archive_maker.h"
#include "base/unique_fd.h"
#include "speech_harness.h"
#include "unpack.h"

namespace tts_test {
namespace {

using Kind = ArchiveEntry::Kind;
constexpr const char* kFolder = "kitten-mini-en-v0_8";

// gtest builds a fresh fixture for each test, so no test sees another's files or its cancel flag.
class Unpack : public ::testing::Test {
 protected:
  // The model's own folder is deliberately not made here: the first test expects unpacking to
  // create it, and the second puts a symbolic link in its place.
  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(outside);
  }

  base::Expected<void> unpack(const std::vector<ArchiveEntry>& entries) {
    const fs::path file = top.path() / "archive.tar.bz2";
    // The stream is a temporary that closes at the end of this statement, so the whole archive is
    // on disk before it is opened for reading.
    std::ofstream(file, std::ios::binary) << make_tar_bz2(entries);
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY));
    return tts::unpack_model_archive(fd.get(), root, kFolder, cancel);
  }

  // Every path below the test's folder, the archive aside.
  std::set<std::string> written() {
    std::set<std::string> paths;
    // The iterator does not follow directory links by default, so a link that got unpacked would
    // be listed under its own name without its target's content.
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      const auto relative = fs::relative(entry.path(), top.path()).string();
      if (relative != "archive.tar.bz2") paths.insert(relative);
    }
    return paths;
  }

  // Must stay declared before `root` and `outside`, whose initializers call top.path().
  TempDir top;
  fs::path root = top.path() / "models";
  fs::path outside = top.path() / "outside";
  std::atomic<bool> cancel{false};
};

TEST_F(Unpack, WritesOnlyFilesAndFoldersInsideTheModelFolder) {
  const std::string base = std::string(kFolder) + "/";
  // Each bad entry has its own route out. From models/, "../outside/dotdot.txt" lands in the
  // outside folder, while the "inner-dotdot" one resolves to models/outside/, still under root but
  // beyond the model's folder.
  auto result = unpack({
      {base + "model.onnx", Kind::File, "model"},
      {"../outside/dotdot.txt", Kind::File, "escaped"},
      {base + "../outside/inner-dotdot.txt", Kind::File, "escaped"},
      {(outside / "absolute.txt").string(), Kind::File, "escaped"},
      {base + "escape", Kind::Symlink, outside.string()},
      {base + "escape/through-link.txt", Kind::File, "through the link"},
      {base + "relative-escape", Kind::Symlink, "../../outside"},
      {base + "hard", Kind::Hardlink, (outside / "target").string()},
      {base + "device", Kind::Device, ""},
      {"korvex-en-35m-weights-v1/other-model.txt", Kind::File, "another model's folder"},
      {"./" + base + "sub//nested.txt", Kind::File, "nested"},
  });
  // Unwanted entries are passed over, not treated as errors, so the good ones around them still
  // have to arrive.
  ASSERT_TRUE(result) << result.error();
  // Comparing the full set also catches strays: "relative-escape", "hard" and "device" must leave
  // nothing behind, and "./" and "//" must collapse to sub/nested.txt.
  EXPECT_EQ(written(), (std::set<std::string>{
                           "models", "outside", "models/kitten-mini-en-v0_8", "models/kitten-mini-en-v0_8/model.onnx",
                           "models/kitten-mini-en-v0_8/escape",  // a real folder, not the link
                           "models/kitten-mini-en-v0_8/escape/through-link.txt", "models/kitten-mini-en-v0_8/sub",
                           "models/kitten-mini-en-v0_8/sub/nested.txt"}));
  // written() lists a link and a folder alike, so the kind needs its own check.
  EXPECT_FALSE(fs::is_symlink(root / kFolder / "escape"));
}

TEST_F(Unpack, NeverWritesThroughAnExistingSymbolicLink) {
  fs::create_directory_symlink(outside, root / kFolder);
  auto result = unpack({{std::string(kFolder) + "/model.onnx", Kind::File, "model"}});
  EXPECT_FALSE(result);
  EXPECT_TRUE(fs::is_empty(outside));

  // Removes the link itself, not the folder it points to, so `outside` is still there for the
  // second half.
  fs::remove(root / kFolder);
  fs::create_directories(root / kFolder);
  // The link dangles, as victim.txt does not exist. A write that followed it would create the
  // file, which the emptiness check below would notice.
  fs::create_symlink(outside / "victim.txt", root / kFolder / "tokens.txt");
  result = unpack({{std::string(kFolder) + "/tokens.txt", Kind::File, "tokens"}});
  EXPECT_FALSE(result);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Unpack, StopsAtTheNextReadOnceCancelled) {
  // Raised before the call, so the outcome does not depend on timing.
  cancel = true;
  auto result = unpack(kitten_entries());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "TTS model extraction cancelled");
  EXPECT_FALSE(fs::exists(root / kFolder / "voices.bin"));
}

}  // namespace
}  // namespace tts_test
