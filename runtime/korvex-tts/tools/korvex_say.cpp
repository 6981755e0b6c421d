// korvex-say: speaks one text with a Korvex model into a WAV file (16-bit
// mono) or raw little-endian f32 samples (an output name ending in .f32).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvex-tts/engine.h"

namespace {

const char* kUsage =
    "usage: korvex-say --weights FILE --tokenizer FILE --voice FILE --text TEXT --out FILE\n"
    "                  [--seed N] [--temp X] [--cfg X] [--max-frames N] [--eos-threshold X] [--threads N]\n";

// Returns 1, so main can report an error and set its exit status in one return statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "korvex-say: %s\n", message.c_str());
  return 1;
}

// Accepts a decimal number only if it fills the whole argument, and leaves out untouched on
// failure. errno is cleared first because strtoull sets it on overflow but never resets it.
bool parse_u64(const char* text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // "12x" stops with *end at 'x', and an empty string leaves end equal to text. strtoull itself
  // would take "-1" and wrap it to the largest value, hence the test for a leading minus.
  if (errno || end == text || *end || text[0] == '-') return false;
  out = v;
  return true;
}

// The same whole-argument rule as parse_u64, but signs are allowed, and so are strtof's "inf" and
// "nan" spellings.
bool parse_float(const char* text, float& out) {
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text, &end);
  if (errno || end == text || *end) return false;
  out = v;
  return true;
}

// Appends the low bytes of v, least significant first: 0x1234 with bytes = 2 gives 34 12. At most
// 4 bytes may be asked for, since a shift by 32 is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> wav_bytes(const std::vector<float>& samples, std::uint32_t rate) {
  std::vector<std::uint8_t> out;
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // Counts what follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of data chunk header,
  // then the samples.
  put_le(out, 36 + data, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, rate, 4);
  // Bytes per second: one channel of 2-byte samples, so a rate of 24000 gives 48000.
  put_le(out, rate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_le(out, data, 4);
  for (float s : samples) {
    // fmin returns its other operand when one is NaN, so without the isnan test a NaN would become
    // 1.0, a full-scale click. Clamping keeps the scaled value within ±32767, which fits 16 bits.
    const float clamped = std::isnan(s) ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, s));
    put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(clamped * 32767.0f))), 2);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string weights, tokenizer, voice_path, text, out;
  // Records that --text was given, so that an empty text passes the check below and reaches
  // session_start.
  bool have_text = false;
  korvex::SessionOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option takes a value, so arguments are consumed in pairs and a lone last argument is an
    // error whatever its name.
    if (i + 1 >= argc) return fail("missing value for " + arg + "\n" + kUsage);
    const char* value = argv[++i];
    bool ok = true;
    if (arg == "--weights") weights = value;
    else if (arg == "--tokenizer") tokenizer = value;
    else if (arg == "--voice") voice_path = value;
    else if (arg == "--text") text = value, have_text = true;
    else if (arg == "--out") out = value;
    else if (arg == "--seed") ok = parse_u64(value, options.seed);
    else if (arg == "--max-frames") ok = parse_u64(value, options.max_frames);
    else if (arg == "--threads") ok = parse_u64(value, options.threads);
    else if (arg == "--temp") ok = parse_float(value, options.temp);
    else if (arg == "--cfg") ok = parse_float(value, options.cfg);
    else if (arg == "--eos-threshold") ok = parse_float(value, options.eos_threshold);
    else return fail("unknown option " + arg + "\n" + kUsage);
    if (!ok) return fail("bad value for " + arg + ": " + value);
  }
  if (weights.empty() || tokenizer.empty() || voice_path.empty() || !have_text || out.empty()) {
    return fail(std::string("missing arguments\n") + kUsage);
  }

  auto weight_bytes = korvex::map_file(weights);
  if (!weight_bytes) return fail(weights + ": " + weight_bytes.error().display());
  auto file = korvex::read_safetensors(std::move(*weight_bytes));
  if (!file) return fail(weights + ": " + file.error().display());
  auto tokenizer_bytes = korvex::read_file_bytes(tokenizer);
  if (!tokenizer_bytes) return fail(tokenizer + ": " + tokenizer_bytes.error().display());
  auto tok = korvex::load_tokenizer(*tokenizer_bytes);
  if (!tok) return fail(tokenizer + ": " + tok.error().display());
  auto voice_bytes = korvex::read_file_bytes(voice_path);
  if (!voice_bytes) return fail(voice_path + ": " + voice_bytes.error().display());
  auto voice = korvex::read_npy_voice(*voice_bytes);
  if (!voice) return fail(voice_path + ": " + voice.error().display());
  auto model = korvex::load_model(std::move(*file), std::move(*tok));
  if (!model) return fail(model.error().display());
  auto session = korvex::session_new(**model, *voice, options);
  if (!session) return fail(session.error().display());

  const auto start = std::chrono::steady_clock::now();
  if (auto r = korvex::session_start(*session, text); !r) return fail(r.error().display());
  // The whole speech is collected before writing because the WAV header states the data size ahead
  // of the samples.
  std::vector<float> samples;
  while (auto chunk = korvex::next_chunk(*session)) samples.insert(samples.end(), chunk->begin(), chunk->end());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::uint32_t rate = korvex::model_config(**model).sample_rate;
  std::vector<std::uint8_t> bytes;
  // The length test comes first: for a shorter name, size() - 4 would wrap and compare would
  // throw.
  if (out.size() >= 4 && out.compare(out.size() - 4, 4, ".f32") == 0) {
    bytes.resize(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::uint32_t bits;
      // Copies the exact bit pattern; unlike the WAV path, nothing is clamped or rounded.
      std::memcpy(&bits, &samples[i], 4);
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
  } else {
    bytes = wav_bytes(samples, rate);
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) return fail(out + ": " + korvex::EngineError::io_errno(errno).display());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; it can also fail
  // itself while flushing buffered data.
  if (std::fclose(f) != 0 || !written) return fail(out + ": " + korvex::EngineError::io_errno(errno).display());
  // The factor is synthesis time over audio length: 2 s of work for 10 s of speech prints 0.2000.
  // Loading and file writing are not timed.
  const double audio = static_cast<double>(samples.size()) / rate;
  std::printf("frames %llu\nsamples %zu\nreal-time factor %.4f\n",
              static_cast<unsigned long long>(korvex::frames_emitted(*session)), samples.size(),
              audio > 0 ? seconds / audio : 0.0);
  return 0;
}
