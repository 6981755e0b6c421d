// Lookup, decoding and serving costs of the program's embedded asset table
// (the interface build, or the test fixture when there is none).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "config/context.h"
#include "config/embedded_assets.h"

namespace {

using namespace ovrel::config;

// Size here means the bytes as stored in the table, not what load_asset returns. Among equal sizes
// the first entry wins.
const AssetEntry& largest_entry() {
  const auto entries = list_assets(embedded_assets());
  return *std::max_element(entries.begin(), entries.end(),
                           [](const AssetEntry& a, const AssetEntry& b) { return a.data.size() < b.data.size(); });
}

void BM_FindAssetHit(benchmark::State& state) {
  // DoNotOptimize keeps the compiler from dropping a lookup whose result is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(find_asset(embedded_assets(), "/index.html"));
}
BENCHMARK(BM_FindAssetHit);

void BM_FindAssetMiss(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(find_asset(embedded_assets(), "/library/book/42"));
}
BENCHMARK(BM_FindAssetMiss);

void BM_AssetKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(asset_key("assets\\lottie/./happy-dog.json"));
}
BENCHMARK(BM_AssetKey);

void BM_LoadLargestAsset(benchmark::State& state) {
  // Chosen before the loop, so the search through the table is not timed.
  const AssetEntry& entry = largest_entry();
  std::size_t decoded = 0;
  for (auto _ : state) {
    const auto bytes = load_asset(embedded_assets(), entry.path);
    // Each pass loads the same entry, so the last size times the iterations gives the total. A
    // failed load counts as 0 bytes.
    decoded = bytes ? bytes->size() : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
  state.SetLabel(std::string(entry.path));
}
BENCHMARK(BM_LoadLargestAsset)->Unit(benchmark::kMillisecond);

void BM_ServePage(benchmark::State& state) {
  // Built once outside the loop, so only serve_asset is timed; BM_GenerateContext measures the
  // building.
  const ApplicationContext context = generate_context(embedded_assets());
  for (auto _ : state) benchmark::DoNotOptimize(serve_asset(context, "app://localhost/"));
}
BENCHMARK(BM_ServePage)->Unit(benchmark::kMicrosecond);

void BM_GenerateContext(benchmark::State& state) {
  // The temporary context is destroyed within each pass, so its teardown is part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(generate_context(embedded_assets()));
}
BENCHMARK(BM_GenerateContext)->Unit(benchmark::kMicrosecond);

}  // namespace
