/*
 * Makes small PNG images in memory with libpng and checks that decode_png_rgba turns them into
 * 8-bit RGBA pixels. encode writes a PngRecipe out as it stands, so a test can pick colour type,
 * bit depth and palette and state the expected pixels by hand. The data from window_icon_png() is
 * used twice: cut in half, where it must be refused, and whole, where size and alpha are checked.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "config/icon.h"
#include "config/settings.h"

namespace ovrel::config {
namespace {

struct PngRecipe {
  std::uint32_t width;
  std::uint32_t height;
  int color_type;
  int bit_depth;
  std::vector<std::uint8_t> rows;  // packed rows as the format stores them
  std::vector<png_color> palette = {};
  // May be shorter than the palette: PNG treats colours without an alpha entry as opaque.
  std::vector<std::uint8_t> palette_alpha = {};
};

// Writes a PNG exactly as specified (no gamma or colour chunks).
std::vector<std::uint8_t> encode(const PngRecipe& recipe) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so it has to be set before the write
  // calls below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        // The callback captures nothing, as libpng takes a plain function pointer; the output
        // vector reaches it through the I/O pointer. Data arrives in pieces, hence the append.
        auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bit_depth, recipe.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and alpha must be set before png_write_info, which writes the chunks that precede the
  // pixel rows.
  if (!recipe.palette.empty()) {
    png_set_PLTE(png, info, recipe.palette.data(), static_cast<int>(recipe.palette.size()));
  }
  if (!recipe.palette_alpha.empty()) {
    png_set_tRNS(png, info, recipe.palette_alpha.data(), static_cast<int>(recipe.palette_alpha.size()), nullptr);
  }
  png_write_info(png, info);
  // Bytes in a packed row, not pixels: the two-row RGB case has 6 / 2 = 3, and two 1-bit pixels
  // share a single byte. The height must not be zero.
  const std::size_t stride = recipe.rows.size() / recipe.height;
  for (std::uint32_t y = 0; y < recipe.height; ++y) png_write_row(png, recipe.rows.data() + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(WindowIcon, EveryPngLayoutBecomesStraightRgbaRowsTopToBottom) {
  struct Case {
    const char* name;
    PngRecipe recipe;
    std::vector<std::uint8_t> rgba;
  };
  // Samples narrower than a byte are packed from the high bits down. In the palette case 00 01
  // 0000 reads as index 0, then index 1: red with alpha 128, then green with 255. A 1-bit sample
  // is stretched to 0 or 255, and the 16-bit sample 0x8080 becomes 128.
  const Case cases[] = {
      {"RGBA", {2, 1, PNG_COLOR_TYPE_RGBA, 8, {10, 20, 30, 40, 50, 60, 70, 0}}, {10, 20, 30, 40, 50, 60, 70, 0}},
      {"RGB, no alpha: opaque", {1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}}, {1, 2, 3, 255}},
      {"grey", {1, 1, PNG_COLOR_TYPE_GRAY, 8, {77}}, {77, 77, 77, 255}},
      {"grey and alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 9}}, {77, 77, 77, 9}},
      {"1-bit grey", {2, 1, PNG_COLOR_TYPE_GRAY, 1, {0b1000'0000}}, {255, 255, 255, 255, 0, 0, 0, 255}},
      {"2-bit palette with transparency",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b00'01'0000}, {{255, 0, 0}, {0, 255, 0}}, {128}},
       {255, 0, 0, 128, 0, 255, 0, 255}},
      {"16-bit RGBA", {1, 1, PNG_COLOR_TYPE_RGBA, 16, {0xFF, 0xFF, 0, 0, 0x80, 0x80, 0xFF, 0xFF}}, {255, 0, 128, 255}},
      {"two rows", {1, 2, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 0, 255}}, {255, 0, 0, 255, 0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    const auto image = decode_png_rgba(encode(c.recipe));
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, c.recipe.width) << c.name;
    EXPECT_EQ(image->height, c.recipe.height) << c.name;
    EXPECT_EQ(image->pixels, c.rgba) << c.name;
  }
}

TEST(WindowIcon, DataThatIsNotAWholePngGivesNoIcon) {
  const auto whole = std::vector<std::uint8_t>(window_icon_png().begin(), window_icon_png().end());
  // The half file still begins with a PNG signature, so a decoder that checked only the start
  // would accept it.
  const std::vector<std::uint8_t> cases[] = {
      {},
      {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
      std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2),
      encode({4097, 1, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(4097, 0)}),  // beyond the size limit
  };
  for (const auto& data : cases) EXPECT_FALSE(decode_png_rgba(data)) << data.size() << " bytes";
}

TEST(WindowIcon, TheEmbeddedIconIsASquareLogoWithTransparentCorners) {
  const auto icon = decode_png_rgba(window_icon_png());
  ASSERT_TRUE(icon);
  const std::uint32_t side = icon->width;
  EXPECT_GE(side, 32u);
  EXPECT_EQ(icon->height, side);
  // Four bytes a pixel and no padding between rows. This has to hold before the pixels are indexed
  // below, so it stops the test.
  ASSERT_EQ(icon->pixels.size(), std::size_t{side} * side * 4);
  EXPECT_EQ(icon->pixels[3], 0);                                                    // top-left corner
  // For a side of 32 the centre is pixel 16 * 32 + 16 = 528, and its alpha is byte 528 * 4 + 3 =
  // 2115.
  EXPECT_EQ(icon->pixels[(std::size_t{side} / 2 * side + side / 2) * 4 + 3], 255);  // centre
}

}  // namespace
}  // namespace ovrel::config
