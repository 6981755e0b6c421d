#pragma once
// The chunk files in the hand-over folder: their names, their contents, and
// how much audio the folder still holds for the player.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tts_pipeline {

// The chunk number zero-padded to at least 6 digits, "_", the sentence index,
// ".wav": chunk 0 of sentence 12 is "000000_12.wav". The names sort in chunk
// order up to chunk 999999.
std::string chunk_file_name(std::uint32_t chunk, std::uint32_t sentence);

// A 16-bit mono WAV of the samples (each divided by 32767, then encoded).
base::Expected<std::vector<std::uint8_t>> pcm_i16_to_wav(std::span<const std::int16_t> samples,
                                                         std::uint32_t sample_rate);

// Seconds of audio in a chunk file, from its 44-byte header: data size (u32
// at byte 40) over byte rate (u32 at byte 28). 0 when the byte rate is 0 or
// the header cannot be read.
double chunk_file_seconds(const std::filesystem::path& file);

// Whether a folder entry counts as audio waiting for the player: its
// extension is exactly "wav" (so not ".WAV", nor a half-written ".tmp").
bool is_buffered_audio(const std::filesystem::path& entry);

struct BufferedAudio {
  std::size_t files = 0;
  double seconds = 0;
};

// The audio files in `folder`; each file's seconds are read once and kept in
// `known`. Nothing when the folder cannot be listed.
std::optional<BufferedAudio> buffered_audio(const std::filesystem::path& folder,
                                            std::map<std::filesystem::path, double>& known);

// Writes `bytes` to "{name}.tmp" in `folder`, then renames it to `name`
// (replacing a file of that name), so the player never sees half a file.
// Fails with the system's error text.
base::Expected<void> publish_file(const std::filesystem::path& folder, const std::string& name,
                                  std::span<const std::uint8_t> bytes);

}  // namespace tts_pipeline
