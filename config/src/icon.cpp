#include "config/icon.h"

#include <png.h>

#include <cstring>

namespace ovrel::config {
namespace {

constexpr std::uint32_t max_side = 4096;

}  // namespace

std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > max_side || image.height > max_side) {
    png_image_free(&image);
    return std::nullopt;
  }
  // libpng expands grey, palette, transparency and 16-bit samples to 8-bit
  // RGBA and makes pixels without alpha opaque. 16-bit samples without
  // gamma information are sRGB like 8-bit ones (as image editors write
  // them), not linear light.
  image.format = PNG_FORMAT_RGBA;
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace ovrel::config
