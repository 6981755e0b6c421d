// Window icon pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovrel::config {

// 8-bit RGBA, not premultiplied, rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Any PNG (grey, palette, RGB, with or without alpha, 1 to 16 bits) as RGBA;
// pixels without alpha become opaque. Nothing for data that is not a whole,
// valid PNG or is larger than 4096 x 4096.
std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace ovrel::config
