// The model asset fingerprint against a digest built independently from the
// byte layout: for each file in order, u64 path length, path bytes, u64 file
// length, u128 modification time in nanoseconds, all little-endian.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <fstream>

#include "fingerprint.h"
#include "speech_harness.h"

namespace tts_test {
namespace {

using tts::TtsModel;

// The stream is a temporary, closed at the end of its statement, so the time is set after the last
// write; in the other order, writing would overwrite it. A failed ASSERT leaves only this helper,
// not the calling test.
void write_file(const fs::path& path, const std::string& content, std::int64_t seconds, long nanoseconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes the lowest byte first: the value 258 in 8 bytes becomes 2, 1 and six zeros. The wide
// parameter allows shifts of up to 120 bits, needed for the 16-byte times.
void append_le(std::string& out, unsigned __int128 value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
}

// The digest of `names` (relative paths as hashed, in the order given); each
// file is found at `folder`/`on_disk`.
std::string expected_digest(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string layout;
  // The hashed name and the name on disk are given separately, because a name that is not valid
  // UTF-8 is hashed in a changed form.
  for (const auto& [hashed_name, on_disk] : files) {
    struct stat info {};
    if (stat((folder / on_disk).c_str(), &info) != 0) throw std::runtime_error("missing " + on_disk);
    append_le(layout, hashed_name.size(), 8);
    layout += hashed_name;
    append_le(layout, static_cast<std::uint64_t>(info.st_size), 8);
    // Times before 1970 become 0; converted directly to unsigned, they would wrap to huge values.
    // For a/b the result is 1700000000 * 1000000000 + 123456789 = 1700000000123456789.
    const unsigned __int128 nanos = info.st_mtim.tv_sec < 0
                                        ? 0
                                        : static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                                              static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
    append_le(layout, nanos, 16);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(layout.data()), layout.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  // Each call writes two digits and a terminator, and the next call overwrites that terminator.
  // The last one lands at index 64, the final place in the buffer.
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

class FingerprintTest : public testing::Test {
 protected:
  // Builds a tree in which ordering, odd names, old times and links each affect the digest, so a
  // mistake in any one of them changes it.
  void SetUp() override {
    folder = root.path() / "model";
    // Together with a/b this fixes the sort order. Compared as plain text, "a.b" comes first
    // because '.' sorts before '/'; compared component by component, "a" comes before "a.b", so
    // a/b is first.
    write_file(folder / "a.b", "22", 1'600'000'000, 5);
    write_file(folder / "a" / "b", "1", 1'700'000'000, 123'456'789);
    write_file(folder / "sub" / "deep" / "x.txt", "333", 1'650'000'000, 0);
    // The byte E9 is not valid UTF-8 here. It is hashed as the replacement character, the three
    // bytes EF BF BD in expected().
    write_file(folder / "caf\xE9", "4444", 1'690'000'000, 999'999'999);
    write_file(folder / "old", "", -86'400, 0);  // before 1970: counts as 0
    write_file(root.path() / "outside", "not part of the model", 1'600'000'000, 0);
    // None of the three links appears in expected(): links are neither hashed nor followed,
    // whether they point to a file, to a folder or outside the model.
    fs::create_symlink(folder / "a.b", folder / "link-to-file");
    fs::create_symlink(folder / "sub", folder / "link-to-dir");
    fs::create_symlink(root.path() / "outside", folder / "link-outside");
  }

  // Reads sizes and times from disk at each call, so after a test touches a file it gives the new
  // digest.
  std::string expected() {
    return expected_digest(folder, {{"a/b", "a/b"},
                                    {"a.b", "a.b"},
                                    {"caf\xEF\xBF\xBD", "caf\xE9"},
                                    {"old", "old"},
                                    {"sub/deep/x.txt", "sub/deep/x.txt"}});
  }

  TempDir root;
  fs::path folder;
};

TEST_F(FingerprintTest, MatchesTheIndependentDigestWithComponentOrder) {
  auto hash = tts::compute_asset_hash(folder);
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(*hash, expected());
  EXPECT_EQ(hash->size(), 64u);
}

TEST_F(FingerprintTest, EmptyFolderIsTheDigestOfNothing) {
  fs::create_directory(root.path() / "empty");
  // This is SHA-256 over zero bytes: without files nothing is fed in, not even a count or a
  // header.
  EXPECT_EQ(*tts::compute_asset_hash(root.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FingerprintTest, MemoKeepsTheFirstValueUntilDropped) {
  auto state = tts::new_tts_state();
  const auto first = tts::model_asset_hash(*state, TtsModel::KorvexEn35m, folder);
  ASSERT_TRUE(first);
  // Content and length stay the same and only the time moves, so the later difference comes from
  // the modification time alone.
  write_file(folder / "a" / "b", "1", 1'700'000'001, 0);  // touched
  // The stale value is intended: the memo is keyed by model and does not look at the folder again
  // until its entry is erased.
  EXPECT_EQ(*tts::model_asset_hash(*state, TtsModel::KorvexEn35m, folder), *first);
  (*state->asset_hashes.lock())->erase(TtsModel::KorvexEn35m);
  const auto second = tts::model_asset_hash(*state, TtsModel::KorvexEn35m, folder);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(*second, expected());
}

// A failure must not be remembered, or a model that appears later would keep answering with the
// old error.
TEST_F(FingerprintTest, UnreadableFolderStoresNothing) {
  auto state = tts::new_tts_state();
  const auto missing = tts::model_asset_hash(*state, TtsModel::KorvexEn35m, root.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_TRUE((*state->asset_hashes.lock())->empty());
}

TEST(FingerprintCommand, AnswersTheModelFoldersFingerprint) {
  SpeechHarness speech;
  // Without a modelId the default model is meant. The missing download is reported before any
  // hashing, so the memo stays empty.
  EXPECT_EQ(failure_text(speech.call("get_tts_model_asset_hash")), "Models not downloaded");
  EXPECT_TRUE((*speech.state().asset_hashes.lock())->empty());
  EXPECT_EQ(failure_text(speech.call("get_tts_model_asset_hash", {{"modelId", "nope"}})), "Unknown TTS model id: nope");

  speech.install(TtsModel::KorvexEn35m);
  const auto reply = speech.call("get_tts_model_asset_hash", {{"modelId", "korvex_en_35m"}});
  ASSERT_EQ(reply.kind, shell::Reply::Kind::Json) << reply.text;
  // The reply is a JSON string, so the expected value is dumped the same way to gain its quotes.
  EXPECT_EQ(reply.text, json(*tts::compute_asset_hash(speech.model_folder(TtsModel::KorvexEn35m))).dump());
}

}  // namespace
}  // namespace tts_test
