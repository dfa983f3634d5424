// SPDX-License-Identifier: MIT
// tests/zcryptohash-gost3411_test.cpp: the GOST R 34.11-94 module with the
// CryptoPro table, through its own operations and through the front end:
// published digests, random messages of every length up to a few blocks
// and a few large ones in random pieces against the rhash command (all
// files of a test in one run of it), the block-sum carry and the bit
// counter carrying past 2^32 bits and 2^32 bytes.
#include "ztest-digest.h"
#include "ztest-support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zcryptohash-gost3411-private.h"
#include "zcryptohash-private.h"

namespace {

Bytes text_bytes(const char *text) { return Bytes(text, text + strlen(text)); }

/* The module's digest of msg fed in pieces of the given sizes (which sum
 * to its length); empty pieces are skipped, as the front end skips them. */
std::string module_hex(const Bytes &msg, const std::vector<size_t> &pieces) {
  void *ctx = z_crypto_hash_gost3411_new();
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr)
    return "";
  size_t at = 0;
  for (size_t piece : pieces) {
    if (piece != 0)
      z_crypto_hash_gost3411_update(ctx, msg.data() + at, zsize(piece));
    at += piece;
  }
  EXPECT_EQ(at, msg.size());
  z_crypto_hash_gost3411_finish(ctx);
  std::string hex = to_hex(z_crypto_hash_gost3411_digest(ctx), 32);
  z_crypto_hash_gost3411_free(ctx);
  return hex;
}

std::string module_hex(const Bytes &msg) { return module_hex(msg, {msg.size()}); }

std::string front_end_hex(const Bytes &msg, const std::vector<size_t> &pieces) {
  ZCryptoHash *hash = z_crypto_hash_new(Z_CRYPTO_HASH_TYPE_GOST);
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

class ZCryptoHashGOST3411 : public ZCoreTest {};

TEST_F(ZCryptoHashGOST3411, PublishedDigests) {
  struct Row {
    const char *text;
    const char *digest;
  };
  const Row rows[] = {
      {"", "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"},
      {"abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
      {"message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
      {"The quick brown fox jumps over the lazy dog",
       "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    Bytes msg = text_bytes(row.text);
    EXPECT_EQ(module_hex(msg), row.digest);
    EXPECT_EQ(module_hex(msg, std::vector<size_t>(msg.size(), 1)), row.digest);
    EXPECT_EQ(front_end_hex(msg, {msg.size()}), row.digest);
  }
}

/* 32 bytes need no padding block, 31 and 33 a zero-extended one; runs of
 * all-one blocks make every word of the sum all ones while a carry comes
 * up from below. Each message is also cut in two at every offset. */
TEST_F(ZCryptoHashGOST3411, BoundaryMessagesSplitAtEveryOffset) {
  std::mt19937 rng(3);
  std::vector<Bytes> msgs;
  for (size_t len : {31, 32, 33, 63, 64, 65})
    msgs.push_back(random_bytes(rng, len));
  for (size_t len : {64, 96, 128, 65, 97})
    msgs.push_back(Bytes(len, 0xff));
  Bytes ones_then_one(64, 0xff);
  ones_then_one.push_back(0x01);
  msgs.push_back(ones_then_one);
  std::vector<std::string> want = ztest_rhash_gost_hex(msgs);
  for (size_t i = 0; i < msgs.size(); i++) {
    const Bytes &msg = msgs[i];
    SCOPED_TRACE(testing::Message() << "length " << msg.size() << ", first byte " << int(msg[0]));
    EXPECT_EQ(module_hex(msg), want[i]);
    for (size_t cut = 1; cut < msg.size(); cut++)
      ASSERT_EQ(module_hex(msg, {cut, msg.size() - cut}), want[i]) << "cut at " << cut;
  }
}

/* Two all-one blocks sum to 2^257 - 2, that is 2^256 - 2 modulo 2^256:
 * word 0 keeps its carry-out bit cleared, every word above it is all ones
 * again only if the carry was passed all the way up. */
TEST_F(ZCryptoHashGOST3411, BlockSumCarriesThroughAllWords) {
  Bytes ones(64, 0xff);
  ZHashGOST3411 *ctx = static_cast<ZHashGOST3411 *>(z_crypto_hash_gost3411_new());
  ASSERT_NE(ctx, nullptr);
  z_crypto_hash_gost3411_update(ctx, ones.data(), 64);
  EXPECT_EQ(ctx->sum[0], 0xfffffffeu);
  for (int i = 1; i < 8; i++)
    EXPECT_EQ(ctx->sum[i], 0xffffffffu) << "word " << i;
  z_crypto_hash_gost3411_free(ctx);
}

TEST_F(ZCryptoHashGOST3411, PiecesOfEverySizeMatchOneCall) {
  std::mt19937 rng(5);
  Bytes msg = random_bytes(rng, 3 * 32 + 7);
  std::string want = module_hex(msg);
  EXPECT_EQ(want, ztest_rhash_gost_hex({msg})[0]);
  for (size_t piece = 1; piece <= 33; piece++) {
    std::vector<size_t> pieces(msg.size() / piece, piece);
    if (msg.size() % piece != 0)
      pieces.push_back(msg.size() % piece);
    ASSERT_EQ(module_hex(msg, pieces), want) << "pieces of " << piece;
  }
}

TEST_F(ZCryptoHashGOST3411, RandomMessagesMatchRhash) {
  std::mt19937 rng(7);
  std::vector<Bytes> msgs;
  std::vector<std::vector<size_t>> pieces;
  for (size_t len = 0; len <= 4 * 32 + 1; len++) {
    msgs.push_back(random_bytes(rng, len));
    pieces.push_back(random_pieces(rng, len, 40));
  }
  for (size_t len : {size_t(3u << 20) + 5, size_t(4u << 20) - 3}) {
    msgs.push_back(random_bytes(rng, len));
    pieces.push_back(random_pieces(rng, len, 1 << 16));
  }
  std::vector<std::string> want = ztest_rhash_gost_hex(msgs);
  for (size_t i = 0; i < msgs.size(); i++) {
    SCOPED_TRACE(testing::Message() << "length " << msgs[i].size());
    EXPECT_EQ(module_hex(msgs[i], pieces[i]), want[i]);
    if (msgs[i].size() < 4096 || i + 1 == msgs.size())
      EXPECT_EQ(front_end_hex(msgs[i], pieces[i]), want[i]);
  }
}

/* The bit count L is a 256-bit number: word 0 wraps at 2^32 bits (512 MiB)
 * and 2^32 bytes is bit 3 of word 1. Real input would take gigabytes to get
 * there, so each case starts from a context whose L is set just below the
 * carry (with the bytes it implies waiting in the buffer as zeros) and
 * checks L after the update, and that the buffering derived from L went on
 * exactly as in a context fed the same bytes from the start. */
TEST_F(ZCryptoHashGOST3411, BitCountCarriesAcrossWords) {
  struct Row {
    const char *name;
    zuint32 start[3]; /* words 0..2 of L; the rest are 0 */
    size_t fed;
    zuint32 end[3];
  };
  const Row rows[] = {
      {"past 2^32 bits, block completed", {0xfffffff8, 0, 0}, 1, {0, 1, 0}},
      {"past 2^32 bits, mid-block", {0xffffffd8, 0, 0}, 10, {0x28, 1, 0}},
      {"past 2^32 bytes", {0xffffff00, 7, 0}, 33, {8, 8, 0}},
      {"through word 1 into word 2", {0xffffff00, 0xffffffff, 0}, 32, {0, 0, 1}},
  };
  std::mt19937 rng(9);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    size_t waiting = (row.start[0] & 0xff) / 8;
    Bytes data = random_bytes(rng, row.fed);

    ZHashGOST3411 *ctx = static_cast<ZHashGOST3411 *>(z_crypto_hash_gost3411_new());
    ZHashGOST3411 *plain = static_cast<ZHashGOST3411 *>(z_crypto_hash_gost3411_new());
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(plain, nullptr);
    ctx->len[0] = row.start[0];
    ctx->len[1] = row.start[1];
    ctx->len[2] = row.start[2];
    z_crypto_hash_gost3411_update(ctx, data.data(), zsize(data.size()));

    Bytes zeros(waiting, 0);
    if (waiting != 0)
      z_crypto_hash_gost3411_update(plain, zeros.data(), zsize(waiting));
    z_crypto_hash_gost3411_update(plain, data.data(), zsize(data.size()));

    for (int i = 0; i < 3; i++)
      EXPECT_EQ(ctx->len[i], row.end[i]) << "word " << i;
    for (int i = 3; i < 8; i++)
      EXPECT_EQ(ctx->len[i], 0u) << "word " << i;
    EXPECT_EQ(memcmp(ctx->hash, plain->hash, sizeof(ctx->hash)), 0);
    EXPECT_EQ(memcmp(ctx->sum, plain->sum, sizeof(ctx->sum)), 0);
    size_t left = (row.end[0] & 0xff) / 8;
    EXPECT_EQ(memcmp(ctx->buf, plain->buf, left), 0);

    /* The count goes into the digest: the same bytes with the counted
     * length differ from the plain context's. */
    z_crypto_hash_gost3411_finish(ctx);
    z_crypto_hash_gost3411_finish(plain);
    EXPECT_NE(memcmp(ctx->hash, plain->hash, sizeof(ctx->hash)), 0);
    z_crypto_hash_gost3411_free(ctx);
    z_crypto_hash_gost3411_free(plain);
  }
}

TEST_F(ZCryptoHashGOST3411, ResetStartsNewMessage) {
  std::mt19937 rng(11);
  Bytes noise = random_bytes(rng, 77);
  const zuint8 abc[] = {'a', 'b', 'c'};
  void *ctx = z_crypto_hash_gost3411_new();
  ASSERT_NE(ctx, nullptr);
  z_crypto_hash_gost3411_update(ctx, noise.data(), zsize(noise.size()));
  z_crypto_hash_gost3411_finish(ctx);
  z_crypto_hash_gost3411_reset(ctx);
  z_crypto_hash_gost3411_update(ctx, abc, 3);
  z_crypto_hash_gost3411_finish(ctx);
  EXPECT_EQ(to_hex(z_crypto_hash_gost3411_digest(ctx), 32),
            "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
  z_crypto_hash_gost3411_reset(ctx);
  z_crypto_hash_gost3411_update(ctx, noise.data(), 5);
  z_crypto_hash_gost3411_reset(ctx);
  z_crypto_hash_gost3411_finish(ctx);
  EXPECT_EQ(to_hex(z_crypto_hash_gost3411_digest(ctx), 32),
            "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0");
  z_crypto_hash_gost3411_free(ctx);
}

TEST_F(ZCryptoHashGOST3411, CreationFailureGivesNull) {
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(z_crypto_hash_gost3411_new(), nullptr);
  /* The front end's object, then the context. */
  ZTestAllocator::fail_nth(2);
  EXPECT_EQ(z_crypto_hash_new(Z_CRYPTO_HASH_TYPE_GOST), nullptr);
}

}  // namespace
