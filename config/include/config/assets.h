// The embedded interface: a read-only table of Brotli-compressed files found
// through a perfect hash, and the handler that serves it to the web view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/csp.h"

namespace ovrel::config {

struct AssetEntry {
  std::string_view path;               // "/index.html", "/assets/x.js", ...
  std::span<const std::uint8_t> data;  // one complete Brotli stream
};

struct DisplacementPair {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct PageHashList {
  std::string_view page;
  std::span<const CspHashSource> sources;
};

// Page path -> hash sources that belong to that page only.
struct PageHashMap {
  std::uint64_t index_key = 0;
  std::span<const DisplacementPair> displacements;
  std::span<const PageHashList> entries;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // each at the index its path hashes to
  std::uint64_t index_key = 0;
  std::span<const DisplacementPair> displacements;
  std::span<const CspHashSource> script_hashes;  // added to every page
  PageHashMap page_hashes;
};

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The compressed bytes stored under exactly this key ("/" included).
std::optional<std::span<const std::uint8_t>> find_asset(const AssetTable& table, std::string_view key);

// The decoded bytes; a missing, corrupt or truncated entry gives nothing.
std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view key);

// Every entry in table order.
std::span<const AssetEntry> list_assets(const AssetTable& table);

// The table's script hashes, then the page's own ones.
std::vector<CspHashSource> csp_sources_for(const AssetTable& table, std::string_view page_key);

// A request path as a table key: "/" and "\" both separate components,
// empty and "." components vanish, ".." stays literal, and the key is rooted
// ("assets\x.js" -> "/assets/x.js").
std::string asset_key(std::string_view path);

// What the response declares: the body's file signature when it has one
// (never for ".svg" paths), else the path's extension.
std::string_view content_type_for(std::span<const std::uint8_t> body, std::string_view path);
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> body);
std::string_view type_for_extension(std::string_view path);

// The application scheme's request handler: request URL -> response.
// `app_origin` ("app://localhost") is stripped from the URL; pages carry
// `csp` completed with a fresh nonce. Paths that name no file get the page;
// a table without a usable "/index.html" answers 500. Safe on any thread.
AssetResponse serve_asset(const AssetTable& table, std::string_view app_origin, const CspDirectiveMap& csp,
                          std::string_view request_url);

}  // namespace ovrel::config
