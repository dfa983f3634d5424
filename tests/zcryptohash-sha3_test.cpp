// SPDX-License-Identifier: MIT
// tests/zcryptohash-sha3_test.cpp: the SHA-3 module through its own
// operations and through the front end: the published digests, messages
// at the rate's edges split at every offset, every length up to a few
// blocks and a few large messages in random pieces, all against OpenSSL's
// EVP interface, and the context's reset and creation rules.
#include "ztest-digest.h"
#include "ztest-support.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zcryptohash-private.h"

namespace {

struct Variant {
  const char *name;
  void *(*create)(void);
  ZCryptoHashType type;
  size_t digest_len;
  size_t rate;
  const EVP_MD *(*md)(void);
  const char *empty;
  const char *abc;
};

const Variant kVariants[] = {
    {"SHA3_224", z_crypto_hash_sha3_224_new, Z_CRYPTO_HASH_TYPE_SHA3_224, 28, 144, EVP_sha3_224,
     "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7",
     "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {"SHA3_256", z_crypto_hash_sha3_256_new, Z_CRYPTO_HASH_TYPE_SHA3_256, 32, 136, EVP_sha3_256,
     "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {"SHA3_384", z_crypto_hash_sha3_384_new, Z_CRYPTO_HASH_TYPE_SHA3_384, 48, 104, EVP_sha3_384,
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
    {"SHA3_512", z_crypto_hash_sha3_512_new, Z_CRYPTO_HASH_TYPE_SHA3_512, 64, 72, EVP_sha3_512,
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
};

/* The module's digest of msg fed in pieces of the given sizes (which sum
 * to its length); the module is never handed an empty piece, as the front
 * end never does. */
std::string module_hex(const Variant &v, const Bytes &msg, const std::vector<size_t> &pieces) {
  void *ctx = v.create();
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr)
    return "";
  size_t at = 0;
  for (size_t piece : pieces) {
    if (piece != 0)
      z_crypto_hash_sha3_update(ctx, msg.data() + at, zsize(piece));
    at += piece;
  }
  EXPECT_EQ(at, msg.size());
  z_crypto_hash_sha3_finish(ctx);
  std::string hex = to_hex(z_crypto_hash_sha3_digest(ctx), v.digest_len);
  z_crypto_hash_sha3_free(ctx);
  return hex;
}

std::string module_hex(const Variant &v, const Bytes &msg) { return module_hex(v, msg, {msg.size()}); }

std::string front_end_hex(const Variant &v, const Bytes &msg, const std::vector<size_t> &pieces) {
  ZCryptoHash *hash = z_crypto_hash_new(v.type);
  EXPECT_NE(hash, nullptr);
  size_t at = 0;
  for (size_t piece : pieces) {
    z_crypto_hash_update(hash, msg.data() + at, zsize(piece));
    at += piece;
  }
  char *text = z_crypto_hash_get_string(hash);
  std::string hex = text != nullptr ? text : "";
  z_free(text);
  z_crypto_hash_free(hash);
  return hex;
}

std::string openssl_hex(const Variant &v, const Bytes &msg) {
  zuint8 digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), digest, &len, v.md(), nullptr), 1);
  return to_hex(digest, len);
}

class ZCryptoHashSHA3 : public ZCoreTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(ZCryptoHashSHA3, PublishedDigests) {
  const Variant &v = GetParam();
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(module_hex(v, {}, {}), v.empty);
  EXPECT_EQ(module_hex(v, abc), v.abc);
  EXPECT_EQ(module_hex(v, abc, {1, 1, 1}), v.abc);
  EXPECT_EQ(front_end_hex(v, {}, {}), v.empty);
  EXPECT_EQ(front_end_hex(v, abc, {3}), v.abc);
}

/* At rate - 1 bytes the two padding bytes meet in one (0x86); at the rate
 * the padding takes a whole block of its own. Each message is also cut in
 * two at every offset, so that the buffered path meets every fill level. */
TEST_P(ZCryptoHashSHA3, RateEdgesSplitAtEveryOffset) {
  const Variant &v = GetParam();
  std::mt19937 rng(unsigned(v.rate));
  const size_t r = v.rate;
  for (size_t len : {r - 1, r, r + 1, 2 * r - 1, 2 * r, 2 * r + 1}) {
    SCOPED_TRACE(len);
    Bytes msg = random_bytes(rng, len);
    std::string want = openssl_hex(v, msg);
    EXPECT_EQ(module_hex(v, msg), want);
    EXPECT_EQ(module_hex(v, msg, std::vector<size_t>(len, 1)), want);
    for (size_t cut = 1; cut < len; cut++)
      ASSERT_EQ(module_hex(v, msg, {cut, len - cut}), want) << "cut at " << cut;
  }
}

TEST_P(ZCryptoHashSHA3, PiecesOfEverySizeMatchOneCall) {
  const Variant &v = GetParam();
  std::mt19937 rng(7);
  Bytes msg = random_bytes(rng, 3 * v.rate + 5);
  std::string want = openssl_hex(v, msg);
  for (size_t piece = 1; piece <= v.rate + 1; piece++) {
    std::vector<size_t> pieces(msg.size() / piece, piece);
    if (msg.size() % piece != 0)
      pieces.push_back(msg.size() % piece);
    ASSERT_EQ(module_hex(v, msg, pieces), want) << "pieces of " << piece;
  }
}

TEST_P(ZCryptoHashSHA3, EveryLengthInRandomPieces) {
  const Variant &v = GetParam();
  std::mt19937 rng(11);
  for (size_t len = 0; len <= 4 * v.rate + 1; len++) {
    Bytes msg = random_bytes(rng, len);
    std::vector<size_t> pieces = random_pieces(rng, len, v.rate + 7);
    std::string want = openssl_hex(v, msg);
    ASSERT_EQ(module_hex(v, msg, pieces), want) << "length " << len;
    ASSERT_EQ(front_end_hex(v, msg, pieces), want) << "length " << len;
  }
}

TEST_P(ZCryptoHashSHA3, LargeMessagesInRandomPieces) {
  const Variant &v = GetParam();
  std::mt19937 rng(13);
  Bytes msg = random_bytes(rng, (3u << 20) + 17);
  EXPECT_EQ(module_hex(v, msg, random_pieces(rng, msg.size(), 3 * v.rate)), openssl_hex(v, msg));
  msg = random_bytes(rng, (5u << 20) - 1);
  EXPECT_EQ(front_end_hex(v, msg, random_pieces(rng, msg.size(), 1 << 16)), openssl_hex(v, msg));
}

/* Reset clears the sponge but keeps the rate: a context that has hashed
 * and finished a long message hashes "abc" afterwards as a new one would. */
TEST_P(ZCryptoHashSHA3, ResetKeepsVariant) {
  const Variant &v = GetParam();
  std::mt19937 rng(17);
  Bytes noise = random_bytes(rng, 2 * v.rate + 3);
  const zuint8 abc[] = {'a', 'b', 'c'};
  void *ctx = v.create();
  ASSERT_NE(ctx, nullptr);
  z_crypto_hash_sha3_update(ctx, noise.data(), zsize(noise.size()));
  z_crypto_hash_sha3_finish(ctx);
  z_crypto_hash_sha3_reset(ctx);
  z_crypto_hash_sha3_update(ctx, abc, 3);
  z_crypto_hash_sha3_finish(ctx);
  EXPECT_EQ(to_hex(z_crypto_hash_sha3_digest(ctx), v.digest_len), v.abc);
  /* Unfinished input is dropped too. */
  z_crypto_hash_sha3_reset(ctx);
  z_crypto_hash_sha3_update(ctx, noise.data(), 5);
  z_crypto_hash_sha3_reset(ctx);
  z_crypto_hash_sha3_finish(ctx);
  EXPECT_EQ(to_hex(z_crypto_hash_sha3_digest(ctx), v.digest_len), v.empty);
  z_crypto_hash_sha3_free(ctx);

  ZCryptoHash *hash = z_crypto_hash_new(v.type);
  ASSERT_NE(hash, nullptr);
  z_crypto_hash_update(hash, noise.data(), zsize(noise.size()));
  z_free(z_crypto_hash_get_string(hash));
  z_crypto_hash_reset(hash);
  z_crypto_hash_update(hash, abc, 3);
  char *text = z_crypto_hash_get_string(hash);
  EXPECT_STREQ(text, v.abc);
  z_free(text);
  z_crypto_hash_free(hash);
}

TEST_P(ZCryptoHashSHA3, CreationFailureGivesNull) {
  const Variant &v = GetParam();
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(v.create(), nullptr);
  /* The front end's object, then the context. */
  ZTestAllocator::fail_nth(2);
  EXPECT_EQ(z_crypto_hash_new(v.type), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Variants, ZCryptoHashSHA3, ::testing::ValuesIn(kVariants),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
