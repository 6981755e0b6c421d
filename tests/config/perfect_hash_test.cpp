/*
 * Checks the lookup index from the hash upwards. siphash128 is compared with a file of expected
 * outputs and with OpenSSL, then hash_parts is tied to one exact siphash128 call, and finally
 * build_perfect_hash makes indexes over random paths for find_asset to search. A failure in the
 * hash tests can therefore explain failures further down. The random input comes from generators
 * with fixed seeds, so a failing run can be repeated.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "perfect_hash.h"
#include "phf_build.h"

namespace ovrel::config {
namespace {

using detail::Hash128;
using detail::siphash128;

// Gives 00, 01, 02 and so on, the message form of the reference vectors. The cast would wrap after
// ff, but the vector test stops at 63 bytes.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// The 16 output bytes as the reference code writes them: both words little-endian.
std::string to_hex(const Hash128& h) {
  std::string out;
  char byte[3];
  for (const std::uint64_t word : {h.h1, h.h2}) {
    for (int i = 0; i < 8; ++i) {
      // Takes the lowest byte first, so the word 0x0706050403020100 prints as 0001020304050607.
      // The buffer holds two digits and the terminator.
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((word >> (8 * i)) & 0xff));
      out += byte;
    }
  }
  return out;
}

constexpr std::uint64_t key0 = 0x0706050403020100ULL;  // key bytes 00 .. 0f
constexpr std::uint64_t key1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, MatchesTheReferenceVectorsOfSipHash24With128BitOutput) {
  std::ifstream in(testing::fixture_path("siphash-2-4-128.txt"));
  std::string line;
  std::size_t length = 0;
  while (std::getline(in, line)) {
    // Skipped lines do not advance length, so the first vector belongs to the empty message and
    // the last to 63 bytes.
    if (line.empty() || line[0] == '#') continue;
    EXPECT_EQ(to_hex(siphash128(counting_bytes(length), key0, key1, 2, 4)), line) << length << " bytes";
    ++length;
  }
  // Also catches a file that is missing or cut short: the loop would then end early without a
  // failed comparison.
  EXPECT_EQ(length, 64u);
}

// OpenSSL's SipHash takes the round counts as parameters too: an independent
// implementation for the 1-3 variant the table uses.
Hash128 openssl_siphash(const std::vector<std::uint8_t>& data, std::uint64_t k0, std::uint64_t k1, unsigned c,
                        unsigned d) {
  std::uint8_t key[16];
  for (int i = 0; i < 8; ++i) {
    // Both key words go in low byte first, the same layout as key0 and key1 above.
    key[i] = static_cast<std::uint8_t>(k0 >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(k1 >> (8 * i));
  }
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned size = 16;
  // The parameters hold pointers to size, c and d, so these must stay alive until EVP_MAC_init has
  // read them.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  std::uint8_t out[16];
  std::size_t written = 0;
  const bool ok = EVP_MAC_init(ctx, key, sizeof key, params) && EVP_MAC_update(ctx, data.data(), data.size()) &&
                  EVP_MAC_final(ctx, out, &written, sizeof out);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && written == 16);
  Hash128 h;
  // Runs from the high byte down so that out[0] ends up lowest in h1 and out[8] lowest in h2, the
  // reverse of what to_hex does.
  for (int i = 7; i >= 0; --i) {
    h.h1 = (h.h1 << 8) | out[i];
    h.h2 = (h.h2 << 8) | out[8 + i];
  }
  return h;
}

TEST(SipHash, AgreesWithOpenSslForOneThreeAndTwoFourRounds) {
  std::mt19937_64 random(7);
  for (const auto& [c, d] : {std::pair{1u, 3u}, std::pair{2u, 4u}}) {
    // SipHash reads 8-byte words and pads the rest, so lengths 0 to 79 meet each remainder ten
    // times, empty input included.
    for (std::size_t length = 0; length < 80; ++length) {
      std::vector<std::uint8_t> data(length);
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      const std::uint64_t k0 = random(), k1 = random();
      const Hash128 ours = siphash128(data, k0, k1, static_cast<int>(c), static_cast<int>(d));
      const Hash128 theirs = openssl_siphash(data, k0, k1, c, d);
      EXPECT_EQ(ours.h1, theirs.h1) << c << "-" << d << ", " << length << " bytes";
      EXPECT_EQ(ours.h2, theirs.h2) << c << "-" << d << ", " << length << " bytes";
    }
  }
}

TEST(SipHash, TheIndexUsesOneThreeRoundsWithTheIndexKeyAsSecondKeyWord) {
  const std::string key = "/assets/index.js";
  const auto bytes = std::vector<std::uint8_t>(key.begin(), key.end());
  const Hash128 h = siphash128(bytes, 0, 0x1234, 1, 3);
  const detail::HashParts parts = detail::hash_parts(key, 0x1234);
  // The hash is cut into 32-bit parts: g is the upper half of h1, f1 its lower half and f2 the
  // lower half of h2. With h1 = 0x1111111122222222, g is 0x11111111 and f1 is 0x22222222.
  EXPECT_EQ(parts.g, h.h1 >> 32);
  EXPECT_EQ(parts.f1, static_cast<std::uint32_t>(h.h1));
  EXPECT_EQ(parts.f2, static_cast<std::uint32_t>(h.h2));
}

// Gives "/" and 1 to 40 more characters. Slashes and dots are in the alphabet, so paths such as
// "/a//b" can occur, and the index has to take them literally.
std::string random_path(std::mt19937_64& random) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_./";
  std::string path = "/";
  const std::size_t length = 1 + random() % 40;
  for (std::size_t i = 0; i < length; ++i) path += alphabet[random() % alphabet.size()];
  return path;
}

TEST(PerfectHash, FindsEveryKeyAndRejectsOthersOverRandomKeySets) {
  for (const std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{2}, detail::default_perfect_hash_seed}) {
    std::mt19937_64 random(seed);
    // Tries 1 to 20 keys one by one, where edge cases are likeliest, then 57, 94 and so on up to
    // 464.
    for (std::size_t count = 1; count <= 500; count += (count < 20 ? 1 : 37)) {
      // The set drops repeated paths, which the builder would refuse, and the loop goes on until
      // count different ones exist.
      std::set<std::string> unique;
      while (unique.size() < count) unique.insert(random_path(random));
      const std::vector<std::string> keys(unique.begin(), unique.end());

      const auto hash = detail::build_perfect_hash(keys, seed);
      ASSERT_TRUE(hash) << count << " keys, seed " << seed;
      // One displacement for every five keys, rounded up: 5 keys need 1, 6 keys need 2.
      ASSERT_EQ(hash->displacements.size(), (count + 4) / 5);
      std::vector<AssetEntry> slots(count);
      for (std::size_t i = 0; i < count; ++i) {
        // An empty path marks a free slot. With as many slots as keys and no slot taken twice,
        // each slot ends up filled.
        ASSERT_TRUE(slots[hash->slot_of_key[i]].path.empty()) << "two keys share a slot";
        slots[hash->slot_of_key[i]].path = keys[i];
      }
      const AssetTable table{slots, hash->index_key, hash->displacements, {}, {}};
      for (const auto& key : keys) EXPECT_TRUE(find_asset(table, key)) << key;
      for (int i = 0; i < 50; ++i) {
        const std::string other = random_path(random);
        // A random path may happen to be one of the keys, and then finding it is right.
        if (!unique.contains(other)) {
          EXPECT_FALSE(find_asset(table, other)) << other;
        }
      }
      // Each key starts with "/", so a key without its first character is still a near miss unless
      // the lookup is exact.
      EXPECT_FALSE(find_asset(table, keys.front().substr(1)));  // no leading "/"
    }
  }
}

TEST(PerfectHash, IsTheSameForTheSameKeysAndRefusesDuplicates) {
  const std::vector<std::string> keys{"/a", "/b", "/c", "/index.html"};
  const auto first = detail::build_perfect_hash(keys, 9);
  const auto second = detail::build_perfect_hash(keys, 9);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->index_key, second->index_key);
  EXPECT_EQ(first->slot_of_key, second->slot_of_key);
  // Equal keys hash alike whatever the index key, so no displacement can part them; the builder
  // has to give up and not search on.
  EXPECT_FALSE(detail::build_perfect_hash(std::vector<std::string>{"/a", "/a"}, 9));
}

TEST(PerfectHash, AnEmptyIndexFindsNothing) {
  const AssetTable empty{};
  EXPECT_FALSE(find_asset(empty, "/index.html"));
  EXPECT_FALSE(load_asset(empty, "/index.html"));
}

}  // namespace
}  // namespace ovrel::config
