/*
 * Builds NPY files in memory with the writer helpers and passes their bytes to read_npy_voice, so
 * nothing is read from disk. The first test compares the decoded width, frame count and floats
 * with the values that went in. The second runs a table of damaged or unusual files and compares
 * the exact error text, so rewording a message in the reader means changing its row here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korvex-tts/voice.h"
#include "model_writer.h"

namespace {

namespace w = korvex::writer;

// Folds success into the text "ok", so one table column can hold either outcome. An "ok" row shows
// that the file was accepted, not that its values were decoded correctly.
std::string voice_error_of(const w::Bytes& bytes) {
  auto r = korvex::read_npy_voice(bytes);
  return r ? std::string("ok") : r.error().display();
}

// Starts at -3 and rises by about 0.1 per step, crossing zero near index 30, so swapped or shifted
// elements and lost signs show up in a comparison.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.1f * static_cast<float>(i) - 3.0f;
  return v;
}

TEST(Voice, ShippedLayout) {
  const auto values = ramp(76 * 48);
  const auto file = w::npy(76, 48, values);
  ASSERT_EQ(file.size(), 14720u);  // 10 + 118-byte header + 14,592 payload bytes
  auto voice = korvex::read_npy_voice(file);
  ASSERT_TRUE(voice) << voice.error().display();
  EXPECT_EQ(voice->width, 48u);
  EXPECT_EQ(voice->frames(), 76u);
  EXPECT_EQ(voice->values, values);

  // A double holds any float exactly, so widening these to 64 bits and narrowing them back must
  // give equal values, with no tolerance needed.
  std::vector<float> wide(76 * 48);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<float>(std::sin(double(i)));
  auto f8 = korvex::read_npy_voice(w::npy(76, 48, wide, "<f8"));
  ASSERT_TRUE(f8);
  EXPECT_EQ(f8->values, wide);
  // Format versions 2 and 3 store the header length in four bytes where version 1 uses two, so the
  // payload starts at a different offset.
  for (int version : {2, 3}) {
    auto v = korvex::read_npy_voice(w::npy(76, 48, values, "<f4", version));
    ASSERT_TRUE(v) << version;
    EXPECT_EQ(v->values, values);
  }
  // 64-bit values beyond the f32 range become infinities.
  w::Bytes big =
      w::npy_raw("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 1)}", {0, 0, 0, 0, 0, 0, 0xF0, 0x7F - 0x10});
  // Read as little-endian, the payload is 0x6FF0000000000000. Its exponent field is 0x6FF = 1791,
  // and 1791 - 1023 gives 2^768, finite as a double but far above the float limit of just under
  // 2^128.
  auto inf = korvex::read_npy_voice(big);
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(inf->values[0]));
}

TEST(Voice, ErrorTable) {
  const w::Bytes payload6(6 * 4, 0);
  // The arguments are pasted in as raw text, so callers supply the quotes around descr themselves;
  // that lets a row try double quotes as well.
  auto header = [](std::string descr, std::string fortran, std::string shape) {
    return "{'descr': " + descr + ", 'fortran_order': " + fortran + ", 'shape': " + shape + ", }";
  };
  const auto good = [&](std::string shape) { return header("'<f4'", "False", shape); };
  w::Bytes v4 = w::npy(2, 3, ramp(6), "<f4", 2);
  // Byte 6 follows the six magic bytes and holds the major version.
  v4[6] = 4;
  // Eleven bytes, one short of the twelve that magic, version and a four-byte length take up.
  w::Bytes v2_short = {0x93, 'N', 'U', 'M', 'P', 'Y', 2, 0, 0, 0, 0};
  w::Bytes wrong_magic = w::npy(2, 3, ramp(6));
  wrong_magic[1] = 'X';
  const auto base = w::npy(76, 48, ramp(76 * 48));
  w::Bytes one_more = base, one_less = base;
  one_more.push_back(0);
  one_less.pop_back();
  // Shape errors are paired with an empty payload, which shows that the shape is judged before the
  // payload size. The overflow rows all reach 2^64: 2^32 x 2^32 elements, 2^62 x 4 bytes and 2^61
  // x 8 bytes. A shape of (0, 48) needs 0 bytes and gets them, so it passes the size comparison
  // and is refused later as an empty voice.
  const struct {
    w::Bytes file;
    std::string message;
  } cases[] = {
      {w::Bytes(9, 0x93), "format: npy: missing magic"},
      {wrong_magic, "format: npy: missing magic"},
      {v4, "format: npy: unsupported version 4"},
      {v2_short, "format: npy: truncated header"},
      {w::npy_raw(good("(2, 3)"), payload6).size() > 0 ? w::Bytes{0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, 200, 0, '{'}
                                                       : w::Bytes{},
       "format: npy: truncated header"},
      {w::npy_raw("{'descr': '<f4\xFF'}", {}), "format: npy: header not UTF-8"},
      {w::npy_raw("{'descr': '<f4\xFF'}", {}, 3), "format: npy: header not UTF-8"},
      {w::npy_raw("{'fortran_order': False, 'shape': (2, 3)}", payload6), "format: npy: no descr"},
      {w::npy_raw(header("'>f4'", "False", "(2, 3)"), payload6), "format: npy: dtype >f4 not supported (want <f4)"},
      {w::npy_raw(header("'<i4'", "False", "(2, 3)"), payload6), "format: npy: dtype <i4 not supported (want <f4)"},
      {w::npy_raw(header("\"f4\"", "False", "(2, 3)"), payload6), "ok"},
      {w::npy_raw(header("'=f4'", "False", "(2, 3)"), payload6), "ok"},
      {w::npy_raw(header("'<f4'", "True", "(2, 3)"), payload6), "format: npy: fortran_order must be False"},
      {w::npy_raw("{'descr': '<f4', 'shape': (2, 3)}", payload6), "format: npy: fortran_order must be False"},
      {w::npy_raw("{'descr': '<f4', 'fortran_order': False}", payload6), "format: npy: no shape"},
      {w::npy_raw(good("(76,)"), {}), "format: npy: expected a 2-D array, got shape [76]"},
      {w::npy_raw(good("()"), {}), "format: npy: expected a 2-D array, got shape []"},
      {w::npy_raw(good("(2, 3, 4)"), {}), "format: npy: expected a 2-D array, got shape [2, 3, 4]"},
      {w::npy_raw(good("(2, 3,)"), payload6), "ok"},
      {w::npy_raw(good("(+2, 3)"), payload6), "ok"},
      {w::npy_raw(good("(76, x)"), {}), "format: npy: shape not integers"},
      {w::npy_raw(good("(-1, 3)"), {}), "format: npy: shape not integers"},
      {w::npy_raw(good("(+, 3)"), {}), "format: npy: shape not integers"},
      {w::npy_raw(good("(18446744073709551616, 1)"), {}), "format: npy: shape not integers"},
      {w::npy_raw(good("(4294967296, 4294967296)"), {}), "format: npy: shape overflows"},
      // rows x columns fits, but not times the element size.
      {w::npy_raw(good("(4611686018427387904, 1)"), {}), "format: npy: shape overflows"},
      {w::npy_raw(header("'<f8'", "False", "(2305843009213693952, 1)"), {}), "format: npy: shape overflows"},
      {one_more, "format: npy: payload 14593 bytes, expected 14592 for shape [76, 48]"},
      {one_less, "format: npy: payload 14591 bytes, expected 14592 for shape [76, 48]"},
      {w::npy_raw(good("(0, 48)"), {}), "invalid argument: voice latents: 0 values is not a non-empty multiple of 48"},
      {w::npy_raw(good("(5, 0)"), {}), "invalid argument: voice latents: 0 values is not a non-empty multiple of 0"},
      // Values are cut at the first comma outside brackets; white space trimmed.
      {w::npy_raw("{'shape':\t(2,\n3) ,'fortran_order':  False\u3000, 'descr':'<f4'}", payload6), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(voice_error_of(c.file), c.message);
}

}  // namespace
