/*
 * Checks the table of compressed assets against the folder it was made from, and its behaviour
 * when an entry is damaged. The first tests use the shared fixture table: its keys, its bytes
 * after load_asset, its stream headers and its script hashes. The last two build a MemoryTable of
 * their own, because they alter entries. Throughout, find_asset only looks up a key, while
 * load_asset also decompresses, so the two can differ for one entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "fixtures.h"
#include "memory_table.h"

namespace ovrel::config {
namespace {

using testing::file;
using testing::fixture_assets;
using testing::MemoryTable;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AssetTable, HoldsEveryFileOfTheFolderByteForByte) {
  const auto folder = testing::fixture_path("assets");
  // The comparison runs both ways: the loop proves that each file on disk loads with equal bytes,
  // and the set comparison after it that the table lists no further keys.
  std::set<std::string> on_disk;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    // Keys are the path below the folder with forward slashes and a leading one, such as
    // "/fonts/.gitkeep".
    const std::string key = "/" + item.path().lexically_relative(folder).generic_string();
    on_disk.insert(key);
    const auto loaded = load_asset(fixture_assets(), key);
    ASSERT_TRUE(loaded) << key;
    EXPECT_EQ(*loaded, testing::read_bytes(item.path())) << key;
  }
  std::set<std::string> listed;
  for (const auto& entry : list_assets(fixture_assets())) listed.insert(std::string(entry.path));
  EXPECT_EQ(listed, on_disk);
  EXPECT_TRUE(on_disk.contains("/fonts/.gitkeep"));  // dot files are files too
}

TEST(AssetTable, EveryEntryIsOneBrotliStreamDeclaringA22BitWindow) {
  for (const auto& entry : list_assets(fixture_assets())) {
    ASSERT_FALSE(entry.data.empty());
    // WBITS: a set bit, then 5 in three bits -> 17 + 5 = 22.
    EXPECT_EQ(entry.data[0] & 0x0F, 0x0B) << entry.path;
  }
}

// The look-up does no tidying of its own: "index.html" misses here, though asset_key would turn it
// into "/index.html".
TEST(AssetTable, LooksUpExactKeysOnly) {
  EXPECT_TRUE(find_asset(fixture_assets(), "/index.html"));
  EXPECT_FALSE(find_asset(fixture_assets(), "index.html"));
  EXPECT_FALSE(find_asset(fixture_assets(), "/index.html/"));
  EXPECT_FALSE(find_asset(fixture_assets(), "/INDEX.HTML"));
  EXPECT_FALSE(find_asset(fixture_assets(), ""));
}

TEST(AssetTable, HashesEveryScriptWithCrLfReadAsLfSortedByText) {
  const auto hashes = fixture_assets().script_hashes;
  std::vector<std::string_view> texts;
  for (const auto& hash : hashes) {
    EXPECT_EQ(hash.kind, CspHashKind::script);
    // A SHA-256 digest of 32 bytes is 44 characters in base64; with "sha256-" (7) and the two
    // quotes that makes 53.
    EXPECT_EQ(hash.text.size(), 53u);
    texts.push_back(hash.text);
  }
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
  // Two .js files and one .mjs; the style sheet and the JSON get none. The
  // second script has CR LF line ends: its source is the hash of the LF text.
  EXPECT_EQ(texts, (std::vector<std::string_view>{"'sha256-FsWaRCOW4oJoN07Sc5KBI8WbT70L8JOMuguVzIdoqpo='",
                                                  "'sha256-S/wfFsencdF9/09UycVOx8XFH6fXZvbYgEArZfbCqEY='",
                                                  "'sha256-kkdenavHUKmvz5TMGPtszOfwOoi3JYs6+1i4z1w8Rgc='"}));
  const auto stored = load_asset(fixture_assets(), "/assets/legacy-Bv3x9QkL.js");
  ASSERT_TRUE(stored);
  EXPECT_NE(as_text(*stored).find("\r\n"), std::string::npos);  // the stored copy keeps CR LF
}

TEST(AssetTable, PagesGetTheScriptHashesAndTheirOwnEmptyLists) {
  const AssetTable& table = fixture_assets();
  ASSERT_EQ(table.page_hashes.entries.size(), 1u);
  EXPECT_EQ(table.page_hashes.entries[0].page, "/index.html");
  // The second page has no entry of its own and the first has an empty list, so both get just the
  // hashes of the scripts.
  for (const std::string_view page : {"/index.html", "/nothing.html"}) {
    const auto sources = csp_sources_for(table, page);
    // Equal sizes must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(sources.size(), table.script_hashes.size());
    for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(sources[i].text, table.script_hashes[i].text);
  }
}

TEST(AssetTable, ADamagedEntryIsAMiss) {
  MemoryTable memory({file("/a.txt", std::string(5000, 'a') + "end"), file("/b.txt", "bee"), file("/c.txt", "sea"),
                      file("/index.html", "<p>page</p>")});
  // Shows that the entry loads while whole, so the later miss comes from the cut and not from the
  // set-up.
  ASSERT_EQ(as_text(*load_asset(memory.table, "/a.txt")), std::string(5000, 'a') + "end");

  memory.truncate("/a.txt", memory.stream("/a.txt").size() - 1);
  EXPECT_FALSE(load_asset(memory.table, "/a.txt"));  // the stream ends early
  EXPECT_TRUE(find_asset(memory.table, "/a.txt"));   // though the key is there

  memory.stream("/b.txt")[0] = 0x11;  // a reserved window size
  EXPECT_FALSE(load_asset(memory.table, "/b.txt"));

  memory.truncate("/c.txt", 0);
  EXPECT_FALSE(load_asset(memory.table, "/c.txt"));
  // Damage to the other three entries does not affect this one.
  EXPECT_TRUE(load_asset(memory.table, "/index.html"));
}

TEST(AssetTable, BytesAfterTheStreamAreADamagedEntry) {
  auto files = std::vector{file("/a.txt", "alpha"), file("/z.txt", "omega")};
  MemoryTable memory(files);
  // Entries lie in path order in the blob: let /a.txt run into /z.txt's stream.
  const auto a = memory.stream("/a.txt");
  const auto z = memory.stream("/z.txt");
  // The widened span below covers both streams from a single pointer, which is valid only if they
  // are adjacent.
  ASSERT_EQ(a.data() + a.size(), z.data());
  for (auto& entry : memory.entries) {
    if (entry.path == "/a.txt") entry.data = std::span<const std::uint8_t>(a.data(), a.size() + z.size());
  }
  // The stream of "/a.txt" is complete and would decode to "alpha", yet the leftover bytes alone
  // make the entry a miss.
  EXPECT_FALSE(load_asset(memory.table, "/a.txt"));
}

}  // namespace
}  // namespace ovrel::config
