/*
 * Produces the WAV files handed to the player and measures how much audio is still waiting in the
 * folder. Samples become bytes in pcm_i16_to_wav, and publish_file makes them visible under a name
 * from chunk_file_name. In the other direction, buffered_audio lists the folder and asks
 * chunk_file_seconds for each length it does not know yet. The two sides meet only in the ".wav"
 * extension and the header layout.
 */
#include "chunks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "base/unique_fd.h"
#include "tts/wav.h"

namespace tts_pipeline {
namespace {

// Each byte is widened before its shift, since a plain byte shifted by 24 could reach the sign bit
// of int. The bytes 44 AC 00 00 (hex) give 44100.
std::uint32_t read_u32_le(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::string chunk_file_name(std::uint32_t chunk, std::uint32_t sentence) {
  char name[48];
  std::snprintf(name, sizeof name, "%06u_%u.wav", static_cast<unsigned>(chunk), static_cast<unsigned>(sentence));
  return name;
}

base::Expected<std::vector<std::uint8_t>> pcm_i16_to_wav(std::span<const std::int16_t> samples,
                                                         std::uint32_t sample_rate) {
  std::vector<float> scaled(samples.size());
  std::transform(samples.begin(), samples.end(), scaled.begin(),
                 [](std::int16_t sample) { return static_cast<float>(sample) / 32767.0f; });
  return tts::encode_wav(scaled, sample_rate);
}

double chunk_file_seconds(const std::filesystem::path& file) {
  // Non-blocking, so that a pipe someone left in the folder cannot hold the worker.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return 0;
  std::uint8_t header[tts::kWavHeaderBytes];
  std::size_t filled = 0;
  while (filled < sizeof header) {
    const ssize_t got = ::read(fd.get(), header + filled, sizeof header - filled);
    if (got < 0 && errno == EINTR) continue;
    // A file that ends before its header is full counts as 0 seconds, as does a pipe with nothing
    // to read.
    if (got <= 0) return 0;
    filled += static_cast<std::size_t>(got);
  }
  const std::uint32_t byte_rate = read_u32_le(header + 28);
  const std::uint32_t data_bytes = read_u32_le(header + 40);
  // At 24000 Hz, 16-bit mono, the byte rate is 48000, so 96000 data bytes are 2.0 seconds.
  return byte_rate == 0 ? 0 : static_cast<double>(data_bytes) / static_cast<double>(byte_rate);
}

bool is_buffered_audio(const std::filesystem::path& entry) { return entry.extension() == ".wav"; }

std::optional<BufferedAudio> buffered_audio(const std::filesystem::path& folder,
                                            std::map<std::filesystem::path, double>& known) {
  std::error_code error;
  BufferedAudio buffered;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (!is_buffered_audio(path)) continue;
    // Only a path not yet in the map has its header opened. Files the player deleted stay in the
    // map but add nothing, because the totals cover listed files only.
    auto [entry, fresh] = known.try_emplace(path, 0.0);
    if (fresh) entry->second = chunk_file_seconds(path);
    ++buffered.files;
    buffered.seconds += entry->second;
  }
  // A listing error also ends the loop, so without this test an unreadable folder would look like
  // an empty or shorter backlog.
  if (error) return std::nullopt;
  return buffered;
}

base::Expected<void> publish_file(const std::filesystem::path& folder, const std::string& name,
                                  std::span<const std::uint8_t> bytes) {
  const auto final_path = folder / name;
  auto temporary = final_path;
  // "000000_12.wav.tmp" has the extension ".tmp", so it does not count as audio. Being in the same
  // folder, it can be renamed into place in one step.
  temporary += ".tmp";
  base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return base::unexpected(system_error_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return base::unexpected(system_error_text(errno));
    written += static_cast<std::size_t>(put);
  }
  // Close errors must be caught before the rename, while the file is still hidden from the player.
  if (fd.close() != 0) return base::unexpected(system_error_text(errno));
  std::error_code error;
  std::filesystem::rename(temporary, final_path, error);
  if (error) return base::unexpected(error.message());
  return {};
}

}  // namespace tts_pipeline
