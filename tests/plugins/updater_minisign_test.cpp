// The signature check, against key pairs and signatures made by minisign.
// A case: how the signature or the file is spoiled, and the exact refusal.
#include <gtest/gtest.h>

#include <functional>

#include "manifest.h"
#include "minisign.h"
#include "test_support/temp_folder.h"
#include "update_signing.h"

namespace {

namespace minisign = shell::plugins::minisign;

// Standard base64 with padding. The length libsodium reports counts a terminating zero, which it
// also writes, so the string is made one longer and then trimmed: 3 bytes ask for 5 characters and
// leave 4.
std::string to_base64(const std::vector<std::uint8_t>& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

// The buffer starts as long as the text, which is more than enough since four characters give at
// most three bytes, and is then cut to the length libsodium reports. The return code is not looked
// at, so pass well-formed base64.
std::vector<std::uint8_t> from_base64(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.size());
  std::size_t length = 0;
  sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

// Splits at newlines without keeping them. A final newline adds no empty last line, so "a\nb\n"
// gives two lines, while an empty line in the middle is kept and an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // On a last line without a newline, end is npos and the huge count is clamped by substr to the
    // rest of the text. The break must come before end + 1, which would wrap to 0 and start over.
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The reverse of lines() for a text that ends in a newline: every part gets one, the last
// included. A signature file can thus be taken apart, changed in one line and put back with the
// others intact.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += part + "\n";
  return text;
}

// Changes the decoded bytes of one line of a .sig file.
std::string with_line_bytes(const std::string& signature, std::size_t line,
                            const std::function<void(std::vector<std::uint8_t>&)>& change) {
  auto parts = lines(signature);
  // The index counts from 0. In a minisign file 0 is the untrusted comment, 1 the signature, 2 the
  // trusted comment and 3 the global signature, so only 1 and 3 hold base64 to decode.
  auto bytes = from_base64(parts[line]);
  change(bytes);
  // Encoding the changed bytes again keeps the line valid base64, so the spoiled value gets past
  // the decoding and is refused for what it says.
  parts[line] = to_base64(bytes);
  return joined(parts);
}

// Runs the whole check as one call: parse the key, parse the signature, feed the file, finish. The
// error of the first step that fails is handed back unchanged, so a test can compare the text
// without knowing which step refused.
base::Expected<void> verify(const std::string& public_key, const std::string& signature_text, const std::string& file) {
  auto key = minisign::parse_public_key(public_key);
  if (!key) return base::unexpected(key.error());
  auto signature = minisign::parse_signature(signature_text);
  if (!signature) return base::unexpected(signature.error());
  minisign::Verifier verifier(*key, *signature);
  // In uneven pieces, as a download arrives.
  for (std::size_t at = 0; at < file.size(); at += 1000) {
    // substr shortens the last piece by itself: the 70,011 bytes of the fixture's package make 70
    // pieces of 1000 and one of 11. An empty file makes no update call at all and goes straight to
    // finish().
    const auto piece = file.substr(at, 1000);
    verifier.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  }
  return verifier.finish();
}

// Holds two key pairs shared by all tests of the suite, made once instead of once per test. The
// tests only sign with them and read their public text, so no test depends on what another did
// before it.
struct Signatures : ::testing::Test {
  static void SetUpTestSuite() {
    temp = new test_support::TempFolder();
    key = new SigningKey(temp->path(), "release");
    other = new SigningKey(temp->path(), "other");
  }
  // Deletes in the reverse order of creation: both keys were made on the temporary folder's path,
  // so the folder goes last.
  static void TearDownTestSuite() {
    delete other;
    delete key;
    delete temp;
  }
  static inline test_support::TempFolder* temp = nullptr;
  static inline SigningKey* key = nullptr;
  static inline SigningKey* other = nullptr;
  // Many times longer than the 1000-byte pieces verify() feeds, so a good result also shows that
  // the pieces are put together correctly.
  const std::string package = std::string(70'000, 'p') + "the program";
};

TEST_F(Signatures, BothFormsOfAGoodSignaturePassWithTheKeyAsFileOrBase64) {
  const std::string public_text = key->public_text();
  // Encodes the whole public file, comment line included, not just its key line, which is base64
  // already. The signature below is wrapped the same way, so both parsers have to recognise a file
  // in either dress.
  const std::string public_base64 = to_base64(std::vector<std::uint8_t>(public_text.begin(), public_text.end()));
  // The legacy form signs the file itself, the current one a BLAKE2b hash of it. The verifier has
  // to tell them apart from the signature alone, as verify() is not told which one it gets.
  for (const bool legacy : {false, true}) {
    const std::string signature = key->sign(package, legacy);
    const std::string signature_base64 = to_base64(std::vector<std::uint8_t>(signature.begin(), signature.end()));
    EXPECT_TRUE(verify(public_text, signature, package)) << "legacy " << legacy;
    EXPECT_TRUE(verify(public_base64, signature_base64, package)) << "legacy " << legacy;
  }
}

// Each case spoils one thing and leaves the rest good, so the expected text shows which check
// caught it. The signatures are made once and then altered as text or as decoded bytes.
TEST_F(Signatures, EverySpoiledSignatureOrFileIsRefused) {
  const std::string good = key->sign(package);
  const std::string legacy = key->sign(package, true);
  std::string flipped_package = package;
  flipped_package[123] ^= 0x01;
  auto parts = lines(good);
  std::string other_comment = joined({parts[0], parts[1], "trusted comment: ovrel 9.9.9", parts[3]});
  struct Case {
    const char* name;
    std::string signature;
    std::string file;
    std::string error;
  };
  // The decoded signature line is 2 bytes of algorithm, 8 of key id and 64 of signature. Byte 40
  // therefore lies in the signature and leaves the key id alone, while byte 1 is the algorithm's
  // second letter, hence "EX". Cutting the line to 40 characters still decodes, but to 30 bytes
  // instead of 74.
  const std::vector<Case> cases{
      {"a flipped byte in the package", good, flipped_package, "the update's signature does not match its package"},
      {"a flipped byte in the legacy package", legacy, flipped_package,
       "the update's signature does not match its package"},
      {"a flipped byte in the signature", with_line_bytes(good, 1, [](auto& bytes) { bytes[40] ^= 0x01; }), package,
       "the update's signature does not match its package"},
      {"a changed trusted comment", other_comment, package, "the update signature's trusted comment does not verify"},
      {"a flipped byte in the global signature", with_line_bytes(good, 3, [](auto& bytes) { bytes[5] ^= 0x80; }),
       package, "the update signature's trusted comment does not verify"},
      {"another key", other->sign(package), package, "the update was signed with another key"},
      {"a truncated signature file", joined({parts[0], parts[1]}), package, "the update signature is incomplete"},
      {"a signature line cut short", joined({parts[0], parts[1].substr(0, 40), parts[2], parts[3]}), package,
       "the update signature is malformed"},
      {"an unknown algorithm", with_line_bytes(good, 1, [](auto& bytes) { bytes[1] = 'X'; }), package,
       "the update signature uses an unknown algorithm (EX)"},
      {"an empty signature", "", package, "the update signature is incomplete"},
  };
  for (const auto& c : cases) {
    auto verified = verify(key->public_text(), c.signature, c.file);
    // Has to be an ASSERT: error() below may only be read when there is one. It also ends the test
    // at the first spoiled case that passes.
    ASSERT_FALSE(verified) << c.name;
    // Only the beginning is compared, so a message may go on with details after the listed text.
    EXPECT_TRUE(verified.error().starts_with(c.error)) << c.name << ": " << verified.error();
  }
}

TEST_F(Signatures, TheKeyIdInTheRefusalIsTheOneMinisignPrints) {
  // The public file's comment names the key id as minisign prints it.
  const auto parsed = minisign::parse_public_key(other->public_text());
  // Without a parsed key there is no id to print, so the test stops here. The search below then
  // ties the printed id to text that was not produced by key_id_text().
  ASSERT_TRUE(parsed);
  EXPECT_NE(other->public_text().find(minisign::key_id_text(parsed->key_id)), std::string::npos);
}

TEST(UpdatePublicKey, KeyIdsArePrintedWithoutLeadingZerosAsMinisignDoes) {
  // The id is a little-endian number, printed from the last byte to the first. Here the last byte
  // is 0x0F, whose leading zero is dropped, leaving 15 digits; in the next line it is 0xFE and all
  // 16 remain.
  EXPECT_EQ(minisign::key_id_text({0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F}), "FEDCBA987654321");
  EXPECT_EQ(minisign::key_id_text({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}), "FEDCBA9876543210");
}

// Covers three separate refusals: a comment with no line after it, a line that is no key, and a
// key of the right length with the wrong algorithm. The last has 4 + 52 = 56 base64 characters,
// which are 42 bytes, so the length check cannot be what refuses it.
TEST(UpdatePublicKey, MalformedKeysAreRefused) {
  EXPECT_EQ(minisign::parse_public_key("untrusted comment: x\n").error(), "the update public key has no key line");
  EXPECT_EQ(minisign::parse_public_key("not a key").error(), "the update public key is not a minisign public key");
  // 42 bytes whose algorithm is not "Ed".
  EXPECT_EQ(minisign::parse_public_key(std::string("RVgA") + std::string(52, 'A')).error(),
            "the update public key is not an Ed25519 key");
}

TEST(UpdateVersions, OnlyAStrictlyNewerVersionIsOffered) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  // Numbers compare as numbers, so 0.1.100 is above 0.1.58 and alpha.10 above alpha.9. A
  // pre-release ranks below its release, a word above a number, and build data does not count.
  // Text that is no semantic version, such as 01.0.0 or an empty string, is simply not newer.
  for (const auto& c : std::vector<Case>{{"0.2.0", "0.1.58", true},
                                         {"v0.1.59", "0.1.58", true},
                                         {"0.1.100", "0.1.58", true},
                                         {"1.0.0", "0.99.99", true},
                                         {"0.1.59-rc.1", "0.1.58", true},
                                         {"0.1.58", "0.1.58", false},
                                         {"0.1.58+build.7", "0.1.58", false},
                                         {"0.1.58-rc.1", "0.1.58", false},
                                         {"0.1.50", "0.1.58", false},
                                         {"0.0.99", "0.1.58", false},
                                         {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
                                         {"1.0.0-alpha.1", "1.0.0-alpha", true},
                                         {"1.0.0-alpha.10", "1.0.0-alpha.9", true},
                                         {"1.0.0-beta", "1.0.0-alpha.9", true},
                                         {"1.0.0-alpha", "1.0.0-alpha.1", false},
                                         {"01.0.0", "0.1.58", false},
                                         {"latest", "0.1.58", false},
                                         {"", "0.1.58", false}}) {
    EXPECT_EQ(shell::plugins::is_newer_version(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
  }
}

TEST(UpdateManifest, APackageForThisPlatformIsRequired) {
  const auto release = shell::plugins::parse_release(
      R"({"version":"v0.2.0","notes":"Faster","pub_date":"2026-12-01T10:00:00Z",
          "platforms":{"linux-x86_64":{"url":"https://example.invalid/p.tar.gz","signature":"c2ln"}}})");
  ASSERT_TRUE(release) << release.error();
  // The manifest says v0.2.0: the leading v is dropped while parsing, so later comparisons see the
  // bare number.
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->notes, "Faster");
  EXPECT_EQ(release->url, "https://example.invalid/p.tar.gz");
  struct Case {
    const char* body;
    const char* error;
  };
  // Broken JSON and valid JSON that is no object share one message. The case with the version
  // "soon" also has no platforms, and its error shows that the version is judged first.
  for (const auto& c : std::vector<Case>{
           {"[]", "the release manifest is not a JSON object"},
           {"{", "the release manifest is not a JSON object"},
           {R"({"platforms":{}})", "the release manifest has no version"},
           {R"({"version":"soon","platforms":{}})", "the release manifest's version is not a semantic version: soon"},
           {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
            "the release manifest offers no package for linux-x86_64"},
           {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})",
            "the release manifest has no signature for linux-x86_64"},
       }) {
    const auto parsed = shell::plugins::parse_release(c.body);
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(SignedRelease, TheTrustedCommentMustNameTheOfferedNewerReleaseForThisPlatform) {
  EXPECT_EQ(shell::plugins::release_trusted_comment("v0.2.0"), "version:0.2.0 platform:linux-x86_64");
  struct Case {
    const char* comment;
    const char* offered;
    const char* error;  // empty: accepted
  };
  // Fields may be separated by spaces or tabs, and unknown ones such as timestamp are passed over.
  // The signed version has to equal the offered one apart from a leading v, so 0.2.0+build.2 does
  // not pass for 0.2.0. That match is tested before the comparison with the running version, and a
  // repeated field is refused even when its first value is right.
  for (const auto& c : std::vector<Case>{
           {"version:0.2.0 platform:linux-x86_64", "0.2.0", ""},
           {"timestamp:1764583200\tfile:ovrel.tar.gz\thashed\tversion:v0.2.0\tplatform:linux-x86_64", "0.2.0", ""},
           {"version:0.1.59-rc.1 platform:linux-x86_64", "0.1.59-rc.1", ""},
           {"version:0.1.50 platform:linux-x86_64", "0.2.0",
            "the update is signed as version 0.1.50, not the offered 0.2.0"},
           {"version:0.2.0+build.2 platform:linux-x86_64", "0.2.0",
            "the update is signed as version 0.2.0+build.2, not the offered 0.2.0"},
           {"version:0.2.0 platform:windows-x86_64", "0.2.0",
            "the update is signed for windows-x86_64, not for linux-x86_64"},
           // Offered and signed alike, but not newer: a manifest cannot get past the check with it either.
           {"version:0.1.58 platform:linux-x86_64", "0.1.58",
            "the update is signed as version 0.1.58, which is not newer than the running 0.1.58"},
           {"version:0.1.58-rc.1 platform:linux-x86_64", "0.1.58-rc.1",
            "the update is signed as version 0.1.58-rc.1, which is not newer than the running 0.1.58"},
           {"version:soon platform:linux-x86_64", "soon",
            "the update is signed as version soon, which is not newer than the running 0.1.58"},
           {"ovrel 0.2.0", "0.2.0", "the update signature's trusted comment names no version"},
           {"version: platform:linux-x86_64", "0.2.0", "the update signature's trusted comment names no version"},
           {"version:0.2.0", "0.2.0", "the update signature's trusted comment names no platform"},
           {"", "0.2.0", "the update signature's trusted comment names no version"},
           {"platform:linux-x86_64 version:0.2.0 platform:windows-x86_64", "0.2.0",
            "the update signature's trusted comment names its platform twice"},
       }) {
    shell::plugins::Release offered;
    offered.version = c.offered;
    const auto checked = shell::plugins::check_signed_release(c.comment, offered, "0.1.58");
    // Turns the result into plain text, empty on success, so accepted and refused comments go
    // through the same comparison.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.comment;
  }
}

// The comment check takes only the key and the parsed signature, which lets a caller judge a
// release before it downloads anything.
TEST_F(Signatures, TheTrustedCommentVerifiesWithoutThePackage) {
  const auto public_key = minisign::parse_public_key(key->public_text());
  ASSERT_TRUE(public_key);
  const auto good = minisign::parse_signature(key->sign(package));
  ASSERT_TRUE(good);
  EXPECT_TRUE(minisign::verify_trusted_comment(*public_key, *good));
  EXPECT_EQ(good->trusted_comment, "version:0.2.0 platform:linux-x86_64");

  // A copy of the parsed signature in which only the comment changes. The global signature was
  // made over the old comment, so the new one cannot verify.
  auto relabelled = *good;
  relabelled.trusted_comment = "version:9.9.9 platform:linux-x86_64";
  EXPECT_EQ(minisign::verify_trusted_comment(*public_key, relabelled).error(),
            "the update signature's trusted comment does not verify");
  // This signature is sound in itself but made by the other key. The refusal names the key rather
  // than the comment, so the key id is compared first.
  const auto foreign = minisign::parse_signature(other->sign(package));
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(minisign::verify_trusted_comment(*public_key, *foreign)
                  .error()
                  .starts_with("the update was signed with another key"));
}

}  // namespace
