// Writes starting corpora for the fuzz targets into OUT/<target>/: the valid
// shapes the tests use (a release manifest, a signed file, packages and
// model archives, server answers, command arguments, paths, .env lines,
// second-launch messages and deep links).
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/plugins/single_instance.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

fs::path out;

// Makes the target's folder first because std::ofstream creates no folders. A second run
// overwrites the files, and a NUL inside `bytes` is written like any other byte.
void save(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out / target);
  std::ofstream(out / target / name, std::ios::binary) << bytes;
}

// One archive member. The order in a vector is the order in the archive, which matters where a
// later path goes through an earlier link; a folder's content is ignored.
struct Entry {
  std::string path;
  std::string content;  // a link's target for links
  unsigned type = AE_IFREG;
};

// A tar of the entries, through `filter` (ARCHIVE_FILTER_NONE, _GZIP, _BZIP2).
std::string tar(const std::vector<Entry>& entries, int filter) {
  // The whole archive must fit in this one mebibyte, as the memory writer cannot grow it.
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter(writer, filter);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    // A tar header stores the size ahead of the data, so it is set before the header is written
    // and must match the bytes that follow.
    if (e.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_write_header(writer, entry);
    if (e.type == AE_IFREG) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the filter and the archive's end into the buffer, so `used` is final only
  // after this.
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

std::string base64(const std::string& bytes) {
  // The length counts a closing NUL, which pop_back drops again: 3 bytes give 5 here and a text of
  // 4 characters.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

// One string as FuzzedDataProvider::ConsumeRandomLengthString reads it back.
std::string provided(const std::string& text) {
  // In that reader a backslash before anything but a backslash ends the string. So backslashes are
  // doubled, and a backslash with a space closes the text, both being consumed with it.
  std::string encoded;
  for (char c : text) encoded += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return encoded + "\\ ";
}

// A minisign key pair made from a fixed seed, and signatures made with it.
struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  // Read as a little-endian number, these bytes are the EFCDAB8967452301 in public_file's comment
  // line, so the two change together.
  std::string key_id = std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);

  // The constant seed gives the same key pair on every run, and Ed25519 signatures are
  // deterministic, so the seed files stay the same too.
  Signer() {
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }
  std::string public_file() const {
    // The second line packs the letters, the key id and the public key: 2 + 8 + 32 = 42 bytes, or
    // 56 base64 characters.
    return "untrusted comment: minisign public key EFCDAB8967452301\n" +
           base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key.data()), public_key.size())) +
           "\n";
  }
  std::string sign(const std::string& message, bool prehashed, const std::string& trusted) const {
    std::string signed_bytes = message;
    // The prehashed form signs the 64-byte BLAKE2b digest in place of the message; "ED" instead of
    // "Ed" in the result tells a verifier which was signed.
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0);
      signed_bytes.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                         signed_bytes.size(), secret_key.data());
    const std::string signature_bytes(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The second signature covers the 64 raw signature bytes and then the comment's text, without
    // its "trusted comment: " label, which binds that comment to this signature.
    const std::string global_input = signature_bytes + trusted;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key.data());
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + key_id + signature_bytes) + "\ntrusted comment: " + trusted +
           "\n" + base64(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || sodium_init() < 0) return 2;
  out = argv[1];

  const std::string signature = "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQo=";
  save("update_manifest", "release",
       R"({"version":"0.2.0","notes":"Faster voices.","pub_date":"2026-12-01T10:00:00Z",)"
       R"("platforms":{"linux-x86_64":{"url":"https://127.0.0.1/ovrel.tar.gz","signature":")" +
           signature + "\"}}}");
  save("update_manifest", "prerelease",
       R"({"version":"v1.0.0-rc.1+build.5","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:9/p","signature":"eA=="}}})");
  // Meant for the raw comparison: the target cuts at the newline, and semantic versioning ranks
  // the numeric 1 below beta.
  save("update_manifest", "versions", "1.0.0-alpha.1\n1.0.0-alpha.beta");

  const Signer signer;
  const std::string package = "the package's bytes";
  for (const bool prehashed : {true, false}) {
    // The package follows unescaped, because the target takes it with ConsumeRemainingBytes after
    // the two strings.
    save("minisign", prehashed ? "prehashed" : "legacy",
         provided(signer.public_file()) + provided(signer.sign(package, prehashed, "ovrel 0.2.0 linux-x86_64")) +
             package);
  }
  save("minisign", "base64", provided(base64(signer.public_file())) + provided(base64(signer.sign(package, true, "t"))) +
                                 package);

  const std::vector<Entry> program{{"./", "", AE_IFDIR},
                                   {"ovrel", "#!/bin/sh\necho ovrel\n"},
                                   {"lib/", "", AE_IFDIR},
                                   {"lib/libovrel.so", "ELF"},
                                   {"lib/current", "libovrel.so", AE_IFLNK}};
  save("update_unpack", "package.tar.gz", tar(program, ARCHIVE_FILTER_GZIP));
  save("update_unpack", "package.tar", tar(program, ARCHIVE_FILTER_NONE));
  // Seen from the target folder, the first entry names the sandbox's "outside" folder directly.
  // The last reaches it through the link `up`, which therefore has to come earlier in the archive.
  save("update_unpack", "escape.tar",
       tar({{"../outside/x", "no"}, {"up", "../outside", AE_IFLNK}, {"up/y", "no"}}, ARCHIVE_FILTER_NONE));

  const std::string folder = "kitten-mini-en-v0_8/";
  const std::vector<Entry> model{{folder, "", AE_IFDIR},          {folder + "model.onnx", "onnx"},
                                 {folder + "voices.bin", "voices"}, {folder + "tokens.txt", "a 1\n"},
                                 {folder + "lexicon.txt", "a a\n"}, {folder + "guesser.fst", "fst"}};
  save("model_unpack", "model.tar.bz2", tar(model, ARCHIVE_FILTER_BZIP2));
  save("model_unpack", "model.tar", tar(model, ARCHIVE_FILTER_NONE));
  // The first path resolves to outside/x within the models root, beside the model's own folder.
  // The others try a link to /tmp and an absolute path.
  save("model_unpack", "escape.tar",
       tar({{folder + "../outside/x", "no"}, {folder + "l", "/tmp", AE_IFLNK}, {folder + "l/y", "no"}, {"/abs", "no"}},
           ARCHIVE_FILTER_NONE));

  // The s suffix matters for the seeds that start with \x00: a plain literal would end at that NUL
  // and save an empty file.
  save("download_client", "published", "\x01HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"s);
  save("download_client", "chunked", "\x00HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"s);
  save("download_client", "redirect", "\x00HTTP/1.1 302 F\r\nLocation: /n\r\nContent-Length: 0\r\n\r\n"s);
  save("download_client", "folded", "\x01HTTP/1.1 200 OK\r\n X: a\r\nContent-Length: 5\r\n\r\nhello"s);
  save("download_client", "oversized", "\x01HTTP/1.1 200 OK\r\n\r\nhello, and more than was published"s);
  save("download_client", "missing", "\x00HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"s);

  save("ipc_args", "render", R"({"text":"It was a dark night.","modelId":"korvex_en_35m","sid":1,"speed":1.25})");
  save("ipc_args", "path", R"({"path":"/home/reader/book.epub","bytes":[80,75,3,4]})");
  save("ipc_args", "record", R"({"payload":{"requestId":7,"sentences":["One.","Two."],"startIndex":0,"volume":1}})");
  save("ipc_args", "nulls", R"({"modelId":null,"sid":-1,"id":4294967295,"text":"\u00e9\ud83d\ude00"})");

  // The target puts the relative paths below its tree, where data/app/out and cache/app/web are
  // links, to the secret folder and to EBWebView.
  for (const char* path : {"data/app/books/evening.epub", "config/app/../app/settings.json", "data/app/out/key",
                           "cache/app/web/Cookies", "data/app/EBWebView/x", "data/app/logs/./a/../b.log", "/etc/passwd"}) {
    save("fs_scope", std::to_string(std::hash<std::string>{}(path)), path);
  }

  save("dotenv", "lines",
       "# settings\nOVREL_TTS_NUM_THREADS=4\nexport OVREL_TTS_PROVIDER=cpu\nA=x\nB=${A}_y\nC=\"$A and \\n\"\nD='$A'\n"
       "E=a #note\nK.sub=v\r\n");
  save("dotenv", "malformed", "A=1\nB=a b\nC=3\n");

  const auto launch = shell::encode_launch({{"/usr/bin/ovrel", "book.epub", "ovrel://oauth?code=1"}, "/home/reader"});
  // Skips the four-byte length prefix, since the target passes its input to decode_launch without
  // one.
  save("launch_message", "launch", std::string(launch.begin() + 4, launch.end()));

  // The NUL between the arguments makes an explicit length necessary: 14 + 1 + 20 = 35 here and 23
  // + 1 + 20 = 44 below. It must follow any change to the text.
  save("deep_link", "link", std::string("/usr/bin/ovrel\0ovrel://oauth?code=1", 35));
  save("deep_link", "room", std::string("/opt/Ovrel Reader/ovrel\0OVREL:voice?roomId=r", 44));
  return 0;
}
