/*
 * Serializes tensors, tokenizer pieces and voice arrays into byte vectors in memory. Multi-byte
 * numbers are split by shifts, lowest byte first, so the output does not depend on the host's byte
 * order. safetensors and npy build a padded header and pass it to their raw counterparts, which
 * add the length prefix and join header and data. The tokenizer is built from the inside out: a
 * nested message is completed in its own Proto, then copied into its parent. Shapes are not
 * checked against the data, so callers must keep them consistent.
 */
#include "model_writer.h"

#include <bit>
#include <cstdio>

#include "korvex-ops/ops.h"

namespace korvex::writer {

Bytes f32_bytes(const std::vector<float>& values) {
  Bytes out;
  out.reserve(values.size() * 4);
  for (float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

Bytes f16_bytes(const std::vector<float>& values) {
  Bytes out;
  out.reserve(values.size() * 2);
  for (float v : values) {
    // 1.0f becomes 0x3C00 and is stored as 00 3C.
    const std::uint16_t h = ops::f32_to_f16(v);
    out.push_back(static_cast<std::uint8_t>(h));
    out.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return out;
}

namespace {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // The cast below matters where char is signed: a UTF-8 byte such as 0xE2 would be negative,
      // compare below 0x20 and be escaped by mistake.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

Bytes safetensors_raw(std::string_view header, const Bytes& data) {
  Bytes out;
  const std::uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes safetensors(const std::vector<Tensor>& tensors, const std::map<std::string, std::string>& metadata) {
  std::string header = "{";
  bool first = true;
  if (!metadata.empty()) {
    header += "\"__metadata__\":{";
    for (const auto& [k, v] : metadata) {
      if (!first) header += ",";
      first = false;
      header += json_string(k) + ":" + json_string(v);
    }
    header += "}";
  }
  Bytes data;
  for (const auto& t : tensors) {
    // Anything longer than the opening brace means an entry came before, be it the metadata or a
    // tensor.
    if (header.size() > 1) header += ",";
    header += json_string(t.name) + ":{\"dtype\":" + json_string(t.dtype) + ",\"shape\":[";
    for (std::size_t i = 0; i < t.shape.size(); ++i) header += (i ? "," : "") + std::to_string(t.shape[i]);
    // Offsets count from the start of the data section, with the end exclusive: tensors of 16 and
    // 8 bytes get [0,16] and [16,24].
    header +=
        "],\"data_offsets\":[" + std::to_string(data.size()) + "," + std::to_string(data.size() + t.data.size()) + "]}";
    data.insert(data.end(), t.data.begin(), t.data.end());
  }
  // The padding goes after the closing brace, where JSON allows spaces. As the length prefix is 8
  // bytes, the data then starts at a multiple of 8 in the file.
  header += "}";
  while (header.size() % 8 != 0) header += ' ';
  return safetensors_raw(header, data);
}

// Writes seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
// 02, and 0 is a single 00.
void Proto::put_varint(std::uint64_t v) {
  while (v >= 0x80) {
    data_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  data_.push_back(static_cast<std::uint8_t>(v));
}

Proto& Proto::varint(std::uint64_t field, std::uint64_t value) {
  // The low three bits of a tag hold the wire type: 0 for varint, 1 for 64-bit, 2 for
  // length-prefixed and 5 for 32-bit. Field 35 as a varint has tag 280, bytes 98 02.
  put_varint(field << 3 | 0);
  put_varint(value);
  return *this;
}

Proto& Proto::fixed32(std::uint64_t field, std::uint32_t value) {
  put_varint(field << 3 | 5);
  for (int i = 0; i < 4; ++i) data_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return *this;
}

Proto& Proto::fixed64(std::uint64_t field, std::uint64_t value) {
  put_varint(field << 3 | 1);
  for (int i = 0; i < 8; ++i) data_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return *this;
}

Proto& Proto::bytes(std::uint64_t field, std::string_view d) {
  put_varint(field << 3 | 2);
  put_varint(d.size());
  data_.insert(data_.end(), d.begin(), d.end());
  return *this;
}

// Copies the inner message as it is now, so it must be complete; later additions to it do not
// reach this one.
Proto& Proto::message(std::uint64_t field, const Proto& inner) { return bytes(field, inner.text()); }

// Adds no tag or length, so the caller supplies the encoding.
Proto& Proto::raw(const Bytes& d) {
  data_.insert(data_.end(), d.begin(), d.end());
  return *this;
}

std::vector<Piece> byte_pieces() {
  std::vector<Piece> out;
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    out.push_back({name, 0.0f, 6});
  }
  return out;
}

Bytes tokenizer_model(const TokenizerRecipe& recipe) {
  Proto model;
  for (const auto& p : recipe.pieces) {
    Proto piece;
    piece.bytes(1, p.text)
        .fixed32(2, std::bit_cast<std::uint32_t>(p.score))
        .varint(3, static_cast<std::uint64_t>(p.type));
    model.message(1, piece);
  }
  Proto trainer;
  trainer.varint(3, 1);
  if (recipe.byte_fallback) trainer.varint(35, 1);
  model.message(2, trainer);
  Proto normalizer;
  normalizer.bytes(1, "identity");
  // Negative means the field is left out, which a reader can tell apart from an explicit 0.
  if (recipe.add_dummy_prefix >= 0) normalizer.varint(3, static_cast<std::uint64_t>(recipe.add_dummy_prefix));
  if (recipe.remove_extra_whitespaces >= 0)
    normalizer.varint(4, static_cast<std::uint64_t>(recipe.remove_extra_whitespaces));
  if (recipe.escape_whitespaces >= 0) normalizer.varint(5, static_cast<std::uint64_t>(recipe.escape_whitespaces));
  model.message(3, normalizer);
  return model.data();
}

Bytes npy_raw(std::string_view header, const Bytes& payload, int version) {
  Bytes out = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<std::uint8_t>(version), 0};
  const std::uint64_t n = header.size();
  // Version 1 stores the header length in 2 bytes, later versions in 4; npy's prefix of 10 or 12
  // bytes depends on this.
  const int width = version == 1 ? 2 : 4;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes npy(std::uint64_t rows, std::uint64_t columns, const std::vector<float>& values, std::string_view descr,
          int version) {
  std::string header = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (" +
                       std::to_string(rows) + ", " + std::to_string(columns) + "), }";
  // Pad with spaces and a newline so the payload starts on a 64-byte boundary.
  const std::size_t prefix = version == 1 ? 10 : 12;
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  Bytes payload;
  // The values are widened to double to match the declared type; any other descr gets 4-byte
  // floats.
  if (descr.find("f8") != std::string_view::npos) {
    for (float v : values) {
      const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(v));
      for (int i = 0; i < 8; ++i) payload.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
  } else {
    payload = f32_bytes(values);
  }
  return npy_raw(header, payload, version);
}

}  // namespace korvex::writer
