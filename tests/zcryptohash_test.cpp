// SPDX-License-Identifier: MIT
// tests/zcryptohash_test.cpp: the digest front end and its algorithms:
// published vectors, a differential run against OpenSSL's libcrypto (and
// the rhash command for GOST R 34.11-94) over random messages fed in
// random pieces, the byte-count carries, and the object's state rules.
// The SHA modules run both on the portable compression (forced) and on the
// accelerated one where the processor has it: the x86 SHA instructions for
// SHA-1 and SHA-224/256, the x86-64-v3 build for SHA-384/512.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "ztest-digest.h"
#include "ztest-support.h"

#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zcryptohash-md-private.h"
#include "zcryptohash-private.h"

namespace {

struct TypeInfo {
  ZCryptoHashType type;
  const char *name;
  zsize length;
  size_t block; /* bytes absorbed per compression */
  const char *openssl; /* NULL: the rhash command is the oracle */
};

const TypeInfo kTypes[] = {
    {Z_CRYPTO_HASH_TYPE_MD5, "MD5", 16, 64, "MD5"},
    {Z_CRYPTO_HASH_TYPE_SHA1, "SHA1", 20, 64, "SHA1"},
    {Z_CRYPTO_HASH_TYPE_SHA2_224, "SHA2_224", 28, 64, "SHA224"},
    {Z_CRYPTO_HASH_TYPE_SHA2_256, "SHA2_256", 32, 64, "SHA256"},
    {Z_CRYPTO_HASH_TYPE_SHA2_384, "SHA2_384", 48, 128, "SHA384"},
    {Z_CRYPTO_HASH_TYPE_SHA2_512, "SHA2_512", 64, 128, "SHA512"},
    {Z_CRYPTO_HASH_TYPE_SHA3_224, "SHA3_224", 28, 144, "SHA3-224"},
    {Z_CRYPTO_HASH_TYPE_SHA3_256, "SHA3_256", 32, 136, "SHA3-256"},
    {Z_CRYPTO_HASH_TYPE_SHA3_384, "SHA3_384", 48, 104, "SHA3-384"},
    {Z_CRYPTO_HASH_TYPE_SHA3_512, "SHA3_512", 64, 72, "SHA3-512"},
    {Z_CRYPTO_HASH_TYPE_GOST, "GOST", 32, 32, nullptr},
};

const TypeInfo &type_row(ZCryptoHashType type) { return kTypes[type]; }

bool has_two_paths(ZCryptoHashType type) {
  return type == Z_CRYPTO_HASH_TYPE_SHA1 || type == Z_CRYPTO_HASH_TYPE_SHA2_224 ||
         type == Z_CRYPTO_HASH_TYPE_SHA2_256 || type == Z_CRYPTO_HASH_TYPE_SHA2_384 ||
         type == Z_CRYPTO_HASH_TYPE_SHA2_512;
}

/* Whether this processor runs the accelerated compression of type. */
bool accelerated_runs(ZCryptoHashType type) {
  switch (type) {
  case Z_CRYPTO_HASH_TYPE_SHA1:
  case Z_CRYPTO_HASH_TYPE_SHA2_224:
  case Z_CRYPTO_HASH_TYPE_SHA2_256:
    return z_crypto_hash_sha_accel_available_internal() != FALSE;
  case Z_CRYPTO_HASH_TYPE_SHA2_384:
  case Z_CRYPTO_HASH_TYPE_SHA2_512:
    return z_crypto_hash_sha2_512_v3_available_internal() != FALSE;
  default:
    return false;
  }
}

/* Which SHA compression a test runs on. */
enum class Path { kDefault, kPortable, kAccelerated };

const char *path_name(Path path) {
  switch (path) {
  case Path::kPortable:
    return "portable";
  case Path::kAccelerated:
    return "accelerated";
  default:
    return "default";
  }
}

/* Whether this processor runs any accelerated SHA compression. */
bool any_accelerated() {
  return accelerated_runs(Z_CRYPTO_HASH_TYPE_SHA1) || accelerated_runs(Z_CRYPTO_HASH_TYPE_SHA2_512);
}

/* Puts the SHA modules on the path for the test's lifetime; false when the
 * accelerated path is asked for and runs_accelerated says it cannot run. */
bool select_path(Path path, bool runs_accelerated) {
  if (path == Path::kAccelerated && !runs_accelerated)
    return false;
  z_crypto_hash_sha_force_portable_internal(path == Path::kPortable ? TRUE : FALSE);
  return true;
}

/* Hashes msg through the front end, fed in the given piece sizes (the last
 * piece takes whatever is left), and returns the text digest. */
std::string zcore_hex(ZCryptoHashType type, const Bytes &msg, const std::vector<size_t> &pieces = {}) {
  ZCryptoHash *hash = z_crypto_hash_new(type);
  EXPECT_NE(hash, nullptr);
  if (hash == nullptr)
    return "";
  size_t at = 0;
  for (size_t piece : pieces) {
    piece = std::min(piece, msg.size() - at);
    z_crypto_hash_update(hash, msg.data() + at, static_cast<zsize>(piece));
    at += piece;
  }
  if (at < msg.size())
    z_crypto_hash_update(hash, msg.data() + at, static_cast<zsize>(msg.size() - at));
  char *text = z_crypto_hash_get_string(hash);
  std::string out = text != nullptr ? text : "";
  z_free(text);
  z_crypto_hash_free(hash);
  return out;
}

/* The oracle's digests of a batch of messages: OpenSSL's EVP interface,
 * or one run of the rhash command over a file per message for GOST. */
std::vector<std::string> oracle_hex(ZCryptoHashType type, const std::vector<Bytes> &msgs) {
  std::vector<std::string> out;
  const TypeInfo &ti = type_row(type);
  if (ti.openssl != nullptr) {
    const EVP_MD *md = EVP_get_digestbyname(ti.openssl);
    EXPECT_NE(md, nullptr) << ti.openssl;
    for (const Bytes &msg : msgs) {
      zuint8 digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), digest, &len, md, nullptr), 1);
      out.push_back(to_hex(digest, len));
    }
    return out;
  }
  return ztest_rhash_gost_hex(msgs);
}

Bytes text_bytes(const std::string &text, size_t repeat = 1) {
  Bytes out;
  for (size_t i = 0; i < repeat; i++)
    out.insert(out.end(), text.begin(), text.end());
  return out;
}

/* ---- Published vectors ------------------------------------------------ */

struct Vector {
  ZCryptoHashType type;
  const char *text;
  size_t repeat;
  const char *digest;
};

const char k448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char k896[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

const Vector kVectors[] = {
    /* MD5: the RFC 1321 suite. */
    {Z_CRYPTO_HASH_TYPE_MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {Z_CRYPTO_HASH_TYPE_MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {Z_CRYPTO_HASH_TYPE_MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {Z_CRYPTO_HASH_TYPE_MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {Z_CRYPTO_HASH_TYPE_MD5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {Z_CRYPTO_HASH_TYPE_MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Z_CRYPTO_HASH_TYPE_MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    /* SHA-1 and SHA-2: the FIPS 180-4 examples and the empty message. */
    {Z_CRYPTO_HASH_TYPE_SHA1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Z_CRYPTO_HASH_TYPE_SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Z_CRYPTO_HASH_TYPE_SHA1, k448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Z_CRYPTO_HASH_TYPE_SHA1, k896, 1, "a49b2446a02c645bf419f995b67091253a04a259"},
    {Z_CRYPTO_HASH_TYPE_SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {Z_CRYPTO_HASH_TYPE_SHA2_224, "", 1, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {Z_CRYPTO_HASH_TYPE_SHA2_224, "abc", 1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {Z_CRYPTO_HASH_TYPE_SHA2_224, k448, 1, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {Z_CRYPTO_HASH_TYPE_SHA2_224, k896, 1, "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3"},
    {Z_CRYPTO_HASH_TYPE_SHA2_224, "a", 1000000, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {Z_CRYPTO_HASH_TYPE_SHA2_256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Z_CRYPTO_HASH_TYPE_SHA2_256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Z_CRYPTO_HASH_TYPE_SHA2_256, k448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Z_CRYPTO_HASH_TYPE_SHA2_256, k896, 1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {Z_CRYPTO_HASH_TYPE_SHA2_256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {Z_CRYPTO_HASH_TYPE_SHA2_384, "", 1,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {Z_CRYPTO_HASH_TYPE_SHA2_384, "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {Z_CRYPTO_HASH_TYPE_SHA2_384, k448, 1,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {Z_CRYPTO_HASH_TYPE_SHA2_384, k896, 1,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {Z_CRYPTO_HASH_TYPE_SHA2_384, "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {Z_CRYPTO_HASH_TYPE_SHA2_512, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
    {Z_CRYPTO_HASH_TYPE_SHA2_512, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {Z_CRYPTO_HASH_TYPE_SHA2_512, k448, 1,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
    {Z_CRYPTO_HASH_TYPE_SHA2_512, k896, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {Z_CRYPTO_HASH_TYPE_SHA2_512, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
};

class ZCryptoHashVectors : public ZCoreTest, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    if (!select_path(GetParam(), any_accelerated()))
      GTEST_SKIP() << "no accelerated SHA path on this processor";
  }
  void TearDown() override {
    z_crypto_hash_sha_force_portable_internal(FALSE);
    ZCoreTest::TearDown();
  }
};

/* Each vector whole, then in pieces of 1, 7 and 64 + 1 bytes: the digest
 * must not depend on how the message arrives. */
TEST_P(ZCryptoHashVectors, PublishedDigests) {
  for (const Vector &v : kVectors) {
    if (GetParam() == Path::kAccelerated && !accelerated_runs(v.type))
      continue;
    const Bytes msg = text_bytes(v.text, v.repeat);
    SCOPED_TRACE(std::string(type_row(v.type).name) + " of " + std::to_string(msg.size()) + " bytes \"" +
                 std::string(v.text).substr(0, 20) + "\"");
    EXPECT_EQ(zcore_hex(v.type, msg), v.digest);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{65}}) {
      if (msg.size() > 100000 && piece == 1)
        continue;
      std::vector<size_t> pieces(msg.size() / piece + 1, piece);
      EXPECT_EQ(zcore_hex(v.type, msg, pieces), v.digest) << "pieces of " << piece;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ZCryptoHashVectors, ::testing::Values(Path::kPortable, Path::kAccelerated),
                         [](const auto &p) { return std::string(path_name(p.param)); });

/* ---- Differential run against the oracles --------------------------- */

struct OracleCase {
  ZCryptoHashType type;
  Path path;
};

std::vector<OracleCase> oracle_cases() {
  std::vector<OracleCase> cases;
  for (const TypeInfo &ti : kTypes) {
    if (has_two_paths(ti.type)) {
      cases.push_back({ti.type, Path::kPortable});
      cases.push_back({ti.type, Path::kAccelerated});
    } else {
      cases.push_back({ti.type, Path::kDefault});
    }
  }
  return cases;
}

class ZCryptoHashOracle : public ZCoreTest, public ::testing::WithParamInterface<OracleCase> {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    if (!select_path(GetParam().path, accelerated_runs(GetParam().type)))
      GTEST_SKIP() << "no accelerated path for this type on this processor";
  }
  void TearDown() override {
    z_crypto_hash_sha_force_portable_internal(FALSE);
    ZCoreTest::TearDown();
  }
  ZCryptoHashType type() const { return GetParam().type; }
};

/* The lengths where padding changes shape: the length field just fits, just
 * spills into another block, or the data fills a block exactly, for the
 * 64- and 128-byte blocks and for the type's own block; and messages of
 * three to five blocks and a part, so that one piece holds each number of
 * whole blocks up to five (the x86-64-v3 SHA-384/512 path takes them in
 * pairs, and a block left over on its own). Each message is fed whole and
 * split in two at every position, so that the first piece ends at every
 * offset in and around a block. */
TEST_P(ZCryptoHashOracle, BoundaryLengthsSplitAnywhere) {
  std::mt19937 rng(1);
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120, 127, 128, 129, 191, 192, 193};
  const size_t b = type_row(type()).block;
  for (size_t len : {b - 1, b, b + 1, 2 * b - 1, 2 * b, 2 * b + 1, 3 * b, 4 * b + 1, 5 * b + 7})
    lengths.push_back(len);
  std::vector<Bytes> msgs;
  for (size_t len : lengths)
    msgs.push_back(random_bytes(rng, len));
  const std::vector<std::string> expected = oracle_hex(type(), msgs);
  for (size_t i = 0; i < msgs.size(); i++) {
    SCOPED_TRACE("length " + std::to_string(msgs[i].size()));
    EXPECT_EQ(zcore_hex(type(), msgs[i]), expected[i]);
    for (size_t split = 0; split <= msgs[i].size(); split++)
      ASSERT_EQ(zcore_hex(type(), msgs[i], {split}), expected[i]) << "split at " << split;
  }
}

/* Every length up to a few blocks, in random pieces of up to a block and a
 * half and in pieces of one byte. */
TEST_P(ZCryptoHashOracle, EveryLengthInRandomPieces) {
  std::mt19937 rng(2 + static_cast<unsigned>(type()));
  const size_t max_len = std::max<size_t>(3 * type_row(type()).block + 8, 400);
  std::vector<Bytes> msgs;
  for (size_t len = 0; len <= max_len; len++)
    msgs.push_back(random_bytes(rng, len));
  const std::vector<std::string> expected = oracle_hex(type(), msgs);
  const size_t max_piece = type_row(type()).block * 3 / 2;
  for (size_t i = 0; i < msgs.size(); i++) {
    SCOPED_TRACE("length " + std::to_string(msgs[i].size()));
    const std::vector<size_t> pieces = random_pieces(rng, msgs[i].size(), max_piece);
    ASSERT_EQ(zcore_hex(type(), msgs[i], pieces), expected[i]);
    ASSERT_EQ(zcore_hex(type(), msgs[i], std::vector<size_t>(msgs[i].size(), 1)), expected[i]) << "1-byte pieces";
  }
}

/* Messages of several MiB, whole and in random pieces of up to 64 KiB. */
TEST_P(ZCryptoHashOracle, LargeMessagesInRandomPieces) {
  std::mt19937 rng(3);
  std::vector<Bytes> msgs = {random_bytes(rng, (3 << 20) + 13), random_bytes(rng, (2 << 20) - 1)};
  const std::vector<std::string> expected = oracle_hex(type(), msgs);
  for (size_t i = 0; i < msgs.size(); i++) {
    SCOPED_TRACE("length " + std::to_string(msgs[i].size()));
    EXPECT_EQ(zcore_hex(type(), msgs[i]), expected[i]);
    EXPECT_EQ(zcore_hex(type(), msgs[i], random_pieces(rng, msgs[i].size(), 65536)), expected[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ZCryptoHashOracle, ::testing::ValuesIn(oracle_cases()), [](const auto &p) {
  std::string name = type_row(p.param.type).name;
  if (p.param.path != Path::kDefault)
    name += std::string("_") + path_name(p.param.path);
  return name;
});

/* ---- Byte counts past the counter width ---------------------------- */

/* A module driven directly, with its counters preset through the test
 * hook, beside OpenSSL's low-level context with its bit counters preset to
 * the same length. */
struct CarryCase {
  const char *name;
  ZCryptoHashType type;
  zuint64 high; /* preset byte count: high * 2^W + low */
  zuint64 low;
};

void preset_module(ZCryptoHashType type, void *ctx, zuint64 high, zuint64 low) {
  switch (type) {
  case Z_CRYPTO_HASH_TYPE_MD5:
    z_crypto_hash_md5_set_length_internal(ctx, static_cast<zuint32>(high), static_cast<zuint32>(low));
    break;
  case Z_CRYPTO_HASH_TYPE_SHA1:
    z_crypto_hash_sha1_set_length_internal(ctx, static_cast<zuint32>(high), static_cast<zuint32>(low));
    break;
  case Z_CRYPTO_HASH_TYPE_SHA2_224:
  case Z_CRYPTO_HASH_TYPE_SHA2_256:
    z_crypto_hash_sha2_256_set_length_internal(ctx, static_cast<zuint32>(high), static_cast<zuint32>(low));
    break;
  default:
    z_crypto_hash_sha2_512_set_length_internal(ctx, high, low);
    break;
  }
}

/* OpenSSL counts bits in two words of the same width as ours. */
template <typename Ctx, typename Word>
std::string openssl_preset(int (*init)(Ctx *), int (*update)(Ctx *, const void *, size_t),
                           int (*final)(unsigned char *, Ctx *), Word Ctx::*nl, Word Ctx::*nh, unsigned width,
                           zuint64 high, zuint64 low, const Bytes &msg, size_t digest_len) {
  Ctx ctx;
  init(&ctx);
  ctx.*nl = static_cast<Word>(low << 3);
  ctx.*nh = static_cast<Word>((high << 3) | (low >> (width - 3)));
  update(&ctx, msg.data(), msg.size());
  unsigned char out[64];
  final(out, &ctx);
  return to_hex(out, digest_len);
}

std::string openssl_after(ZCryptoHashType type, zuint64 high, zuint64 low, const Bytes &msg) {
  switch (type) {
  case Z_CRYPTO_HASH_TYPE_MD5:
    return openssl_preset(MD5_Init, MD5_Update, MD5_Final, &MD5_CTX::Nl, &MD5_CTX::Nh, 32, high, low, msg, 16);
  case Z_CRYPTO_HASH_TYPE_SHA1:
    return openssl_preset(SHA1_Init, SHA1_Update, SHA1_Final, &SHA_CTX::Nl, &SHA_CTX::Nh, 32, high, low, msg, 20);
  case Z_CRYPTO_HASH_TYPE_SHA2_224:
    return openssl_preset(SHA224_Init, SHA224_Update, SHA224_Final, &SHA256_CTX::Nl, &SHA256_CTX::Nh, 32, high, low,
                          msg, 28);
  case Z_CRYPTO_HASH_TYPE_SHA2_256:
    return openssl_preset(SHA256_Init, SHA256_Update, SHA256_Final, &SHA256_CTX::Nl, &SHA256_CTX::Nh, 32, high, low,
                          msg, 32);
  case Z_CRYPTO_HASH_TYPE_SHA2_384:
    return openssl_preset(SHA384_Init, SHA384_Update, SHA384_Final, &SHA512_CTX::Nl, &SHA512_CTX::Nh, 64, high, low,
                          msg, 48);
  default:
    return openssl_preset(SHA512_Init, SHA512_Update, SHA512_Final, &SHA512_CTX::Nl, &SHA512_CTX::Nh, 64, high, low,
                          msg, 64);
  }
}

void *module_new(ZCryptoHashType type) {
  switch (type) {
  case Z_CRYPTO_HASH_TYPE_MD5:
    return z_crypto_hash_md5_new();
  case Z_CRYPTO_HASH_TYPE_SHA1:
    return z_crypto_hash_sha1_new();
  case Z_CRYPTO_HASH_TYPE_SHA2_224:
    return z_crypto_hash_sha2_224_new();
  case Z_CRYPTO_HASH_TYPE_SHA2_256:
    return z_crypto_hash_sha2_256_new();
  case Z_CRYPTO_HASH_TYPE_SHA2_384:
    return z_crypto_hash_sha2_384_new();
  default:
    return z_crypto_hash_sha2_512_new();
  }
}

struct ModuleOps {
  void (*update)(void *, const zuint8 *, zsize);
  void (*finish)(void *);
  const zuint8 *(*digest)(void *);
  void (*free)(void *);
};

ModuleOps module_ops(ZCryptoHashType type) {
  switch (type) {
  case Z_CRYPTO_HASH_TYPE_MD5:
    return {z_crypto_hash_md5_update, z_crypto_hash_md5_finish, z_crypto_hash_md5_digest, z_crypto_hash_md5_free};
  case Z_CRYPTO_HASH_TYPE_SHA1:
    return {z_crypto_hash_sha1_update, z_crypto_hash_sha1_finish, z_crypto_hash_sha1_digest, z_crypto_hash_sha1_free};
  case Z_CRYPTO_HASH_TYPE_SHA2_224:
  case Z_CRYPTO_HASH_TYPE_SHA2_256:
    return {z_crypto_hash_sha2_256_update, z_crypto_hash_sha2_256_finish, z_crypto_hash_sha2_256_digest,
            z_crypto_hash_sha2_256_free};
  default:
    return {z_crypto_hash_sha2_512_update, z_crypto_hash_sha2_512_finish, z_crypto_hash_sha2_512_digest,
            z_crypto_hash_sha2_512_free};
  }
}

constexpr zuint64 k2p32 = zuint64{1} << 32;

const CarryCase kCarryCases[] = {
    /* The low word wraps inside an update (wrap), or stays just below
     * 2^W so that the bit length takes its top three bits into the high
     * word (top_bits), on a high word of zero or not. */
    {"md5_wrap", Z_CRYPTO_HASH_TYPE_MD5, 0, k2p32 - 64},
    {"md5_top_bits", Z_CRYPTO_HASH_TYPE_MD5, 0, k2p32 - 1024},
    {"md5_high_set", Z_CRYPTO_HASH_TYPE_MD5, 5, k2p32 - 128},
    {"sha1_wrap", Z_CRYPTO_HASH_TYPE_SHA1, 0, k2p32 - 64},
    {"sha1_top_bits", Z_CRYPTO_HASH_TYPE_SHA1, 0, k2p32 - 1024},
    {"sha1_high_set", Z_CRYPTO_HASH_TYPE_SHA1, 0x1fffffff, k2p32 - 128},
    {"sha224_wrap", Z_CRYPTO_HASH_TYPE_SHA2_224, 0, k2p32 - 64},
    {"sha256_wrap", Z_CRYPTO_HASH_TYPE_SHA2_256, 0, k2p32 - 64},
    {"sha256_top_bits", Z_CRYPTO_HASH_TYPE_SHA2_256, 1, k2p32 - 1024},
    {"sha256_high_set", Z_CRYPTO_HASH_TYPE_SHA2_256, 3, 0x80000000},
    /* SHA-384/512 count in 64-bit words: past 2^32 nothing wraps yet, past
     * 2^64 the high word takes the carry. */
    {"sha384_past_2p32", Z_CRYPTO_HASH_TYPE_SHA2_384, 0, k2p32 - 128},
    {"sha512_past_2p32", Z_CRYPTO_HASH_TYPE_SHA2_512, 0, k2p32 - 128},
    {"sha512_wrap", Z_CRYPTO_HASH_TYPE_SHA2_512, 0, ~zuint64{0} - 127},
    {"sha384_top_bits", Z_CRYPTO_HASH_TYPE_SHA2_384, 0, ~zuint64{0} - 1023},
    {"sha512_top_bits", Z_CRYPTO_HASH_TYPE_SHA2_512, 4, ~zuint64{0} - 1023},
    {"sha512_high_set", Z_CRYPTO_HASH_TYPE_SHA2_512, 2, ~zuint64{0} - 255},
};

class ZCryptoHashCarry : public ZCoreTest, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    if (!select_path(GetParam(), any_accelerated()))
      GTEST_SKIP() << "no accelerated SHA path on this processor";
  }
  void TearDown() override {
    z_crypto_hash_sha_force_portable_internal(FALSE);
    ZCoreTest::TearDown();
  }
};

/* 300 bytes after the preset, in pieces chosen so that the counter wraps
 * inside a piece (30 + 100) and, for the 64-byte block modules, exactly at
 * a piece's end (the first 64 bytes in another run). */
TEST_P(ZCryptoHashCarry, LengthCarriesPastCounterWidth) {
  std::mt19937 rng(5);
  const Bytes msg = random_bytes(rng, 300);
  for (const CarryCase &c : kCarryCases) {
    SCOPED_TRACE(c.name);
    const std::string expected = openssl_after(c.type, c.high, c.low, msg);
    const ModuleOps ops = module_ops(c.type);
    for (const std::vector<size_t> &pieces : {std::vector<size_t>{30, 100, 170}, std::vector<size_t>{64, 64, 172},
                                              std::vector<size_t>{300}}) {
      void *ctx = module_new(c.type);
      ASSERT_NE(ctx, nullptr);
      preset_module(c.type, ctx, c.high, c.low);
      size_t at = 0;
      for (size_t piece : pieces) {
        ops.update(ctx, msg.data() + at, static_cast<zsize>(piece));
        at += piece;
      }
      ops.finish(ctx);
      EXPECT_EQ(to_hex(ops.digest(ctx), type_row(c.type).length), expected) << "first piece " << pieces[0];
      ops.free(ctx);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ZCryptoHashCarry, ::testing::Values(Path::kPortable, Path::kAccelerated),
                         [](const auto &p) { return std::string(path_name(p.param)); });

/* ---- The object's state rules --------------------------------------- */

class ZCryptoHash : public ZCoreTest {};

std::string read_string(::ZCryptoHash *hash) {
  char *text = z_crypto_hash_get_string(hash);
  std::string out = text != nullptr ? text : "(null)";
  z_free(text);
  return out;
}

const zuint8 kAbc[] = {'a', 'b', 'c'};
const zuint8 kXyz[] = {'x', 'y', 'z'};
/* Input given to a closed object: longer than any block, so that an
 * object that wrongly absorbed it would change its state words. */
const Bytes kLate(300, 'q');

TEST_F(ZCryptoHash, ReadClosesUntilReset) {
  auto scenario = [](void *) {
    for (const TypeInfo &ti : kTypes) {
      SCOPED_TRACE(ti.name);
      const std::string abc = zcore_hex(ti.type, text_bytes("abc"));
      const std::string abcxyz = zcore_hex(ti.type, text_bytes("abcxyz"));
      const std::string xyz = zcore_hex(ti.type, text_bytes("xyz"));
      ::ZCryptoHash *hash = z_crypto_hash_new(ti.type);
      ASSERT_NE(hash, nullptr);
      z_crypto_hash_update(hash, kAbc, 3);
      char *first = z_crypto_hash_get_string(hash);
      z_crypto_hash_update(hash, kLate.data(), static_cast<zsize>(kLate.size()));
      char *second = z_crypto_hash_get_string(hash);
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      EXPECT_STREQ(first, abc.c_str());
      EXPECT_STREQ(second, abc.c_str()) << "input after a read must be dropped";
      EXPECT_NE(first, second) << "each read returns its own text";
      z_free(first);
      z_free(second);
      zuint8 raw[64];
      zsize len = sizeof(raw);
      z_crypto_hash_get_digest(hash, raw, &len);
      EXPECT_EQ(to_hex(raw, len), abc);

      /* After a reset the object hashes a new message from the start. */
      z_crypto_hash_reset(hash);
      z_crypto_hash_update(hash, kXyz, 3);
      EXPECT_EQ(read_string(hash), xyz);

      /* A digest read closes the object just as a text read does. */
      z_crypto_hash_reset(hash);
      z_crypto_hash_update(hash, kAbc, 3);
      len = sizeof(raw);
      z_crypto_hash_get_digest(hash, raw, &len);
      z_crypto_hash_update(hash, kLate.data(), static_cast<zsize>(kLate.size()));
      EXPECT_EQ(read_string(hash), abc);

      /* A reset of an open object drops what it had absorbed. */
      z_crypto_hash_reset(hash);
      z_crypto_hash_update(hash, kXyz, 3);
      z_crypto_hash_reset(hash);
      z_crypto_hash_update(hash, kAbc, 3);
      z_crypto_hash_update(hash, kXyz, 3);
      EXPECT_EQ(read_string(hash), abcxyz);
      z_crypto_hash_free(hash);
    }
  };
  EXPECT_EQ(ztest_capture_stdout([](void *f) { (*static_cast<decltype(scenario) *>(f))(nullptr); }, &scenario), "");
}

TEST_F(ZCryptoHash, NullDataAndZeroLengthChangeNothing) {
  for (const TypeInfo &ti : kTypes) {
    SCOPED_TRACE(ti.name);
    ::ZCryptoHash *hash = z_crypto_hash_new(ti.type);
    ASSERT_NE(hash, nullptr);
    z_crypto_hash_update(hash, nullptr, 3);
    z_crypto_hash_update(hash, kAbc, 0);
    z_crypto_hash_update(hash, kAbc, 3);
    z_crypto_hash_update(hash, nullptr, 0);
    EXPECT_EQ(read_string(hash), zcore_hex(ti.type, text_bytes("abc")));
    z_crypto_hash_free(hash);
  }
}

TEST_F(ZCryptoHash, NullObjectIsHarmless) {
  auto calls = [](void *) {
    z_crypto_hash_update(nullptr, kAbc, 3);
    z_crypto_hash_reset(nullptr);
    EXPECT_EQ(z_crypto_hash_get_string(nullptr), nullptr);
    zuint8 buf[4] = {1, 2, 3, 4};
    zsize len = sizeof(buf);
    z_crypto_hash_get_digest(nullptr, buf, &len);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], 1);
    z_crypto_hash_get_digest(nullptr, buf, nullptr);
    EXPECT_EQ(z_crypto_hash_get_length(nullptr), 0);
    /* -1 lies outside the enumeration's values, so compare it as the
     * integer a C caller sees. */
    const ZCryptoHashType none = z_crypto_hash_get_type(nullptr);
    int none_value;
    memcpy(&none_value, &none, sizeof(none_value));
    EXPECT_EQ(none_value, -1);
    z_crypto_hash_free(nullptr);
  };
  EXPECT_EQ(ztest_capture_stdout(calls, nullptr), "");
}

TEST_F(ZCryptoHash, OutOfRangeTypesGiveNullSilently) {
  auto calls = [](void *) {
    for (int type : {11, 12, -1, INT32_MIN, INT32_MAX}) {
      EXPECT_EQ(z_crypto_hash_new(static_cast<ZCryptoHashType>(type)), nullptr) << type;
    }
  };
  EXPECT_EQ(ztest_capture_stdout(calls, nullptr), "");
  EXPECT_EQ(ZTestAllocator::malloc_calls.load(), 0);
}

TEST_F(ZCryptoHash, LengthTypeAndTextShape) {
  for (const TypeInfo &ti : kTypes) {
    SCOPED_TRACE(ti.name);
    ::ZCryptoHash *hash = z_crypto_hash_new(ti.type);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(z_crypto_hash_get_length(hash), static_cast<zssize>(ti.length));
    EXPECT_EQ(z_crypto_hash_get_type(hash), ti.type);
    z_crypto_hash_update(hash, kAbc, 3);
    const std::string text = read_string(hash);
    EXPECT_EQ(text.size(), 2 * ti.length);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    zuint8 raw[64];
    zsize len = sizeof(raw);
    z_crypto_hash_get_digest(hash, raw, &len);
    EXPECT_EQ(len, ti.length);
    EXPECT_EQ(to_hex(raw, len), text) << "text and raw digest must agree";
    z_crypto_hash_free(hash);
  }
}

/* get_digest by capacity: exact, larger, one short, zero; and the missing
 * buffer or length pointer. A refused read must leave the object open. */
TEST_F(ZCryptoHash, GetDigestCapacityRules) {
  struct Row {
    const char *name;
    int extra; /* capacity = hash_len + extra */
    bool null_buf;
    bool written;
  };
  const Row rows[] = {
      {"exact", 0, false, true},     {"larger", 9, false, true},     {"one_short", -1, false, false},
      {"zero", -1000, false, false}, {"null_buf", 0, true, false},
  };
  for (const TypeInfo &ti : kTypes) {
    const std::string abc = zcore_hex(ti.type, text_bytes("abc"));
    const std::string abcxyz = zcore_hex(ti.type, text_bytes("abcxyz"));
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(ti.name) + " " + row.name);
      ::ZCryptoHash *hash = z_crypto_hash_new(ti.type);
      ASSERT_NE(hash, nullptr);
      z_crypto_hash_update(hash, kAbc, 3);
      zuint8 buf[80];
      memset(buf, 0xee, sizeof(buf));
      const long cap = std::max<long>(0, static_cast<long>(ti.length) + row.extra);
      zsize len = static_cast<zsize>(cap);
      z_crypto_hash_get_digest(hash, row.null_buf ? nullptr : buf, &len);
      if (row.written) {
        EXPECT_EQ(len, ti.length);
        EXPECT_EQ(to_hex(buf, ti.length), abc);
        for (size_t i = ti.length; i < sizeof(buf); i++)
          ASSERT_EQ(buf[i], 0xee) << "byte " << i << " beyond the digest was written";
        z_crypto_hash_update(hash, kLate.data(), static_cast<zsize>(kLate.size()));
        EXPECT_EQ(read_string(hash), abc);
      } else {
        EXPECT_EQ(len, 0u);
        for (size_t i = 0; i < sizeof(buf); i++)
          ASSERT_EQ(buf[i], 0xee) << "byte " << i << " written by a refused read";
        z_crypto_hash_update(hash, kXyz, 3);
        EXPECT_EQ(read_string(hash), abcxyz) << "a refused read must leave the object open";
      }
      z_crypto_hash_free(hash);
    }
    /* A NULL length pointer: nothing written, nothing finished. */
    SCOPED_TRACE(std::string(ti.name) + " null_len");
    ::ZCryptoHash *hash = z_crypto_hash_new(ti.type);
    ASSERT_NE(hash, nullptr);
    z_crypto_hash_update(hash, kAbc, 3);
    zuint8 buf[64];
    memset(buf, 0xee, sizeof(buf));
    z_crypto_hash_get_digest(hash, buf, nullptr);
    for (zuint8 b : buf)
      ASSERT_EQ(b, 0xee);
    z_crypto_hash_update(hash, kXyz, 3);
    EXPECT_EQ(read_string(hash), abcxyz);
    z_crypto_hash_free(hash);
  }
}

/* The object's own allocation fails with the one diagnostic; the
 * context's fails silently and leaves nothing behind (the fixture checks
 * for leaks). */
TEST_F(ZCryptoHash, CreationFailures) {
  for (const TypeInfo &ti : kTypes) {
    SCOPED_TRACE(ti.name);
    static ZCryptoHashType type;
    type = ti.type;
    ZTestAllocator::fail_nth(1);
    std::string out = ztest_capture_stdout([](void *) { EXPECT_EQ(z_crypto_hash_new(type), nullptr); }, nullptr);
    EXPECT_EQ(out, "** Error: ZCryptoHash::z_crypto_hash_new: failed to allocate memory **\n");
    ZTestAllocator::fail_nth(2);
    out = ztest_capture_stdout([](void *) { EXPECT_EQ(z_crypto_hash_new(type), nullptr); }, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ZTestAllocator::live_blocks.load(), 0);
    ZTestAllocator::fail_nth(0);
  }
}

/* The text's allocation fails silently, but the message stays finished:
 * the next read returns the digest of what came before. */
TEST_F(ZCryptoHash, TextAllocationFailureKeepsDigest) {
  for (const TypeInfo &ti : kTypes) {
    SCOPED_TRACE(ti.name);
    static ::ZCryptoHash *hash;
    hash = z_crypto_hash_new(ti.type);
    ASSERT_NE(hash, nullptr);
    z_crypto_hash_update(hash, kAbc, 3);
    ZTestAllocator::fail_nth(1);
    const std::string out = ztest_capture_stdout([](void *) { EXPECT_EQ(z_crypto_hash_get_string(hash), nullptr); },
                                                 nullptr);
    EXPECT_EQ(out, "");
    z_crypto_hash_update(hash, kLate.data(), static_cast<zsize>(kLate.size()));
    EXPECT_EQ(read_string(hash), zcore_hex(ti.type, text_bytes("abc")));
    z_crypto_hash_free(hash);
  }
}

/* ---- The SHA paths together ----------------------------------------- */

/* The two compressions share the chaining state: a message begun on one
 * path and finished on the other still gives the right digest. The first
 * piece leaves part of a block buffered, so that the other path finishes
 * that block as well as the rest. */
TEST_F(ZCryptoHash, ShaPathsShareChainingState) {
  if (!any_accelerated())
    GTEST_SKIP() << "no accelerated SHA path on this processor";
  std::mt19937 rng(4);
  const Bytes msg = random_bytes(rng, 1000);
  for (ZCryptoHashType type : {Z_CRYPTO_HASH_TYPE_SHA1, Z_CRYPTO_HASH_TYPE_SHA2_224, Z_CRYPTO_HASH_TYPE_SHA2_256,
                               Z_CRYPTO_HASH_TYPE_SHA2_384, Z_CRYPTO_HASH_TYPE_SHA2_512}) {
    if (!accelerated_runs(type))
      continue;
    SCOPED_TRACE(type_row(type).name);
    const std::string expected = oracle_hex(type, {msg})[0];
    for (bool first_portable : {true, false}) {
      ::ZCryptoHash *hash = z_crypto_hash_new(type);
      ASSERT_NE(hash, nullptr);
      z_crypto_hash_sha_force_portable_internal(first_portable ? TRUE : FALSE);
      z_crypto_hash_update(hash, msg.data(), 300);
      z_crypto_hash_sha_force_portable_internal(first_portable ? FALSE : TRUE);
      z_crypto_hash_update(hash, msg.data() + 300, 700);
      char *text = z_crypto_hash_get_string(hash);
      EXPECT_STREQ(text, expected.c_str());
      z_free(text);
      z_crypto_hash_free(hash);
    }
    z_crypto_hash_sha_force_portable_internal(FALSE);
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
/* The processor check for the x86-64-v3 build agrees with the compiler
 * runtime's own, which also asks the system about the YMM registers: a
 * check that said no on a capable processor would leave the faster path
 * unused without any digest going wrong, and one that said yes too often
 * would fault on older processors. */
TEST_F(ZCryptoHash, X86_64V3CheckAgreesWithCompilerRuntime) {
  __builtin_cpu_init();
  EXPECT_EQ(z_crypto_hash_sha2_512_v3_available_internal() != FALSE, __builtin_cpu_supports("x86-64-v3") != 0);
}
#endif

} // namespace
