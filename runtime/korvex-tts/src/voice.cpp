/*
 * Decodes a NumPy .npy array held in memory into a run of floats in row order, plus the width of
 * one row. The preamble gives the header's length, the header text gives element type, storage
 * order and shape, and these together fix how many payload bytes must follow. Each size is checked
 * before the bytes it describes are read, so the order of steps in read_npy_voice matters. Input
 * that does not fit ends in an error result, not in a partial voice.
 */
#include "korvex-tts/voice.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "korvex-tts/safetensors.h"
#include "text.h"

namespace korvex {
namespace {

EngineError npy_error(const std::string& message) { return EngineError::format("npy: " + message); }

// The value of 'key': in the header dictionary, up to the first comma or
// closing brace outside parentheses and brackets, trimmed.
std::optional<std::string_view> header_value(std::string_view header, std::string_view key) {
  // The quotes and colon belong to the needle, so a key matches only in single quotes with the
  // colon directly after it.
  const std::string needle = "'" + std::string(key) + "':";
  const std::size_t at = header.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  // In {'shape': (125, 32), } the comma after 125 is met at depth 1 and passed over; the one after
  // the parenthesis ends the value, which gives (125, 32).
  int depth = 0;
  std::size_t end = start;
  for (; end < header.size(); ++end) {
    const char c = header[end];
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if ((c == ',' || c == '}') && depth <= 0) {
      break;
    }
  }
  return text::trim_white_space(header.substr(start, end - start));
}

// Shifting byte by byte makes alignment irrelevant. The caller must have checked that at + width
// lies inside the span, and width may be at most 8.
std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(bytes[at + i]) << (8 * i);
  return v;
}

}  // namespace

Result<VoiceLatents> read_npy_voice(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  // Ten bytes cover the magic, two version bytes and the two-byte length of version 1, so that
  // length can be read without another check.
  if (bytes.size() < 10 || std::memcmp(bytes.data(), kMagic, 6) != 0) return npy_error("missing magic");
  const unsigned major = bytes[6];
  std::uint64_t header_len, header_start;
  if (major == 1) {
    header_len = read_le(bytes, 8, 2);
    header_start = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) return npy_error("truncated header");
    header_len = read_le(bytes, 8, 4);
    header_start = 12;
  } else {
    return npy_error("unsupported version " + std::to_string(major));
  }
  // header_len comes from at most four bytes, so this 64-bit sum cannot wrap, and the payload
  // subtraction further down cannot go below zero.
  if (bytes.size() < header_start + header_len) return npy_error("truncated header");
  const std::string_view header(reinterpret_cast<const char*>(bytes.data()) + header_start, header_len);
  if (!text::is_valid_utf8(header)) return npy_error("header not UTF-8");

  const auto descr = header_value(header, "descr");
  if (!descr) return npy_error("no descr");
  std::string_view dtype = *descr;
  while (!dtype.empty() && (dtype.front() == '\'' || dtype.front() == '"')) dtype.remove_prefix(1);
  while (!dtype.empty() && (dtype.back() == '\'' || dtype.back() == '"')) dtype.remove_suffix(1);
  std::uint64_t element_size;
  // A type with no order mark, or with =, is read as little-endian too; a big-endian >f4 is
  // refused.
  if (dtype == "f4" || dtype == "<f4" || dtype == "=f4") {
    element_size = 4;
  } else if (dtype == "f8" || dtype == "<f8" || dtype == "=f8") {
    element_size = 8;
  } else {
    return npy_error("dtype " + std::string(dtype) + " not supported (want <f4)");
  }

  const auto fortran = header_value(header, "fortran_order");
  // Values are copied in file order, so a column-major array would come out transposed. A missing
  // key is refused as well.
  if (!fortran || *fortran != "False") return npy_error("fortran_order must be False");

  const auto shape_value = header_value(header, "shape");
  if (!shape_value) return npy_error("no shape");
  std::string_view dims = *shape_value;
  while (!dims.empty() && dims.front() == '(') dims.remove_prefix(1);
  while (!dims.empty() && dims.back() == ')') dims.remove_suffix(1);
  std::vector<std::uint64_t> shape;
  while (true) {
    const std::size_t comma = dims.find(',');
    std::string_view part = text::trim_white_space(dims.substr(0, comma));
    // Skipping empty parts lets a tuple's trailing comma through: (32,) yields one dimension and
    // then fails the 2-D check.
    if (!part.empty()) {
      if (part.front() == '+') part.remove_prefix(1);
      if (part.empty()) return npy_error("shape not integers");
      std::uint64_t v = 0;
      for (char c : part) {
        if (c < '0' || c > '9' || __builtin_mul_overflow(v, 10u, &v) ||
            __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
          return npy_error("shape not integers");
        }
      }
      shape.push_back(v);
    }
    if (comma == std::string_view::npos) break;
    dims.remove_prefix(comma + 1);
  }
  if (shape.size() != 2) return npy_error("expected a 2-D array, got shape " + shape_text(shape));
  const std::uint64_t rows = shape[0], columns = shape[1];
  std::uint64_t count, expected;
  // Both products are checked: a wrapped size could match a short payload.
  if (__builtin_mul_overflow(rows, columns, &count) || __builtin_mul_overflow(count, element_size, &expected)) {
    return EngineError::format("npy: shape overflows");
  }
  // A version 1 file with a 118-byte header has its payload at byte 128; shape (125, 32) of <f4
  // then needs exactly 16000 bytes.
  const std::uint64_t payload = bytes.size() - header_start - header_len;
  if (payload != expected) {
    return npy_error("payload " + std::to_string(payload) + " bytes, expected " + std::to_string(expected) + " for shape " +
                shape_text(shape));
  }
  const std::uint8_t* data = bytes.data() + header_start + header_len;
  VoiceLatents voice;
  // Payload and expected size agree by now, so count is bounded by the bytes supplied and a false
  // shape cannot force a huge allocation.
  voice.values.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (element_size == 4) {
      voice.values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(read_le({data, expected}, i * 4, 4)));
    } else {
      voice.values[i] = static_cast<float>(std::bit_cast<double>(read_le({data, expected}, i * 8, 8)));
    }
  }
  // Shape (0, 32) with no payload passes the size check and is stopped here, so a returned voice
  // has at least one row.
  if (count == 0 || columns == 0 || count % columns != 0) {
    return EngineError::invalid("voice latents: " + std::to_string(count) + " values is not a non-empty multiple of " +
                                std::to_string(columns));
  }
  voice.width = columns;
  return voice;
}

}  // namespace korvex
