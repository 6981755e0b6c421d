/*
 * Builds small safetensors images in memory, hands them to the reader and checks either the exact
 * error text or the decoded tables. The image helpers either wrap a header string with a data
 * section or write a bare length prefix that need not match the bytes behind it. The tests follow
 * the order in which a header can go wrong: the length prefix, then the JSON syntax, then the
 * entries and their byte ranges, and last the files that must be accepted. Error texts carry
 * lines, columns and sizes, so a change of wording in the reader shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "korvex-tts/safetensors.h"
#include "model_writer.h"

namespace {

namespace w = korvex::writer;
using korvex::read_safetensors;

// Folds success and failure into one string, so that a table row can expect "ok" just as it
// expects a message. The messages compared here start with "safetensors: ", which keeps the two
// apart.
std::string error_of(const w::Bytes& bytes) {
  auto r = read_safetensors(bytes);
  return r ? std::string("ok") : r.error().message;
}

// The default of 12 zero bytes is exactly what an F16 tensor of shape [2, 3] needs: 6 elements of
// 2 bytes. Headers without a valid tensor fail before the data section matters.
w::Bytes header_only(std::string_view header, std::size_t data_bytes = 12) {
  return w::safetensors_raw(header, w::Bytes(data_bytes, 0));
}

// Writes n as the little-endian length prefix and fills the rest with spaces, whatever n claims.
// total must be at least 8, since the loop stores eight bytes unconditionally. For n = 100 the
// first byte is 0x64 and the next seven are 0.
w::Bytes with_length(std::uint64_t n, std::size_t total) {
  w::Bytes b(total, ' ');
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return b;
}

TEST(Safetensors, LayoutErrors) {
  EXPECT_EQ(error_of(w::Bytes(7, 0)), "safetensors: file shorter than 8 bytes");
  // These two lengths sit on either side of the wrap. UINT64_MAX - 7 plus the 8 prefix bytes is 0
  // in 64 bits, while UINT64_MAX - 8 plus 8 still fits and so has to be caught by the comparison
  // with the file size.
  EXPECT_EQ(error_of(with_length(UINT64_MAX - 7, 8)), "safetensors: header length overflow");
  EXPECT_EQ(error_of(with_length(UINT64_MAX - 8, 8)),
            "safetensors: header length 18446744073709551607 exceeds file size 8");
  EXPECT_EQ(error_of(with_length(100, 50)), "safetensors: header length 100 exceeds file size 50");
  // A length of 0 passes the size checks and leaves an empty header, so it is the JSON parser that
  // refuses it. The column is left out of the comparison.
  EXPECT_TRUE(
      error_of(with_length(0, 8)).starts_with("safetensors: header is not JSON: EOF while parsing a value at line 1"));
}

TEST(Safetensors, HeaderJsonErrors) {
  const struct {
    const char* header;
    const char* message;
  } cases[] = {
      {"[]", "safetensors: header is not JSON: invalid type: sequence, expected a map at line 1 column 1"},
      {"{} x", "safetensors: header is not JSON: trailing characters at line 1 column 4"},
      {"{\"a\":1,}", "safetensors: header is not JSON: trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "safetensors: header is not JSON: expected `:` at line 1 column 6"},
      {"{\"a\":\"\xff\"}", "safetensors: header is not JSON: invalid unicode code point at line 1 column 7"},
      {"{\n\"a\":tru}", "safetensors: header is not JSON: expected ident at line 2 column 8"},
      {"{\"w\":{\"dtype\":\"F16\",\"shape\":[2,3],\"data_offsets\":[0,12]}}", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(header_only(c.header)), c.message) << c.header;

  // 127 nested levels pass; 128 are refused.
  auto nested = [](int levels) {
    // The outer object is itself one level, hence levels - 1 brackets: nested(127) is one object
    // around 126 arrays.
    std::string inner(levels - 1, '[');
    inner += std::string(levels - 1, ']');
    return "{\"__x\":" + inner + "}";
  };
  // Nested arrays are no valid tensor entry, so this header may still be refused for another
  // reason; what counts is that the depth limit is not the reason.
  EXPECT_TRUE(error_of(header_only(nested(127))).find("recursion limit") == std::string::npos);
  EXPECT_TRUE(
      error_of(header_only(nested(128))).starts_with("safetensors: header is not JSON: recursion limit exceeded"));
}

TEST(Safetensors, EntryTable) {
  // Left open so that each row can add its own offsets. [0,10] has the wrong length, [4,16] has
  // the right length but ends past the 12 data bytes, and [12,0] runs backwards, where an unsigned
  // end - begin would wrap.
  const std::string w6 = "\"w\":{\"dtype\":\"F16\",\"shape\":[2,3],";
  const struct {
    std::string header;
    std::size_t data;
    std::string message;
  } cases[] = {
      {"{" + w6 + "\"data_offsets\":[0,12]}}", 12, "ok"},
      {"{\"w\":{\"dtype\":\"f16\",\"shape\":[2,3],\"data_offsets\":[0,12]}}", 12,
       "safetensors: tensor w has unsupported dtype f16"},
      {"{" + w6 + "\"data_offsets\":[0,10]}}", 12,
       "safetensors: tensor w: offsets [0, 10) inconsistent with shape [2, 3] (6 x 2 bytes, data section 12 bytes)"},
      {"{" + w6 + "\"data_offsets\":[4,16]}}", 12,
       "safetensors: tensor w: offsets [4, 16) inconsistent with shape [2, 3] (6 x 2 bytes, data section 12 bytes)"},
      {"{" + w6 + "\"data_offsets\":[12,0]}}", 12,
       "safetensors: tensor w: offsets [12, 0) inconsistent with shape [2, 3] (6 x 2 bytes, data section 12 bytes)"},
      // A shape whose element count wraps around to 0 must not match an empty range.
      {"{\"w\":{\"dtype\":\"F16\",\"shape\":[4294967296,4294967296],\"data_offsets\":[0,0]}}", 12,
       "safetensors: tensor w: offsets [0, 0) inconsistent with shape [4294967296, 4294967296] (element count "
       "overflows, data section 12 bytes)"},
      {"{\"w\":{\"dtype\":\"F32\",\"shape\":[4611686018427387904],\"data_offsets\":[0,0]}}", 12,
       "safetensors: tensor w: offsets [0, 0) inconsistent with shape [4611686018427387904] (element count "
       "overflows, data section 12 bytes)"},
      {"{\"w\":[\"F32\",[],[4,8]]}", 12, "ok"},
      {"{\"w\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[4,8],\"extra\":[1,{}]}}", 12, "ok"},
      {"{\"w\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[4,8,9]}}", 12,
       "safetensors: entry w: invalid length 3, expected an array of length 2 at line 1 column 47"},
      {"{\"w\":{\"dtype\":\"F32\",\"shape\":[-1],\"data_offsets\":[4,8]}}", 12,
       "safetensors: entry w: invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {"{\"w\":{\"dtype\":\"F32\",\"data_offsets\":[4,8]}}", 12,
       "safetensors: entry w: missing field `shape` at line 1 column 6"},
      {"{\"w\":{\"dtype\":\"F32\",\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[4,8]}}", 12,
       "safetensors: entry w: duplicate field `dtype` at line 1 column 29"},
      {"{\"w\":[\"F32\",[]]}", 12,
       "safetensors: entry w: invalid length 2, expected struct RawEntry with 3 elements at line 1 column 6"},
      {"{\"w\":{\"dtype\":\"F32\",\"shape\":[1.5],\"data_offsets\":[4,8]}}", 12,
       "safetensors: entry w: invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
      {"{\"w\":{\"dtype\":\"F32\",\"shape\":[1e2],\"data_offsets\":[4,8]}}", 12,
       "safetensors: entry w: invalid type: floating point `1e2`, expected u64 at line 1 column 30"},
      {"{\"__metadata__\":{\"a\":1}}", 0,
       "safetensors: __metadata__ must map strings: invalid type: integer `1`, expected a string at line 1 column 22"},
      {"{\"__metadata__\":[]}", 0,
       "safetensors: __metadata__ must map strings: invalid type: sequence, expected a map at line 1 column 17"},
  };
  // The second overflow row has a count that fits, 2^62, but at 4 bytes each it makes 2^64, which
  // wraps to 0. An empty shape means one element, so an F32 scalar fills [4,8]. Columns in entry
  // errors count from the start of the whole header: the missing `shape` is reported at column 6,
  // the entry's opening brace.
  for (const auto& c : cases) EXPECT_EQ(error_of(header_only(c.header, c.data)), c.message) << c.header;
}

TEST(Safetensors, ReadsTensorsAndMetadata) {
  // Padding with spaces, bytes after the last tensor, duplicate names (the
  // later wins) and entries in any order are all accepted.
  const std::string header =
      "{\"__metadata__\":{\"format\":\"korvex-tts/1\",\"k\":\"a\",\"k\":\"b\"},"
      "\"b\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[4,8]},"
      "\"a\":{\"dtype\":\"F16\",\"shape\":[2],\"data_offsets\":[0,4]},"
      "\"a\":{\"dtype\":\"F16\",\"shape\":[1],\"data_offsets\":[0,2]}}      ";
  // Tensor b covers bytes 4 to 7, which are 1.0f in little-endian order. The two 9s belong to no
  // tensor.
  w::Bytes data{1, 2, 3, 4, 0, 0, 0x80, 0x3F, 9, 9};
  auto file = read_safetensors(w::safetensors_raw(header, data));
  ASSERT_TRUE(file) << file.error().message;
  // The padding spaces count as header, so the data begins after them. Entry offsets are relative
  // to this point.
  EXPECT_EQ(file->data_start, 8 + header.size());
  ASSERT_EQ(file->tensors.size(), 2u);
  const auto& a = file->tensors.at("a");
  // Shape [1] belongs to the second "a"; the first had [2].
  EXPECT_EQ(a.shape, std::vector<std::uint64_t>{1});
  EXPECT_EQ(a.dtype, korvex::TensorDtype::F16);
  const auto& b = file->tensors.at("b");
  const auto bytes = file->tensor_bytes(b);
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes[3], 0x3F);
  EXPECT_EQ(*korvex::metadata_value(*file, "k"), "b");
  EXPECT_EQ(*korvex::metadata_value(*file, "format"), "korvex-tts/1");

  // A file with no tensors and no metadata is valid to the reader; a missing key becomes an error
  // when it is looked up.
  auto empty = read_safetensors(w::safetensors_raw("{}", {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tensors.empty());
  EXPECT_TRUE(empty->metadata.empty());
  auto missing = korvex::metadata_value(*empty, "format");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "format: metadata key format missing");
}

TEST(Safetensors, WriterRoundTrip) {
  auto file = read_safetensors(w::safetensors(
      {{"x", "F32", {2, 2}, w::f32_bytes({1, 2, 3, 4})}, {"y", "F16", {3}, w::f16_bytes({1, 2, 3})}}, {{"m", "v"}}));
  ASSERT_TRUE(file) << file.error().message;
  // Compares the length, 3 halves of 2 bytes, and not the position, so the writer may lay out the
  // tensors in either order.
  EXPECT_EQ(file->tensors.at("y").end - file->tensors.at("y").begin, 6u);
  EXPECT_EQ(korvex::shape_text(file->tensors.at("x").shape), "[2, 2]");
}

}  // namespace

namespace {

TEST(ReadFile, ErrorsAreIo) {
  auto missing = korvex::read_file_bytes("/nonexistent/weights.safetensors");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "io: No such file or directory");
  // On Linux a directory can be opened for reading and it is the read that fails, so a successful
  // open must not be taken as enough.
  auto folder = korvex::read_file_bytes("/tmp");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "io: Is a directory");
}

}  // namespace
