/*
 * Turns the metadata text of a weights file into a ModelConfig and refuses configurations whose
 * sizes or geometry the rest of the engine could not work with. read_model_config drives it: it
 * fetches each text, has the matching parser fill a part of the config, and runs validate_config
 * last, when all values are known. The two records share one table-driven decoder, while the
 * sample rate and output delay go through a plain decimal parser. The first error ends the work
 * and is passed up as a Result. The frame-size helpers divide without checks, so they need a
 * config that has passed validation.
 */
#include "korvex-tts/config.h"

#include <cmath>
#include <string>

#include "json.h"
#include "text.h"

namespace korvex {
namespace {

// One field of a configuration record: its name and where it is stored.
struct Field {
  // One of the two pointers is set and the other is null; the decoder tests integer first and
  // otherwise writes through real, so an entry with both null would crash.
  const char* name;
  std::uint64_t* integer;
  double* real;
};

// Decodes a record given as an object (named fields) or an array (fields in
// order). Messages follow the JSON reader's style with line and column.
Result<void> decode_record(std::string_view text, const char* record, Field* fields, std::size_t count) {
  auto parsed = json::parse(text);
  if (!parsed) return std::move(parsed).take_error();
  const json::Value& root = *parsed;
  // The offset is turned into a position against the original text, so text must be the same
  // string that was parsed.
  const auto at = [&](const json::Value& v) { return " at " + json::position(text, v.offset); };
  const auto set = [&](const Field& field, const json::Value& v) -> Result<void> {
    // An integer field accepts nothing but an unsigned JSON number. A negative number is reported
    // as a bad value, since its type is numeric, and everything else as a bad type.
    if (field.integer) {
      if (v.type == json::Type::Unsigned) {
        *field.integer = v.unsigned_value;
        return {};
      }
      const char* kind = v.type == json::Type::Negative ? "invalid value: " : "invalid type: ";
      return EngineError::format(kind + json::describe(v) + ", expected u64" + at(v));
    }
    // A real field takes integers too, so 10000 and 10000.0 are both accepted; this relies on the
    // parser filling float_value for all three number types.
    if (v.type == json::Type::Unsigned || v.type == json::Type::Negative || v.type == json::Type::Float) {
      *field.real = v.float_value;
      return {};
    }
    return EngineError::format("invalid type: " + json::describe(v) + ", expected f64" + at(v));
  };
  // Names that match no field are skipped, and fields that are absent keep the value they had
  // before the call, so the defaults of the config structs show through.
  if (root.type == json::Type::Object) {
    std::vector<bool> seen(count, false);
    for (const auto& [name, value] : root.members) {
      for (std::size_t i = 0; i < count; ++i) {
        if (name != fields[i].name) continue;
        // A repeated name is an error even when both values agree. The flag is per table entry, so
        // repeated unknown names pass.
        if (seen[i]) return EngineError::format("duplicate field `" + name + "`" + at(value));
        seen[i] = true;
        if (auto r = set(fields[i], value); !r) return r;
      }
    }
    return {};
  }
  // In array form the position selects the field. A shorter array is accepted and leaves the
  // remaining fields at their defaults: two items given for LmConfig set latent_dim and d_model
  // and nothing more.
  if (root.type == json::Type::Array) {
    if (root.items.size() > count) {
      return EngineError::format("invalid length " + std::to_string(root.items.size()) + ", expected struct " + record +
                                 " with at most " + std::to_string(count) + " elements" + at(root));
    }
    for (std::size_t i = 0; i < root.items.size(); ++i) {
      if (auto r = set(fields[i], root.items[i]); !r) return r;
    }
    return {};
  }
  return EngineError::format("invalid type: " + json::describe(root) + ", expected struct " + record + at(root));
}

Result<void> parse_record(std::string_view text, const char* prefix, const char* record,
                          std::initializer_list<Field> list) {
  // The copied entries still point into the caller's config, so decoding writes there directly.
  // After an error some fields may already be changed, which is why callers return the error and
  // drop the config.
  std::vector<Field> fields(list);
  if (auto r = decode_record(text, record, fields.data(), fields.size()); !r) {
    return EngineError::format(std::string(prefix) + r.error().message);
  }
  return {};
}

// An optional "+" and one or more ASCII digits that fit max.
Result<std::uint64_t> parse_decimal(std::string_view key, std::string_view text, std::uint64_t max) {
  const auto failure = [&](const char* reason) {
    return EngineError::format(std::string(key) + " " + text::quote_literal(text) + ": " + reason);
  };
  if (text.empty()) return failure("cannot parse integer from empty string");
  std::string_view digits = text;
  // One sign is removed at most: "+" alone is caught by the next test and "++5" by the digit test
  // in the loop.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return failure("invalid digit found in string");
  std::uint64_t value = 0;
  // Overflow is remembered and not returned at once, so that a bad character further on is still
  // reported as an invalid digit. Once set, value stays frozen.
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return failure("invalid digit found in string");
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + d > max without computing it. For max 4294967295 and value 429496729,
    // digit 5 gives the limit 429496729 and passes, while digit 6 gives 429496728 and is too
    // large. The subtraction needs max to be at least 9.
    if (value > (max - d) / 10) too_large = true;
    if (!too_large) value = value * 10 + d;
  }
  if (too_large) return failure("number too large to fit in target type");
  return value;
}

EngineError rule(std::string text) { return EngineError::shape(std::move(text)); }

// True when the product fits 64 bits; out must not be used as a size when this returns false.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

Result<LmConfig> parse_lm_config(std::string_view text) {
  LmConfig c;
  // The order of this table is also the order of the array form, so inserting or moving an entry
  // changes the meaning of configurations written as arrays.
  auto r = parse_record(text, "lm_config: ", "LmConfig",
                        {{"latent_dim", &c.latent_dim, nullptr},
                         {"d_model", &c.d_model, nullptr},
                         {"n_layers", &c.n_layers, nullptr},
                         {"n_heads", &c.n_heads, nullptr},
                         {"ff_mult", &c.ff_mult, nullptr},
                         {"rope_max_period", nullptr, &c.rope_max_period},
                         {"vocab_size", &c.vocab_size, nullptr},
                         {"head_dim", &c.head_dim, nullptr},
                         {"head_depth", &c.head_depth, nullptr},
                         {"head_time_dim", &c.head_time_dim, nullptr},
                         {"head_time_max_period", nullptr, &c.head_time_max_period}});
  if (!r) return std::move(r).take_error();
  return c;
}

Result<DecoderConfig> parse_decoder_config(std::string_view text) {
  DecoderConfig c;
  // As in parse_lm_config, the entry order is part of the accepted format; add new fields at the
  // end.
  auto r = parse_record(text, "decoder_config: ", "DecoderConfig",
                        {{"latent_dim", &c.latent_dim, nullptr},
                         {"fps_x2", &c.fps_x2, nullptr},
                         {"d_low", &c.d_low, nullptr},
                         {"n_low", &c.n_low, nullptr},
                         {"d_high", &c.d_high, nullptr},
                         {"n_high", &c.n_high, nullptr},
                         {"expand", &c.expand, nullptr},
                         {"kernel", &c.kernel, nullptr},
                         {"hop", &c.hop, nullptr},
                         {"win", &c.win, nullptr},
                         {"n_fft", &c.n_fft, nullptr},
                         {"layer_scale_init", nullptr, &c.layer_scale_init},
                         {"mag_bias_init", nullptr, &c.mag_bias_init},
                         {"logmag_min", nullptr, &c.logmag_min},
                         {"logmag_max", nullptr, &c.logmag_max}});
  if (!r) return std::move(r).take_error();
  return c;
}

Result<std::uint32_t> parse_sample_rate(std::string_view text) {
  auto r = parse_decimal("sample_rate", text, UINT32_MAX);
  if (!r) return std::move(r).take_error();
  // The limit passed above makes this narrowing lossless.
  return static_cast<std::uint32_t>(*r);
}

Result<std::uint64_t> parse_output_delay(std::string_view text) {
  return parse_decimal("output_delay", text, UINT64_MAX);
}

std::uint64_t samples_per_frame(const ModelConfig& config) {
  // fps_x2 is twice the frame rate, which lets half rates stay integers: 24000 Hz with fps_x2 25
  // gives 48000 / 25 = 1920 samples. The rate is widened before doubling so that it cannot wrap at
  // 32 bits.
  return 2 * static_cast<std::uint64_t>(config.sample_rate) / config.decoder.fps_x2;
}

std::uint64_t stft_frames_per_frame(std::uint32_t sample_rate, std::uint64_t fps_x2, std::uint64_t hop) {
  // With the same 1920 samples and a hop of 480 this gives 4. Both divisions are exact for a
  // validated config.
  return (2 * static_cast<std::uint64_t>(sample_rate) / fps_x2) / hop;
}

Result<void> validate_config(const ModelConfig& config) {
  const LmConfig& lm = config.lm;
  const DecoderConfig& dec = config.decoder;
  // Zeros are ruled out first because later checks divide by several of these values. n_low and
  // n_high are absent from the list, so a decoder stage may have no blocks.
  const std::pair<const char*, std::uint64_t> non_zero[] = {{"lm.latent_dim", lm.latent_dim},
                                                            {"lm.d_model", lm.d_model},
                                                            {"lm.n_layers", lm.n_layers},
                                                            {"lm.n_heads", lm.n_heads},
                                                            {"lm.ff_mult", lm.ff_mult},
                                                            {"lm.vocab_size", lm.vocab_size},
                                                            {"lm.head_dim", lm.head_dim},
                                                            {"lm.head_depth", lm.head_depth},
                                                            {"lm.head_time_dim", lm.head_time_dim},
                                                            {"decoder.latent_dim", dec.latent_dim},
                                                            {"decoder.fps_x2", dec.fps_x2},
                                                            {"decoder.d_low", dec.d_low},
                                                            {"decoder.d_high", dec.d_high},
                                                            {"decoder.expand", dec.expand},
                                                            {"decoder.kernel", dec.kernel},
                                                            {"decoder.hop", dec.hop},
                                                            {"decoder.win", dec.win},
                                                            {"decoder.n_fft", dec.n_fft},
                                                            {"sample_rate", config.sample_rate}};
  for (const auto& [name, value] : non_zero) {
    if (value == 0) return rule(std::string(name) + " == 0");
  }
  if (lm.d_model % lm.n_heads != 0) return rule("lm.d_model not divisible by lm.n_heads");
  if ((lm.d_model / lm.n_heads) % 2 != 0) return rule("attention head width must be even (RoPE pairs)");
  if (lm.head_time_dim % 2 != 0) return rule("lm.head_time_dim must be even");
  // Written as negated comparisons so that NaN, which compares false with everything, is refused
  // as well.
  if (!(lm.rope_max_period > 0.0) || !(lm.head_time_max_period > 0.0)) {
    return rule("RoPE / time-embedding periods must be positive");
  }
  // latent_dim == 2 * decoder.latent_dim, without overflowing the product.
  if (lm.latent_dim % 2 != 0 || lm.latent_dim / 2 != dec.latent_dim) {
    // Testing for odd values is needed besides the halved comparison, as 65 / 2 is also 32.
    return rule("lm.latent_dim " + std::to_string(lm.latent_dim) + " must be twice decoder.latent_dim " + std::to_string(dec.latent_dim));
  }
  // A power of two has a single bit set, so clearing it through n - 1 leaves zero: 512 & 511 is 0,
  // 600 & 599 is not. Zero would pass too, but was refused above.
  if ((dec.n_fft & (dec.n_fft - 1)) != 0) return rule("decoder.n_fft " + std::to_string(dec.n_fft) + " is not a power of two");
  const std::uint64_t twice_rate = 2 * static_cast<std::uint64_t>(config.sample_rate);
  if (twice_rate % dec.fps_x2 != 0) return rule("sample_rate * 2 not divisible by fps_x2");
  const std::uint64_t c = twice_rate / dec.fps_x2;
  // The hop must divide both the frame and the window, so that a frame holds a whole number of
  // STFT frames and the overlap pattern repeats every hop. A window longer than the FFT would read
  // past its output.
  if (c % dec.hop != 0 || dec.win % dec.hop != 0 || dec.hop >= dec.win || dec.win > dec.n_fft) {
    return rule("decoder geometry: samples/frame " + std::to_string(c) + ", hop " + std::to_string(dec.hop) + ", win " + std::to_string(dec.win) +
                ", n_fft " + std::to_string(dec.n_fft));
  }
  // With hop 480 and win 1920 the tail is 1440 samples, so a frame of 1920 passes and one of 960
  // does not.
  if (c < dec.win - dec.hop) return rule("overlap-add tail longer than one frame");
  // Equal bounds are allowed; reversed ones would break the clamp in the decoder, which tests the
  // lower bound first.
  if (!std::isfinite(dec.logmag_min) || !std::isfinite(dec.logmag_max) || !(dec.logmag_min <= dec.logmag_max)) {
    return rule("decoder log-magnitude clamp is not ordered");
  }
  // One LM latent holds two decoder latents, as checked above, so a step produces 2 * c samples:
  // 3840 when c is 1920.
  if (config.output_delay > 2 * c) return rule("output_delay longer than one LM step");

  // Every size the engine derives from the configuration must fit 64 bits
  // with room to spare, so that no product wraps around into a small,
  // plausible-looking shape or allocation. The bound (2^40 elements per
  // matrix) is far beyond any model a weights file can hold.
  constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 40;
  const std::uint64_t d = lm.d_model, h = lm.head_dim, u = c / dec.hop;
  // Counts two values per frequency bin, the width of the decoder head's output: n_fft 1024 gives
  // 2 * 513 = 1026.
  const std::uint64_t bins = 2 * (dec.n_fft / 2 + 1);
  const struct {
    const char* what;
    std::uint64_t a, b;
  } products[] = {
      {"lm.d_model * 3", d, 3},
      {"lm.ff_mult * lm.d_model", lm.ff_mult, d},
      {"lm.head_dim * 3", h, 3},
      {"lm.vocab_size + 1", lm.vocab_size, 1},
      {"decoder.d_high * frames", dec.d_high, u},
      {"decoder.expand * decoder.d_low", dec.expand, dec.d_low},
      {"decoder.expand * decoder.d_high", dec.expand, dec.d_high},
      {"decoder.kernel * decoder.d_low", dec.kernel, dec.d_low},
      {"decoder.kernel * decoder.d_high", dec.kernel, dec.d_high},
      {"decoder.n_fft bins", bins, 1},
  };
  // This pass has to come before the matrix table, which multiplies the same factors without
  // overflow checks. The vocabulary entry is bounded on its own, so adding one to it later cannot
  // wrap.
  for (const auto& p : products) {
    std::uint64_t rows;
    if (!mul(p.a, p.b, rows) || rows >= kMaxElements)
      return rule("configuration size " + std::string(p.what) + " is too large");
  }
  const struct {
    const char* what;
    std::uint64_t out, in;
  } matrices[] = {
      {"lm qkv", 3 * d, d},
      {"lm feed-forward", lm.ff_mult * d, d},
      {"lm text embedding", lm.vocab_size + 1, d},
      {"head ada", 3 * h, h},
      {"head time embedding", h, lm.head_time_dim},
      {"head cond", h, d},
      {"head latent", h, lm.latent_dim},
      {"decoder up", dec.d_high * u, dec.d_low},
      {"decoder low block", dec.expand * dec.d_low, dec.d_low},
      {"decoder high block", dec.expand * dec.d_high, dec.d_high},
      {"decoder head", bins, dec.d_high},
      {"decoder input", dec.d_low, dec.latent_dim},
  };
  for (const auto& m : matrices) {
    std::uint64_t elements;
    // Both sides can be below the limit and still give a product beyond 64 bits, so the overflow
    // test is needed again here.
    if (!mul(m.out, m.in, elements) || elements >= kMaxElements) {
      return rule("configuration size of " + std::string(m.what) + " is too large");
    }
  }
  return {};
}

Result<ModelConfig> read_model_config(const SafetensorsFile& file) {
  ModelConfig config;
  auto lm_text = metadata_value(file, "lm_config");
  if (!lm_text) return std::move(lm_text).take_error();
  auto lm = parse_lm_config(*lm_text);
  if (!lm) return std::move(lm).take_error();
  config.lm = *lm;
  auto dec_text = metadata_value(file, "decoder_config");
  if (!dec_text) return std::move(dec_text).take_error();
  auto dec = parse_decoder_config(*dec_text);
  if (!dec) return std::move(dec).take_error();
  config.decoder = *dec;
  // Unlike the two records, this key and the next may be absent, and ModelConfig's own default
  // then stays. A value that is present but malformed is still an error.
  if (auto text = file.find_metadata("sample_rate")) {
    auto rate = parse_sample_rate(*text);
    if (!rate) return std::move(rate).take_error();
    config.sample_rate = *rate;
  }
  if (auto text = file.find_metadata("output_delay")) {
    auto delay = parse_output_delay(*text);
    if (!delay) return std::move(delay).take_error();
    config.output_delay = *delay;
  }
  // Runs after the optional values are in place, since the geometry rules combine the sample rate
  // and delay with the decoder record.
  if (auto r = validate_config(config); !r) return std::move(r).take_error();
  return config;
}

}  // namespace korvex
