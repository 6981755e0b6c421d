/*
 * Renders a short text and returns it as a Base64 WAV file. The request is checked first, then the
 * speech comes from render_sentence_pcm as 16-bit samples, which are turned back into floats
 * because encode_wav takes floats. The WAV is built completely in memory before it is encoded as
 * text. Any failing step ends the task with its error text.
 */
#include "preview.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "tts/model.h"
#include "tts/render.h"

#include "little_endian.h"

namespace tts {
namespace {

// The most samples whose data still fits the RIFF size field (36 + 2n).
constexpr std::uint64_t kMaxWavSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;

}  // namespace

base::Expected<std::vector<std::uint8_t>> encode_wav(std::span<const float> samples, std::uint32_t sample_rate) {
  if (samples.size() > kMaxWavSamples) {
    return base::unexpected(std::string("Write error: the audio is too long for a WAV file"));
  }
  // The length check above keeps this product, and the 36 added to it below, within 32 bits.
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> wav(kWavHeaderBytes + data_bytes);
  std::uint8_t* header = wav.data();
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes. The header ends at byte 44, so 36 of its bytes
  // count: 3 samples give 6 data bytes and a size of 42.
  put_u32(header + 4, 36 + data_bytes);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  put_u32(header + 16, 16);
  put_u16(header + 20, 1);  // integer PCM
  put_u16(header + 22, 1);  // channels
  put_u32(header + 24, sample_rate);
  put_u32(header + 28, sample_rate * 2);  // byte rate (wraps, as the field does, above 2^31 Hz)
  put_u16(header + 32, 2);                // block align
  put_u16(header + 34, 16);               // bits per sample
  std::memcpy(header + 36, "data", 4);
  put_u32(header + 40, data_bytes);
  std::uint8_t* out = wav.data() + kWavHeaderBytes;
  for (float sample : samples) {
    // The cast to unsigned keeps the bit pattern, so -1 is written as the bytes FF FF.
    put_u16(out, static_cast<std::uint16_t>(float_to_i16(sample)));
    out += 2;
  }
  return wav;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Four characters for every started group of 3 bytes: 4 input bytes need 8 characters.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  // Whole groups of 3 bytes per call keep the padding at the very end, and
  // each call within the int range of the encoder.
  constexpr std::size_t kChunk = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t length = std::min(kChunk, bytes.size() - at);
    // Each call also writes a terminating zero that its result does not count. The next call
    // overwrites it, and the last one falls on the string's own terminator.
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                                                        bytes.data() + at, static_cast<int>(length)));
  }
  return text;
}

base::Expected<std::string> render_preview_task(TtsState& state, const std::filesystem::path& models_root,
                                                const PreviewRequest& request) {
  auto model = parse_model_id(request.model_id);
  if (!model) return base::unexpected(std::move(model).error());
  const auto folder = model_dir(models_root, *model);
  if (!model_files_present(folder, *model)) return base::unexpected(std::string("Models not downloaded"));
  // Trimmed before rendering, so texts that differ only in outer white space share one cache
  // entry. The view points into the request, which outlives the render.
  const std::string_view text = base::trim_unicode_space(request.text);
  const std::int32_t sid = speaker_for_model(*model, request.sid);

  auto rendered = render_sentence_pcm(state, kPreviewSlot, *model, folder, text, sid, RenderCheck());
  if (!rendered) return base::unexpected(std::move(rendered).error());
  std::vector<float> samples(rendered->samples.size());
  // Divides by the same 32767 that float_to_i16 multiplies by, so a full-scale 32767 becomes
  // exactly 1.0.
  std::transform(rendered->samples.begin(), rendered->samples.end(), samples.begin(),
                 [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
  auto wav = encode_wav(samples, rendered->sample_rate);
  if (!wav) return base::unexpected(std::move(wav).error());
  return base64_encode(*wav);
}

}  // namespace tts
