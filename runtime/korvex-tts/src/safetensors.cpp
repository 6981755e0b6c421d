/*
 * Reads a safetensors file into a table of checked tensor ranges over bytes it shares rather than
 * copies. The bytes come from a vector or a memory mapping, both behind FileBytes. The parser
 * reads the length prefix, then the JSON header, and accepts a tensor only if its range lies in
 * the data section and matches its shape and dtype. Later lookups rely on those checks and do none
 * of their own. The first problem found ends the parse with an error.
 */
#include "korvex-tts/safetensors.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json.h"
#include "try.h"

namespace korvex {
namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

EngineError fail(std::string text) { return EngineError::format("safetensors: " + std::move(text)); }

// Decoding of one header member into a RawEntry: each failure is a message
// of the JSON reader's kind, with the position of the offending value.
class EntryDecoder {
 public:
  // Borrows the header text to turn offsets into positions, so the text must outlive the decoder.
  explicit EntryDecoder(std::string_view header) : header_(header) {}

  std::string at(const json::Value& v) const { return " at " + json::position(header_, v.offset); }

  bool u64(const json::Value& v, std::uint64_t& out, std::string& error) const {
    if (v.type == json::Type::Unsigned) {
      out = v.unsigned_value;
      return true;
    }
    // A negative number has the right type but a value out of range, hence the different message.
    if (v.type == json::Type::Negative) {
      error = "invalid value: " + json::describe(v) + ", expected u64" + at(v);
    } else {
      error = "invalid type: " + json::describe(v) + ", expected u64" + at(v);
    }
    return false;
  }

  bool shape(const json::Value& v, std::vector<std::uint64_t>& out, std::string& error) const {
    if (v.type != json::Type::Array) {
      error = "invalid type: " + json::describe(v) + ", expected a sequence" + at(v);
      return false;
    }
    // Cleared first so that the result holds this array's dimensions alone. An empty array is
    // valid and describes a scalar.
    out.clear();
    for (const auto& item : v.items) {
      std::uint64_t d;
      if (!u64(item, d, error)) return false;
      out.push_back(d);
    }
    return true;
  }

  bool offsets(const json::Value& v, std::uint64_t& begin, std::uint64_t& end, std::string& error) const {
    if (v.type != json::Type::Array) {
      error = "invalid type: " + json::describe(v) + ", expected an array of length 2" + at(v);
      return false;
    }
    if (v.items.size() != 2) {
      error = "invalid length " + num(v.items.size()) + ", expected an array of length 2" + at(v);
      return false;
    }
    // Stops at the first bad offset, so the error names that one. Order and bounds are checked
    // later, once the data section's size is at hand.
    return u64(v.items[0], begin, error) && u64(v.items[1], end, error);
  }

  bool dtype(const json::Value& v, std::string& out, std::string& error) const {
    if (v.type != json::Type::String) {
      error = "invalid type: " + json::describe(v) + ", expected a string" + at(v);
      return false;
    }
    out = v.text;
    return true;
  }

  // Accepts an entry as an object or as an array in fixed order: ["F32", [2, 3], [0, 24]] means
  // the same as an object with dtype, shape and data_offsets. On failure, out may be partly
  // filled.
  bool entry(const json::Value& v, std::string& dtype_text, TensorEntry& out, std::string& error) const {
    if (v.type == json::Type::Array) {
      if (v.items.size() != 3) {
        error = "invalid length " + num(v.items.size()) + ", expected struct RawEntry with 3 elements" + at(v);
        return false;
      }
      return dtype(v.items[0], dtype_text, error) && shape(v.items[1], out.shape, error) &&
             offsets(v.items[2], out.begin, out.end, error);
    }
    if (v.type != json::Type::Object) {
      error = "invalid type: " + json::describe(v) + ", expected struct RawEntry" + at(v);
      return false;
    }
    bool have_dtype = false, have_shape = false, have_offsets = false;
    for (const auto& [name, value] : v.members) {
      // Points at the flag of the field being read, or is null for a name not used here. The flag
      // catches a repeated field, which is an error inside an entry, whereas a repeated tensor
      // name is not.
      bool* seen = name == "dtype"          ? &have_dtype
                   : name == "shape"        ? &have_shape
                   : name == "data_offsets" ? &have_offsets
                                            : nullptr;
      if (!seen) continue;  // other members are ignored
      if (*seen) {
        error = "duplicate field `" + name + "`" + at(value);
        return false;
      }
      *seen = true;
      const bool ok = name == "dtype"   ? dtype(value, dtype_text, error)
                      : name == "shape" ? shape(value, out.shape, error)
                                        : offsets(value, out.begin, out.end, error);
      if (!ok) return false;
    }
    // If several fields are missing, only the first in this order is reported.
    const char* missing = !have_dtype ? "dtype" : !have_shape ? "shape" : !have_offsets ? "data_offsets" : nullptr;
    if (missing) {
      error = std::string("missing field `") + missing + "`" + at(v);
      return false;
    }
    return true;
  }

 private:
  std::string_view header_;
};

}  // namespace

// Gives "[2, 3]" for a matrix and "[]" for a scalar.
std::string shape_text(std::span<const std::uint64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += num(shape[i]);
  }
  return out + "]";
}

// The view points into the file's own metadata, so it must not be used after the file is gone.
std::optional<std::string_view> SafetensorsFile::find_metadata(std::string_view key) const {
  const auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Entry offsets count from the data section, not from the start of the file. With a 100-byte
// header data_start is 108, so the entry [16, 48) covers file bytes 124 to 155. Nothing is checked
// here: the entry must come from this file's table. The span is valid while the storage lives.
std::span<const std::uint8_t> SafetensorsFile::tensor_bytes(const TensorEntry& entry) const {
  return bytes.subspan(data_start + entry.begin, entry.end - entry.begin);
}

// For keys the caller cannot do without: an absent key is an error, while a key with an empty
// value counts as present.
Result<std::string_view> metadata_value(const SafetensorsFile& file, std::string_view key) {
  if (auto v = file.find_metadata(key)) return *v;
  return EngineError::format("metadata key " + std::string(key) + " missing");
}

Result<SafetensorsFile> read_safetensors(std::vector<std::uint8_t> bytes) {
  return read_safetensors(bytes_in_memory(std::move(bytes)));
}

// The storage must not be null. It is shared with the returned file, so the tensor bytes are never
// copied.
Result<SafetensorsFile> read_safetensors(std::shared_ptr<const FileBytes> storage) {
  const std::span<const std::uint8_t> bytes = storage->bytes();
  if (bytes.size() < 8) return fail("file shorter than 8 bytes");
  std::uint64_t n = 0;
  // The length is little-endian, so the loop starts from the highest byte: 10 01 00 00 00 00 00 00
  // (hex) gives 0x110, or 272.
  for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[i];
  // Without this, n + 8 could wrap: n = 2^64 - 1 would give 7 and pass the size test below.
  if (n > UINT64_MAX - 8) return fail("header length overflow");
  if (bytes.size() < n + 8) {
    return fail("header length " + num(n) + " exceeds file size " + num(bytes.size()));
  }
  // Cannot wrap, because the file was just found to hold at least n + 8 bytes.
  const std::uint64_t data_len = bytes.size() - 8 - n;
  const std::string_view header(reinterpret_cast<const char*>(bytes.data()) + 8, n);

  auto parsed = json::parse(header);
  if (!parsed) return fail("header is not JSON: " + parsed.error().message);
  const json::Value& root = *parsed;
  if (root.type != json::Type::Object) {
    return fail("header is not JSON: invalid type: " + json::describe(root) + ", expected a map at " +
                json::position(header, root.offset));
  }

  SafetensorsFile file;
  file.data_start = 8 + n;
  const EntryDecoder decoder(header);
  // Later members replace earlier ones of the same name.
  std::unordered_map<std::string_view, const json::Value*> members;
  members.reserve(root.members.size());
  // Only the last member of each name is decoded, so a replaced one is never checked. The pointers
  // lead into the parsed tree, which outlives this map.
  for (const auto& [name, value] : root.members) members[name] = &value;
  file.tensors.reserve(members.size());

  // The map has no fixed order, so with several bad entries, which one gets reported may vary.
  for (const auto& [name, value_ptr] : members) {
    const json::Value& value = *value_ptr;
    if (name == "__metadata__") {
      if (value.type != json::Type::Object) {
        return fail("__metadata__ must map strings: invalid type: " + json::describe(value) + ", expected a map" +
                    decoder.at(value));
      }
      for (const auto& [key, text] : value.members) {
        if (text.type != json::Type::String) {
          return fail("__metadata__ must map strings: invalid type: " + json::describe(text) + ", expected a string" +
                      decoder.at(text));
        }
        file.metadata[key] = text.text;
      }
      continue;
    }
    std::string dtype_text, error;
    TensorEntry entry;
    if (!decoder.entry(value, dtype_text, entry, error)) {
      return fail("entry " + std::string(name) + ": " + error);
    }
    std::uint64_t element_size;
    if (dtype_text == "F32") {
      entry.dtype = TensorDtype::F32;
      element_size = 4;
    } else if (dtype_text == "F16") {
      entry.dtype = TensorDtype::F16;
      element_size = 2;
    } else {
      // Refused even if nobody would ask for this tensor, since its byte size cannot be worked
      // out.
      return fail("tensor " + std::string(name) + " has unsupported dtype " + dtype_text);
    }
    // The element count and byte size are checked for overflow: a shape
    // whose product wraps around could otherwise match a short range.
    std::uint64_t count = 1;
    bool overflow = false;
    // The flag is sticky, so a wrapped product is caught even if later steps fit. A scalar has no
    // dimensions and keeps a count of 1.
    for (std::uint64_t d : entry.shape) overflow |= __builtin_mul_overflow(count, d, &count);
    std::uint64_t byte_size = 0;
    overflow |= __builtin_mul_overflow(count, element_size, &byte_size);
    const std::string prefix = "tensor " + std::string(name) + ": offsets [" + num(entry.begin) + ", " +
                               num(entry.end) + ") inconsistent with shape " + shape_text(entry.shape);
    if (overflow) {
      return fail(prefix + " (element count overflows, data section " + num(data_len) + " bytes)");
    }
    // The begin > end test comes first so that the subtraction cannot wrap. An F16 tensor of shape
    // [2, 3] needs 6 x 2 = 12 bytes, so [100, 112) fits if the data section has at least 112
    // bytes.
    if (entry.begin > entry.end || entry.end > data_len || entry.end - entry.begin != byte_size) {
      return fail(prefix + " (" + num(count) + " x " + num(element_size) + " bytes, data section " + num(data_len) +
                  " bytes)");
    }
    file.tensors.insert_or_assign(std::string(name), std::move(entry));
  }
  // This span points into the storage. Moving the shared pointer on the next line does not move
  // the bytes, and holding it keeps them alive.
  file.bytes = bytes;
  file.storage = std::move(storage);
  return file;
}

namespace {

class OwnedBytes final : public FileBytes {
 public:
  explicit OwnedBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Takes over a mapping and unmaps it once the last holder lets go. Copying is barred because two
// copies would unmap the same range twice.
class MappedBytes final : public FileBytes {
 public:
  MappedBytes(void* address, std::size_t size) : address_(address), size_(size) {}
  ~MappedBytes() override { munmap(address_, size_); }
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  std::span<const std::uint8_t> bytes() const override { return {static_cast<const std::uint8_t*>(address_), size_}; }

 private:
  void* address_;
  std::size_t size_;
};

}  // namespace

// The vector is moved in, so its contents are not copied.
std::shared_ptr<const FileBytes> bytes_in_memory(std::vector<std::uint8_t> bytes) {
  return std::make_shared<OwnedBytes>(std::move(bytes));
}

Result<std::shared_ptr<const FileBytes>> map_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return EngineError::io_errno(errno);
  // Closes the descriptor on every return below. A mapping stays valid after its descriptor is
  // closed.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) return EngineError::io_errno(errno);
  // Opening a directory read-only succeeds, so it has to be refused explicitly.
  if (S_ISDIR(info.st_mode)) return EngineError::io_errno(EISDIR);
  // Only a regular file has a size to map; anything else is read.
  if (!S_ISREG(info.st_mode) || info.st_size == 0) {
    // A mapping of length zero is an error, so empty files come this way too. The path is opened
    // again by the reader.
    KORVEX_TRY(bytes, read_file_bytes(path));
    return bytes_in_memory(std::move(bytes));
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // Private and populated: the pages are read now, and the engine never
  // writes to them.
  void* address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  // mmap reports failure with MAP_FAILED, not with a null pointer.
  if (address == MAP_FAILED) return EngineError::io_errno(errno);
  return std::shared_ptr<const FileBytes>(std::make_shared<MappedBytes>(address, size));
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return EngineError::io_errno(errno);
  struct stat info {};
  if (fstat(fileno(f.get()), &info) != 0) return EngineError::io_errno(errno);
  if (S_ISDIR(info.st_mode)) return EngineError::io_errno(EISDIR);
  std::vector<std::uint8_t> out;
  // Only a hint to avoid regrowth: the loop reads to the end whatever size was reported.
  if (S_ISREG(info.st_mode) && info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
    out.insert(out.end(), buf, buf + got);
    // A short read means the end or an error. A file of exactly 65536 bytes takes a second read,
    // which returns 0.
    if (got < sizeof buf) break;
  }
  // Tells an error from the end of the file, so a partial read is not returned as a whole one. EIO
  // stands in if errno was not set.
  if (std::ferror(f.get())) return EngineError::io_errno(errno ? errno : EIO);
  return out;
}

}  // namespace korvex
