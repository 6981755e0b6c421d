// Wall time of downloading and unpacking a 100 MB voice archive (.tar.bz2)
// from a server on 127.0.0.1, beside `curl -s URL | tar xj` of the same file
// on the same machine, which streams the download into a separate bzip2
// process. Prints seconds (best of 3) and the ratio (goal: within 1.2x).
//   build/bench/speech/voice_download/bench_voice_download [megabytes]
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "download.h"
#include "http_server.h"
#include "tts/state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used for both the server's route and the curl address; the catalogue's base plus this name must
// give the same path, or the download finds nothing.
constexpr const char* kArchive = "kitten-mini-en-v0_8-ovrel-1.tar.bz2";

// A Kitten folder whose model file is `megabytes` of random bytes (model
// weights hardly compress), packed as the maker publishes it.
std::string make_archive(std::size_t megabytes) {
  // The write callback gets this string's address as its user pointer, so it has to outlive
  // archive_write_close.
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_bzip2(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_set_bytes_in_last_block(writer, 1);  // no padding after the bzip2 stream
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        // libarchive takes the return value as the number of bytes consumed; the whole block is
        // always taken.
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  // A fixed seed, so each run of the program packs the same bytes.
  std::mt19937_64 random(7);
  auto add = [&](const std::string& name, std::size_t size) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, ("kitten-mini-en-v0_8/" + name).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // A tar header comes before the data and holds its size, so the size is set first and the loop
    // below must write exactly that many bytes.
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(writer, entry);
    std::string block(1 << 20, '\0');
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      // Refills the block with new random words before each write, since a repeated block could
      // compress. All sizes used here are multiples of 8, so no tail is left over: 4096 bytes take
      // 512 words.
      for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(block.data() + i, &word, 8);
      }
      archive_write_data(writer, block.data(), n);
      left -= n;
    }
    archive_entry_free(entry);
  };
  // The shift counts in MiB: 100 gives 104,857,600 bytes, so the size printed at the end, in units
  // of 1e6, is near 105.
  add("model.onnx", megabytes << 20);
  for (const char* name : {"voices.bin", "tokens.txt", "lexicon.txt", "guesser.fst"}) add(name, 4096);
  // Closing flushes what the bzip2 filter still holds into the string; without it the archive
  // would be cut short.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

template <class F>
double best_of_three(F&& run) {
  // Larger than any real run, so the first time replaces it. The minimum is kept because other
  // load on the machine can only make a run slower.
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  std::printf("making a %zu MB archive...\n", megabytes);
  const std::string archive = make_archive(megabytes);
  tts_test::HttpServer server;
  server.route(std::string("/tts/") + kArchive, tts_test::ok(archive));
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path work = fs::temp_directory_path() / ("ovrel-bench-download-" + std::to_string(::getpid()));
  fs::create_directories(work);

  auto state = tts::new_tts_state(nullptr);
  tts::DownloadCatalogue catalogue;
  catalogue.kitten_base = server.url("/tts");
  // Set before the first download, so that the archive is requested from the local server.
  state->download_catalogue = std::make_shared<const tts::DownloadCatalogue>(catalogue);
  const fs::path root = work / "ours";
  bool all_ready = true;
  const double ours = best_of_three([&] {
    // Each run starts without the files of the one before. The removal is timed, as it is for the
    // reference below.
    fs::remove_all(root);
    auto done = tts::download_model(*state, root, "kitten_mini_en_v0_8", [](const tts::TtsDownloadProgress&) {});
    if (!done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
      // One failed run is enough to make the exit status 1, since its short time could pass for
      // the best.
      all_ready = false;
    }
  });

  const fs::path theirs = work / "curl-tar";
  const std::string command =
      "curl -s " + server.url(std::string("/tts/") + kArchive) + " | tar xj -C " + theirs.string();
  const double reference = best_of_three([&] {
    fs::remove_all(theirs);
    // tar -C needs an existing folder, so it is made again after each removal.
    fs::create_directories(theirs);
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl | tar failed\n");
  });
  fs::remove_all(work);

  // Both rates divide the compressed size by the time, so they can be compared directly: 105 MB in
  // 7 s is 15 MB/s.
  const double mb = static_cast<double>(archive.size()) / 1e6;
  std::printf("archive                 %.1f MB\n", mb);
  std::printf("download_tts_models     %.2f s  (%.0f MB/s)\n", ours, mb / ours);
  std::printf("curl | tar xj           %.2f s  (%.0f MB/s)\n", reference, mb / reference);
  std::printf("ratio                   %.2fx  (goal: 1.20x or less)\n", ours / reference);
  return all_ready ? 0 : 1;
}
