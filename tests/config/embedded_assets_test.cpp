// The program's own table against the folder it was built from, read from
// an empty working folder: nothing comes from disk at run time. To check a
// build whose folder is gone, set OVREL_EXPECTED_ASSET_DIR to a copy of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/embedded_assets.h"

namespace ovrel::config {
namespace {

std::string percent_encoded(std::string_view path) {
  std::string out;
  char escape[4];
  for (const char c : path) {
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '/') ? std::string(1, c) : std::string(escape);
  }
  return out;
}

TEST(EmbeddedAssets, ServeEveryFileByteForByte) {
  namespace fs = std::filesystem;
  const char* copy = std::getenv("OVREL_EXPECTED_ASSET_DIR");
  const fs::path folder = copy ? copy : OVREL_EMBEDDED_ASSET_DIR;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> expected;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    expected.emplace_back("/" + item.path().lexically_relative(folder).generic_string(),
                          std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }

  const fs::path empty = fs::temp_directory_path() / ("ovrel-empty-" + std::to_string(getpid()));
  fs::create_directories(empty);
  const fs::path previous = fs::current_path();
  fs::current_path(empty);

  const CspDirectiveMap csp = default_csp();
  EXPECT_EQ(list_assets(embedded_assets()).size(), expected.size());
  for (const auto& [path, bytes] : expected) {
    const auto loaded = load_asset(embedded_assets(), path);
    ASSERT_TRUE(loaded) << path;
    EXPECT_TRUE(*loaded == bytes) << path;
    if (!path.ends_with(".html")) {
      const AssetResponse response =
          serve_asset(embedded_assets(), "app://localhost", csp, "app://localhost" + percent_encoded(path));
      EXPECT_EQ(response.status, 200) << path;
      EXPECT_TRUE(response.body == bytes) << path;
    }
  }
  fs::current_path(previous);
  fs::remove(empty);
}

}  // namespace
}  // namespace ovrel::config
