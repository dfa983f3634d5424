// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-md5.cpp: MD5 (RFC 1321) behind the digest front end.
 * Input passes block by block through the context's own buffer, where it is
 * converted to host-order words; the compression is written out step by
 * step.
 */
#include <bit>
#include <string.h>

#include <zcore/zmem.h>

#include "zcryptohash-md-private.h"
#include "zcryptohash-private.h"

namespace {

// The two union members view the same 64 bytes: input is gathered through buf and compressed
// through buf_w. No separate fill count is kept, since len_low % 64 tells how many bytes are
// waiting. hash holds the chaining state in host order until z_crypto_hash_md5_finish() turns it
// into the digest bytes in place, so a finished context needs a reset before the next message.
struct ZHashMD5 {
  union {
    zuint8 buf[64];
    zuint32 buf_w[16];
  };
  zuint32 hash[4];
  zuint32 len_high; /* times len_low wrapped past 2^32 */
  zuint32 len_low;  /* message bytes, modulo 2^32 */
};

// Only the first byte is set; the rest are zero. 64 bytes suffice because
// z_crypto_hash_md5_finish() asks for at most 120 - 56 = 64.
constexpr zuint8 zz_crypto_hash_md5_pad[64] = {0x80};

/* MD5 reads its input as little-endian words: nothing to do on a
 * little-endian host. */
inline void zz_crypto_hash_md5_swap_bytes(zuint32 *data, zsize words) noexcept {
  // The swap is its own inverse, so the same function turns input bytes into words and, at the
  // end, hash words into digest bytes.
  if constexpr (std::endian::native == std::endian::big) {
    for (zsize i = 0; i < words; i++)
      data[i] = __builtin_bswap32(data[i]);
  } else {
    (void)data;
    (void)words;
  }
}

/* The round functions; F in the form that needs one operation less. */
#define ZZ_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZZ_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define ZZ_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Expands to several bare statements, so it cannot be the body of an unbraced if. Only the first
// word argument changes; callers rotate the names from step to step instead of moving values
// between variables.
#define ZZ_MD5_STEP(f, a, b, c, d, x, s, k)                                                        \
  a += (x) + (k);                                                                                  \
  a += f(b, c, d);                                                                                 \
  a = std::rotl(a, s) + (b)

/* G split into its two disjoint halves, added separately: the half that
 * does not need b, the newest word, is ready early. */
#define ZZ_MD5_STEP_G(a, b, c, d, x, s, k)                                                         \
  a += (x) + (k);                                                                                  \
  a += (c) & ~(d);                                                                                 \
  a += (b) & (d);                                                                                  \
  a = std::rotl(a, s) + (b)

// Mixes one block into the chaining state. x must already be in host order; neither it nor the
// byte counters are changed.
void zz_crypto_hash_md5_process(ZHashMD5 *ctx, const zuint32 *x) noexcept {
  zuint32 a = ctx->hash[0];
  zuint32 b = ctx->hash[1];
  zuint32 c = ctx->hash[2];
  zuint32 d = ctx->hash[3];

  ZZ_MD5_STEP(ZZ_MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
  ZZ_MD5_STEP(ZZ_MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
  ZZ_MD5_STEP(ZZ_MD5_F, c, d, a, b, x[2], 17, 0x242070db);
  ZZ_MD5_STEP(ZZ_MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
  ZZ_MD5_STEP(ZZ_MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
  ZZ_MD5_STEP(ZZ_MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
  ZZ_MD5_STEP(ZZ_MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
  ZZ_MD5_STEP(ZZ_MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
  ZZ_MD5_STEP(ZZ_MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
  ZZ_MD5_STEP(ZZ_MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
  ZZ_MD5_STEP(ZZ_MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
  ZZ_MD5_STEP(ZZ_MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
  ZZ_MD5_STEP(ZZ_MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
  ZZ_MD5_STEP(ZZ_MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
  ZZ_MD5_STEP(ZZ_MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
  ZZ_MD5_STEP(ZZ_MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

  // From here the message words are taken five apart modulo 16, starting at 1: 1, 6, 11, 0 and so
  // on.
  ZZ_MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562);
  ZZ_MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340);
  ZZ_MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51);
  ZZ_MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  ZZ_MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d);
  ZZ_MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453);
  ZZ_MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681);
  ZZ_MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  ZZ_MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6);
  ZZ_MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6);
  ZZ_MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87);
  ZZ_MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed);
  ZZ_MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905);
  ZZ_MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8);
  ZZ_MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9);
  ZZ_MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Words three apart, starting at 5.
  ZZ_MD5_STEP(ZZ_MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
  ZZ_MD5_STEP(ZZ_MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
  ZZ_MD5_STEP(ZZ_MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
  ZZ_MD5_STEP(ZZ_MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
  ZZ_MD5_STEP(ZZ_MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
  ZZ_MD5_STEP(ZZ_MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  ZZ_MD5_STEP(ZZ_MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  ZZ_MD5_STEP(ZZ_MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
  ZZ_MD5_STEP(ZZ_MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
  ZZ_MD5_STEP(ZZ_MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
  ZZ_MD5_STEP(ZZ_MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
  ZZ_MD5_STEP(ZZ_MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
  ZZ_MD5_STEP(ZZ_MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
  ZZ_MD5_STEP(ZZ_MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
  ZZ_MD5_STEP(ZZ_MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  ZZ_MD5_STEP(ZZ_MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

  // Words seven apart, starting at 0: 0, 7, 14, then 21 modulo 16 = 5.
  ZZ_MD5_STEP(ZZ_MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
  ZZ_MD5_STEP(ZZ_MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
  ZZ_MD5_STEP(ZZ_MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
  ZZ_MD5_STEP(ZZ_MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
  ZZ_MD5_STEP(ZZ_MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
  ZZ_MD5_STEP(ZZ_MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  ZZ_MD5_STEP(ZZ_MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
  ZZ_MD5_STEP(ZZ_MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
  ZZ_MD5_STEP(ZZ_MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  ZZ_MD5_STEP(ZZ_MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  ZZ_MD5_STEP(ZZ_MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
  ZZ_MD5_STEP(ZZ_MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
  ZZ_MD5_STEP(ZZ_MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
  ZZ_MD5_STEP(ZZ_MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
  ZZ_MD5_STEP(ZZ_MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  ZZ_MD5_STEP(ZZ_MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

  // After 64 steps, a multiple of four, each variable is back in its own role, so a adds to
  // hash[0] and so on, modulo 2^32.
  ctx->hash[0] += a;
  ctx->hash[1] += b;
  ctx->hash[2] += c;
  ctx->hash[3] += d;
}

#undef ZZ_MD5_STEP
#undef ZZ_MD5_F
#undef ZZ_MD5_STEP_G
#undef ZZ_MD5_H
#undef ZZ_MD5_I

} // namespace

void *z_crypto_hash_md5_new(void) noexcept {
  ZHashMD5 *ctx = static_cast<ZHashMD5 *>(z_malloc0(sizeof(ZHashMD5)));
  if (ctx == NULL)
    return NULL;
  // Zeroed memory is not a valid start, because the initial chaining words are not zero.
  z_crypto_hash_md5_reset(ctx);
  return ctx;
}

void z_crypto_hash_md5_reset(void *context) noexcept {
  ZHashMD5 *ctx = static_cast<ZHashMD5 *>(context);
  memset(ctx->buf, 0, sizeof(ctx->buf));
  // The counters also give the buffer's fill, so clearing them is what discards waiting input.
  ctx->len_high = 0;
  ctx->len_low = 0;
  ctx->hash[0] = 0x67452301;
  ctx->hash[1] = 0xefcdab89;
  ctx->hash[2] = 0x98badcfe;
  ctx->hash[3] = 0x10325476;
}

void z_crypto_hash_md5_update(void *context, const zuint8 *data, zsize len) noexcept {
  ZHashMD5 *ctx = static_cast<ZHashMD5 *>(context);
  // The second callback takes no blocks, so each whole block is copied into the buffer first, and
  // data needs no alignment. With 10 bytes waiting, 100 new ones complete a block with 54 and
  // leave 46 buffered.
  z_crypto_hash_md_absorb_internal(
      ctx, data, len,
      [ctx] {
        // Swapping in place is harmless: the block is used up by the next call, and later input
        // overwrites it.
        zz_crypto_hash_md5_swap_bytes(ctx->buf_w, 16);
        zz_crypto_hash_md5_process(ctx, ctx->buf_w);
      },
      [](const zuint8 *, zsize) -> zsize { return 0; });
}

void z_crypto_hash_md5_finish(void *context) noexcept {
  ZHashMD5 *ctx = static_cast<ZHashMD5 *>(context);
  const zsize left = ctx->len_low % 64;
  // Pads to 56 bytes modulo 64, leaving eight for the length. With 3 bytes waiting this is 53;
  // with 60 it is also 60, which fills one block and 56 bytes of another. It is at least 1, so the
  // 0x80 byte is always added.
  const zsize last = left < 56 ? 56 - left : 120 - left;
  // The length in bits must be taken before the padding goes through update, which advances the
  // counters. The three bits shifted out of len_low move into high: 0x20000001 bytes give low 8
  // and high 1.
  const zuint32 low = ctx->len_low << 3;
  const zuint32 high = (ctx->len_high << 3) | (ctx->len_low >> 29);

  z_crypto_hash_md5_update(ctx, zz_crypto_hash_md5_pad, last);
  // The length goes in low word first and is already in host order, which is why the swap below
  // covers only the 14 words before it.
  ctx->buf_w[14] = low;
  ctx->buf_w[15] = high;
  zz_crypto_hash_md5_swap_bytes(ctx->buf_w, 14);
  zz_crypto_hash_md5_process(ctx, ctx->buf_w);
  zz_crypto_hash_md5_swap_bytes(ctx->hash, 4);
}

// The result points at 16 bytes inside the context, so it lasts only until the context is reset or
// freed. Before finish these bytes are merely the chaining state.
const zuint8 *z_crypto_hash_md5_digest(void *context) noexcept {
  return reinterpret_cast<const zuint8 *>(static_cast<ZHashMD5 *>(context)->hash);
}

void z_crypto_hash_md5_free(void *context) noexcept { z_free(context); }

void z_crypto_hash_md5_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept {
  ZHashMD5 *ctx = static_cast<ZHashMD5 *>(context);
  // The chaining state stays as it is. High 1 and low 0 make finish record 2^35 bits, stored as
  // high word 8 and low word 0.
  ctx->len_high = high;
  ctx->len_low = low;
}
