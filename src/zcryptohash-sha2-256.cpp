// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-sha2-256.cpp: SHA-256 and SHA-224 (FIPS 180-4) behind the
 * digest front end; the two differ only in their initial value and in how
 * many state words make the digest. Input passes block by block through the
 * context's own buffer, where it is converted to host-order words; the
 * portable compression runs eight rounds per loop pass, the working words
 * changing roles instead of moving. Where the processor has the x86 SHA
 * instructions, whole blocks of input go to the compression in
 * src/zcryptohash-sha-x86.cpp instead, which reads them as bytes.
 */
#include <bit>
#include <string.h>

#include <zcore/zmem.h>

#include "zcryptohash-md-private.h"
#include "zcryptohash-private.h"

namespace {

// The union lets a block be gathered as bytes and then converted in place to the words the
// compression takes, without a second buffer.
struct ZHashSHA2_256 {
  union {
    zuint8 buf[64];
    zuint32 buf_w[16];
  };
  // Host-order chaining words while input is being absorbed; finish turns them in place into the
  // big-endian digest bytes.
  zuint32 hash[8];
  zuint32 len_high; /* times len_low wrapped past 2^32 */
  zuint32 len_low;  /* message bytes, modulo 2^32 */
  // Set once at creation and kept across resets; it selects the initial value and how many words
  // finish converts.
  zboolean is224;
};

// One 0x80 byte, then zeros. Finish takes at most 64 bytes from here, when 56 bytes are already
// buffered (120 - 56).
constexpr zuint8 zz_crypto_hash_sha2_256_pad[64] = {0x80};

constexpr zuint32 zz_crypto_hash_sha2_256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

// Swapping is its own inverse, so the same routine turns message bytes into host words and the
// finished state back into bytes.
inline void zz_crypto_hash_sha2_256_swap_bytes(zuint32 *data, zsize words) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    for (zsize i = 0; i < words; i++)
      data[i] = __builtin_bswap32(data[i]);
  } else {
    (void)data;
    (void)words;
  }
}

#define ZZ_SHA256_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZZ_SHA256_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// Case matters in these names: S0 and S1 mix the working words and use three rotations, while s0
// and s1 feed the schedule and end in a plain shift, which drops bits.
#define ZZ_SHA256_S0(x) (std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22))
#define ZZ_SHA256_S1(x) (std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25))
#define ZZ_SHA256_s0(x) (std::rotr(x, 7) ^ std::rotr(x, 18) ^ ((x) >> 3))
#define ZZ_SHA256_s1(x) (std::rotr(x, 17) ^ std::rotr(x, 19) ^ ((x) >> 10))

// Only d and h are written. The new h is the next round's a, so each following call passes the
// names moved one place along; after eight rounds every name has its first role again. The macro
// also reads w from the scope where it is expanded.
#define ZZ_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                 \
  do {                                                                                             \
    const zuint32 t1 = h + ZZ_SHA256_S1(e) + ZZ_SHA256_CH(e, f, g) + zz_crypto_hash_sha2_256_K[i] + w[i]; \
    d += t1;                                                                                       \
    h = t1 + ZZ_SHA256_S0(a) + ZZ_SHA256_MAJ(a, b, c);                                             \
  } while (0)

/* Rounds 16 to 63 form their schedule word just before they use it. */
#define ZZ_SHA256_ROUND_SCHEDULE(a, b, c, d, e, f, g, h, i)                                        \
  do {                                                                                             \
    w[i] = ZZ_SHA256_s1(w[(i)-2]) + w[(i)-7] + ZZ_SHA256_s0(w[(i)-15]) + w[(i)-16];                \
    ZZ_SHA256_ROUND(a, b, c, d, e, f, g, h, i);                                                    \
  } while (0)

void zz_crypto_hash_sha2_256_process_portable(zuint32 *hash, const zuint32 *data) noexcept {
  // Only the first 16 words are filled from the block, which itself stays unchanged; the rest are
  // undefined until the second loop forms them in order.
  zuint32 w[64];
  memcpy(w, data, 16 * sizeof(zuint32));
  zuint32 a = hash[0];
  zuint32 b = hash[1];
  zuint32 c = hash[2];
  zuint32 d = hash[3];
  zuint32 e = hash[4];
  zuint32 f = hash[5];
  zuint32 g = hash[6];
  zuint32 h = hash[7];

  for (int t = 0; t < 16; t += 8) {
    ZZ_SHA256_ROUND(a, b, c, d, e, f, g, h, t + 0);
    ZZ_SHA256_ROUND(h, a, b, c, d, e, f, g, t + 1);
    ZZ_SHA256_ROUND(g, h, a, b, c, d, e, f, t + 2);
    ZZ_SHA256_ROUND(f, g, h, a, b, c, d, e, t + 3);
    ZZ_SHA256_ROUND(e, f, g, h, a, b, c, d, t + 4);
    ZZ_SHA256_ROUND(d, e, f, g, h, a, b, c, t + 5);
    ZZ_SHA256_ROUND(c, d, e, f, g, h, a, b, t + 6);
    ZZ_SHA256_ROUND(b, c, d, e, f, g, h, a, t + 7);
  }
  // Each word depends on earlier ones: w[16] comes from w[14], w[9], w[1] and w[0], and w[18]
  // already needs w[16] from the same pass. The rounds therefore cannot be reordered.
  for (int t = 16; t < 64; t += 8) {
    ZZ_SHA256_ROUND_SCHEDULE(a, b, c, d, e, f, g, h, t + 0);
    ZZ_SHA256_ROUND_SCHEDULE(h, a, b, c, d, e, f, g, t + 1);
    ZZ_SHA256_ROUND_SCHEDULE(g, h, a, b, c, d, e, f, t + 2);
    ZZ_SHA256_ROUND_SCHEDULE(f, g, h, a, b, c, d, e, t + 3);
    ZZ_SHA256_ROUND_SCHEDULE(e, f, g, h, a, b, c, d, t + 4);
    ZZ_SHA256_ROUND_SCHEDULE(d, e, f, g, h, a, b, c, t + 5);
    ZZ_SHA256_ROUND_SCHEDULE(c, d, e, f, g, h, a, b, t + 6);
    ZZ_SHA256_ROUND_SCHEDULE(b, c, d, e, f, g, h, a, t + 7);
  }

  // After 64 rounds, a multiple of eight, the names are back in their starting roles, so a belongs
  // to hash[0] again and the result is added to the previous state word by word.
  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
  hash[5] += f;
  hash[6] += g;
  hash[7] += h;
}

#undef ZZ_SHA256_ROUND_SCHEDULE
#undef ZZ_SHA256_ROUND
#undef ZZ_SHA256_CH
#undef ZZ_SHA256_MAJ
#undef ZZ_SHA256_S0
#undef ZZ_SHA256_S1
#undef ZZ_SHA256_s0
#undef ZZ_SHA256_s1

/* Compresses one block of 16 host-order words, on whichever path is in
 * use. */
inline void zz_crypto_hash_sha2_256_process(ZHashSHA2_256 *ctx, const zuint32 *data, bool accelerated) noexcept {
#ifdef ZZ_CRYPTO_HASH_SHA_X86
  // Both paths take words already in host order, so callers convert the block first whichever one
  // runs.
  if (accelerated) {
    z_crypto_hash_sha2_256_x86_words_internal(ctx->hash, data);
    return;
  }
#else
  (void)accelerated;
#endif
  zz_crypto_hash_sha2_256_process_portable(ctx->hash, data);
}

void *zz_crypto_hash_sha2_256_new_internal(zboolean is224) noexcept {
  ZHashSHA2_256 *ctx = static_cast<ZHashSHA2_256 *>(z_malloc0(sizeof(ZHashSHA2_256)));
  if (ctx == NULL)
    return NULL;
  // Must be set before the reset below, which picks the initial value from it.
  ctx->is224 = is224;
  z_crypto_hash_sha2_256_reset(ctx);
  return ctx;
}

} // namespace

void *z_crypto_hash_sha2_224_new(void) noexcept { return zz_crypto_hash_sha2_256_new_internal(TRUE); }

void *z_crypto_hash_sha2_256_new(void) noexcept { return zz_crypto_hash_sha2_256_new_internal(FALSE); }

// Leaves is224 alone, so a context restarts as the same digest. A reset is needed before reusing a
// finished context, whose state words are no longer in host order on little-endian machines.
void z_crypto_hash_sha2_256_reset(void *context) noexcept {
  ZHashSHA2_256 *ctx = static_cast<ZHashSHA2_256 *>(context);
  static constexpr zuint32 init224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                         0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  static constexpr zuint32 init256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memset(ctx->buf, 0, sizeof(ctx->buf));
  ctx->len_high = 0;
  ctx->len_low = 0;
  memcpy(ctx->hash, ctx->is224 ? init224 : init256, sizeof(ctx->hash));
}

void z_crypto_hash_sha2_256_update(void *context, const zuint8 *data, zsize len) noexcept {
  ZHashSHA2_256 *ctx = static_cast<ZHashSHA2_256 *>(context);
  const bool accelerated = z_crypto_hash_sha_accelerated_internal();
  z_crypto_hash_md_absorb_internal(
      ctx, data, len,
      [ctx, accelerated] {
        // The conversion overwrites the buffered bytes, so it must run exactly once per full
        // block, just before compression.
        zz_crypto_hash_sha2_256_swap_bytes(ctx->buf_w, 16);
        zz_crypto_hash_sha2_256_process(ctx, ctx->buf_w, accelerated);
      },
      [ctx, accelerated](const zuint8 *blocks, zsize count) -> zsize {
#ifdef ZZ_CRYPTO_HASH_SHA_X86
        /* The instructions swap bytes in registers, so whole blocks are
         * read straight from the caller's data (which stays untouched). */
        if (accelerated) {
          z_crypto_hash_sha2_256_x86_blocks_internal(ctx->hash, blocks, count);
          return count;
        }
#else
        (void)ctx;
        (void)accelerated;
#endif
        (void)blocks;
        (void)count;
        // Reports that no blocks were taken, which leaves them to go through the buffer and the
        // first callback.
        return 0;
      });
}

void z_crypto_hash_sha2_256_finish(void *context) noexcept {
  ZHashSHA2_256 *ctx = static_cast<ZHashSHA2_256 *>(context);
  const zsize left = ctx->len_low % 64;
  // Pads until 56 bytes of a block are filled, leaving eight for the length. With 3 bytes left
  // over it adds 53; with 60 it adds 60, filling that block and 56 bytes of another.
  const zsize last = left < 56 ? 56 - left : 120 - left;
  // The length is stored in bits, so the byte count is multiplied by eight across both words:
  // len_low 0x20000000 gives low 0 and a carry of 1 into high. Both are taken before padding,
  // because update counts the padding bytes as well.
  const zuint32 low = ctx->len_low << 3;
  const zuint32 high = (ctx->len_high << 3) | (ctx->len_low >> 29);

  z_crypto_hash_sha2_256_update(ctx, zz_crypto_hash_sha2_256_pad, last);
  ctx->buf_w[14] = high;
  ctx->buf_w[15] = low;
  // The two length words were stored as host-order values, so only the 14 words before them still
  // need converting.
  zz_crypto_hash_sha2_256_swap_bytes(ctx->buf_w, 14);
  zz_crypto_hash_sha2_256_process(ctx, ctx->buf_w, z_crypto_hash_sha_accelerated_internal());
  /* SHA-224 hands out seven words; the eighth is never read. */
  zz_crypto_hash_sha2_256_swap_bytes(ctx->hash, ctx->is224 ? 7 : 8);
}

// The pointer leads into the context itself, so it is valid only until the context is freed, and
// its bytes are the digest only after finish and before a reset.
const zuint8 *z_crypto_hash_sha2_256_digest(void *context) noexcept {
  return reinterpret_cast<const zuint8 *>(static_cast<ZHashSHA2_256 *>(context)->hash);
}

void z_crypto_hash_sha2_256_free(void *context) noexcept { z_free(context); }

// Changes the counters only, not the buffer or the state. Finish works out the buffered byte count
// from low % 64, so low has to agree with what the buffer holds.
void z_crypto_hash_sha2_256_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept {
  ZHashSHA2_256 *ctx = static_cast<ZHashSHA2_256 *>(context);
  ctx->len_high = high;
  ctx->len_low = low;
}
