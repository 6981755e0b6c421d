/*
 * Answers requests from a prebuilt table of Brotli-compressed assets. serve_asset reduces the URL
 * to a path, tries it under several keys, decodes the first hit and, for an HTML key, rewrites the
 * page together with its security policy before the headers are completed. Assets and per-page
 * hash lists are found by the same perfect-hash probe. The table is only read; find_asset and
 * list_assets hand out views into it rather than copies.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "perfect_hash.h"

namespace ovrel::config {
namespace {

constexpr std::size_t decode_window = 4096;

// A perfect hash separates just the keys it was built from, and an unknown key can land on an
// occupied slot, so the stored path must be compared before the entry counts as a hit. The member
// pointer lets one probe serve both entry types.
template <typename Entry>
const Entry* probe(std::span<const Entry> entries, std::uint64_t index_key,
                   std::span<const DisplacementPair> displacements, std::string_view key,
                   std::string_view Entry::*path) {
  const auto slot = detail::perfect_hash_slot(key, index_key, displacements, entries.size());
  if (!slot) return nullptr;
  const Entry& entry = entries[*slot];
  return entry.*path == key ? &entry : nullptr;
}

// The whole stream through fixed windows; nothing unless it ends exactly
// where the entry ends.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(compressed.size());
  std::uint8_t window[decode_window];
  std::size_t consumed = 0;
  while (true) {
    // Input goes in by pieces of at most 4096 bytes: 10000 bytes are fed as 4096, 4096 and 1808.
    const std::size_t chunk = std::min(decode_window, compressed.size() - consumed);
    std::size_t available_in = chunk;
    const std::uint8_t* next_in = compressed.data() + consumed;
    BrotliDecoderResult result;
    // One piece of input can expand to many windows, so the output is drained until the decoder
    // stops asking for room. Each round starts at the front of the window, and next_out marks how
    // much was written.
    do {
      std::size_t available_out = sizeof window;
      std::uint8_t* next_out = window;
      result =
          BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      out.insert(out.end(), window, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The decoder may stop inside a piece when the stream ends; subtracting what it left over is
    // what exposes trailing bytes below.
    consumed += chunk - available_in;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (consumed != compressed.size()) return std::nullopt;  // bytes after the stream
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Empty input ends here too, since no bytes are left to feed.
        if (consumed == compressed.size()) return std::nullopt;  // truncated
        break;
      default: return std::nullopt;
    }
  }
}

// The decoded path of a request URL without its leading "/"; the root, and
// any URL outside the application origin, ask for "index.html".
std::string request_path(std::string_view url, std::string_view app_origin) {
  url = url.substr(0, url.find_first_of("?#"));
  if (url.substr(0, app_origin.size()) != app_origin) return {};
  url.remove_prefix(app_origin.size());
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string path = base::lossy_utf8(base::percent_decode(url));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> find_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = probe(table.entries, table.index_key, table.displacements, key, &AssetEntry::path);
  if (!entry) return std::nullopt;
  return entry->data;
}

// An empty result means either an unknown key or a stream that does not decode; serve_asset treats
// both as a miss and moves on to its next candidate.
std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view key) {
  const auto compressed = find_asset(table, key);
  if (!compressed) return std::nullopt;
  return brotli_decode(*compressed);
}

std::span<const AssetEntry> list_assets(const AssetTable& table) { return table.entries; }

std::vector<CspHashSource> csp_sources_for(const AssetTable& table, std::string_view page_key) {
  std::vector<CspHashSource> sources(table.script_hashes.begin(), table.script_hashes.end());
  const PageHashMap& pages = table.page_hashes;
  // The page's own sources follow the table-wide ones; a page without a list gets just the shared
  // ones.
  if (const PageHashList* own =
          probe(pages.entries, pages.index_key, pages.displacements, page_key, &PageHashList::page)) {
    sources.insert(sources.end(), own->sources.begin(), own->sources.end());
  }
  return sources;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view app_origin, const CspDirectiveMap& csp,
                          std::string_view request_url) {
  const std::string path = request_path(request_url, app_origin);
  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(app_origin));

  std::optional<std::vector<std::uint8_t>> body;
  std::string hit;
  // "docs" is tried as "docs", "docs.html", "docs/index.html" and then "index.html". The last
  // candidate gives unknown paths the main page, so the 500 below is reached when even that is
  // absent or undecodable.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    hit = asset_key(candidate);
    if ((body = load_asset(table, hit))) break;
  }
  if (!body) {
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    const std::string message = "asset not found: " + path;
    response.body.assign(message.begin(), message.end());
    return response;
  }

  std::string policy_header;
  // Tests the key that matched, not the requested path: a request for "docs" may have been
  // answered by "docs.html".
  if (hit.ends_with(".html")) {
    const std::string page =
        base::lossy_utf8(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    PagePolicy policy = apply_page_policy(page, csp, csp_sources_for(table, hit));
    body->assign(policy.page.begin(), policy.page.end());
    policy_header = std::move(policy.header);
  }
  // Sniffs the final bytes, so this has to come before the body is moved into the response.
  response.headers.emplace_back("Content-Type", std::string(content_type_for(*body, path)));
  if (!policy_header.empty()) response.headers.emplace_back("Content-Security-Policy", std::move(policy_header));
  response.body = std::move(*body);
  return response;
}

}  // namespace ovrel::config
