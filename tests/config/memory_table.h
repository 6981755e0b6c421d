// Asset tables built in memory by the generator's own packing code, so tests
// can make tables the fixture folder does not have and damage their entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "asset_pack.h"
#include "config/assets.h"

namespace ovrel::config::testing {

struct MemoryTable {
  detail::PackedAssets packed;
  std::vector<AssetEntry> entries;
  std::vector<CspHashSource> hashes;
  std::vector<PageHashList> pages;
  AssetTable table;

  explicit MemoryTable(const std::vector<detail::SourceFile>& files) : packed(detail::pack_assets(files, 5)) {
    for (const auto& entry : packed.entries) {
      entries.push_back({entry.path, std::span<const std::uint8_t>(packed.blob).subspan(entry.offset, entry.size)});
    }
    for (const auto& text : packed.script_hashes) hashes.push_back({CspHashKind::script, text});
    for (const auto& page : packed.pages.pages) pages.push_back({page, {}});
    table = {entries,
             packed.index_key,
             packed.displacements,
             hashes,
             {packed.pages.index_key, packed.pages.displacements, pages}};
  }
  MemoryTable(const MemoryTable&) = delete;

  // The stored stream of one entry, to damage in place.
  std::span<std::uint8_t> stream(std::string_view path) {
    for (const auto& entry : packed.entries) {
      if (entry.path == path) return std::span<std::uint8_t>(packed.blob).subspan(entry.offset, entry.size);
    }
    return {};
  }

  // Makes an entry end early, as a cut-short stream would.
  void truncate(std::string_view path, std::size_t keep) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].path == path) entries[i].data = entries[i].data.first(keep);
    }
  }
};

inline detail::SourceFile file(std::string path, std::string_view text) {
  return {std::move(path), std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace ovrel::config::testing
