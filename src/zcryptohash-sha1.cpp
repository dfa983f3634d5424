// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-sha1.cpp: SHA-1 (FIPS 180-4) behind the digest front end.
 * Input passes block by block through the context's own buffer, where it is
 * converted to host-order words; the portable compression is written out
 * step by step over a 16-word circular schedule, whose words are formed
 * four at a time on lanes, eight steps ahead. Where the processor has
 * the x86 SHA instructions, whole blocks of input go to the compression in
 * src/zcryptohash-sha-x86.cpp instead, which reads them as bytes.
 */
#include <bit>
#include <string.h>

#include <zcore/zmem.h>

#include "zcryptohash-md-private.h"
#include "zcryptohash-private.h"

namespace {

struct ZHashSHA1 {
  union {
    zuint8 buf[64];
    zuint32 buf_w[16];
  };
  zuint32 hash[5];
  zuint32 len_high; /* times len_low wrapped past 2^32 */
  zuint32 len_low;  /* message bytes, modulo 2^32 */
};

constexpr zuint8 zz_crypto_hash_sha1_pad[64] = {0x80};

/* Lanes need the vector extensions of GCC 12 and later or of Clang. */
#if defined(__has_builtin)
#  if __has_builtin(__builtin_shufflevector)
#    define ZZ_SHA1_LANES 1
#  endif
#endif

#ifdef ZZ_SHA1_LANES
/* Four 32-bit words on lanes, for the byte-order conversion and the
 * schedule below. GCC and Clang turn the lane arithmetic into vector
 * instructions where the processor has them (SSE2 on every x86-64) and into
 * plain code elsewhere; lane 0 is the word at the lower address on either
 * byte order. */
typedef zuint32 zz_sha1_quad __attribute__((vector_size(16)));
typedef zuint16 zz_sha1_halves __attribute__((vector_size(16)));
#endif

/* SHA-1 reads its input as big-endian words: nothing to do on a big-endian
 * host. Whole groups of four words are converted on lanes (halves swapped,
 * then the bytes of each half) and stored back as one piece, so that the
 * compression's wide loads of the block find it in one store. */
inline void zz_crypto_hash_sha1_swap_bytes(zuint32 *data, zsize words) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    zsize i = 0;
#ifdef ZZ_SHA1_LANES
    /* The whole groups are counted first: with `i + 4 <= words` as the
     * bound, GCC for 32-bit x86 warns that the word loop below runs past
     * 2^30 iterations, which it never does. */
    const zsize groups_end = words / 4 * 4;
    for (; i < groups_end; i += 4) {
      zz_sha1_halves x;
      memcpy(&x, data + i, sizeof(x));
      x = __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
      x = (x << 8) | (x >> 8);
      memcpy(data + i, &x, sizeof(x));
    }
#endif
    for (; i < words; i++)
      data[i] = __builtin_bswap32(data[i]);
  } else {
    (void)data;
    (void)words;
  }
}

#define ZZ_SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZZ_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define ZZ_SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

#ifdef ZZ_SHA1_LANES
/* The schedule is computed four words at a time on lanes. The four vectors
 * x0 to x3 hold the window; each new one is also stored into w in place of
 * the words it replaces, where the steps read it. */

#  define ZZ_SHA1_QUAD_ROTL1(x) (((x) << 1) | ((x) >> 31))

/* Words t to t + 3 (t a multiple of 4) from q16 = words t - 16 to t - 13,
 * q12, q8 and q4 = words t - 4 to t - 1; the result replaces q16. Word
 * t + 3 needs word t itself: it is first formed without it, and the rotated
 * word t is folded in afterwards. The empty asm tells the compiler that w
 * changed in memory, so that the steps load their words from there instead
 * of taking them apart from vector registers, which costs more. */
#  define ZZ_SHA1_SCHEDULE4(q16, q12, q8, q4, t)                                                   \
    do {                                                                                           \
      const zz_sha1_quad zero = {0, 0, 0, 0};                                                      \
      zz_sha1_quad x = q16 ^ __builtin_shufflevector(q16, q12, 2, 3, 4, 5) ^ q8 ^                  \
                       __builtin_shufflevector(q4, zero, 1, 2, 3, 4);                              \
      x = ZZ_SHA1_QUAD_ROTL1(x);                                                                   \
      q16 = x ^ ZZ_SHA1_QUAD_ROTL1(__builtin_shufflevector(zero, x, 0, 1, 2, 4));                  \
      memcpy(w + ((t)&15), &q16, sizeof(q16));                                                     \
      __asm__("" : "+m"(w));                                                                       \
    } while (0)
#  define ZZ_SHA1_SCHEDULE_INIT()                                                                  \
    zz_sha1_quad x0, x1, x2, x3;                                                                   \
    memcpy(&x0, w + 0, sizeof(x0));                                                                \
    memcpy(&x1, w + 4, sizeof(x1));                                                                \
    memcpy(&x2, w + 8, sizeof(x2));                                                                \
    memcpy(&x3, w + 12, sizeof(x3))
#else
/* Word t of the schedule replaces word t - 16 in the 16-word window. */
#  define ZZ_SHA1_SCHEDULE1(t)                                                                     \
    (w[(t)&15] = std::rotl(w[((t)-3) & 15] ^ w[((t)-8) & 15] ^ w[((t)-14) & 15] ^ w[(t)&15], 1))
#  define ZZ_SHA1_SCHEDULE4(q16, q12, q8, q4, t)                                                   \
    do {                                                                                           \
      ZZ_SHA1_SCHEDULE1(t);                                                                        \
      ZZ_SHA1_SCHEDULE1((t) + 1);                                                                  \
      ZZ_SHA1_SCHEDULE1((t) + 2);                                                                  \
      ZZ_SHA1_SCHEDULE1((t) + 3);                                                                  \
    } while (0)
#  define ZZ_SHA1_SCHEDULE_INIT() ((void)0)
#endif

/* One step; the caller rotates the roles of the five words instead of
 * moving them. */
#define ZZ_SHA1_STEP(a, b, c, d, e, f, k, wt)                                                      \
  e += std::rotl(a, 5) + f(b, c, d) + (k) + (wt);                                                  \
  b = std::rotl(b, 30)

/* The schedule runs eight steps ahead of the steps: each group of four
 * words is ready long before it is needed, and is only formed once the
 * steps no longer need the four words it replaces. */
void zz_crypto_hash_sha1_process_portable(zuint32 *hash, const zuint32 *data) noexcept {
  zuint32 w[16];
  memcpy(w, data, sizeof(w));
  ZZ_SHA1_SCHEDULE_INIT();
  zuint32 a = hash[0];
  zuint32 b = hash[1];
  zuint32 c = hash[2];
  zuint32 d = hash[3];
  zuint32 e = hash[4];

  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_CH, 0x5a827999, w[0]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_CH, 0x5a827999, w[1]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_CH, 0x5a827999, w[2]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_CH, 0x5a827999, w[3]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_CH, 0x5a827999, w[4]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_CH, 0x5a827999, w[5]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_CH, 0x5a827999, w[6]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_CH, 0x5a827999, w[7]);
  ZZ_SHA1_SCHEDULE4(x0, x1, x2, x3, 16);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_CH, 0x5a827999, w[8]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_CH, 0x5a827999, w[9]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_CH, 0x5a827999, w[10]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_CH, 0x5a827999, w[11]);
  ZZ_SHA1_SCHEDULE4(x1, x2, x3, x0, 20);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_CH, 0x5a827999, w[12]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_CH, 0x5a827999, w[13]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_CH, 0x5a827999, w[14]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_CH, 0x5a827999, w[15]);
  ZZ_SHA1_SCHEDULE4(x2, x3, x0, x1, 24);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_CH, 0x5a827999, w[0]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_CH, 0x5a827999, w[1]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_CH, 0x5a827999, w[2]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_CH, 0x5a827999, w[3]);
  ZZ_SHA1_SCHEDULE4(x3, x0, x1, x2, 28);

  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0x6ed9eba1, w[4]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0x6ed9eba1, w[5]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0x6ed9eba1, w[6]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0x6ed9eba1, w[7]);
  ZZ_SHA1_SCHEDULE4(x0, x1, x2, x3, 32);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0x6ed9eba1, w[8]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0x6ed9eba1, w[9]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0x6ed9eba1, w[10]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0x6ed9eba1, w[11]);
  ZZ_SHA1_SCHEDULE4(x1, x2, x3, x0, 36);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0x6ed9eba1, w[12]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0x6ed9eba1, w[13]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0x6ed9eba1, w[14]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0x6ed9eba1, w[15]);
  ZZ_SHA1_SCHEDULE4(x2, x3, x0, x1, 40);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0x6ed9eba1, w[0]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0x6ed9eba1, w[1]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0x6ed9eba1, w[2]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0x6ed9eba1, w[3]);
  ZZ_SHA1_SCHEDULE4(x3, x0, x1, x2, 44);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0x6ed9eba1, w[4]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0x6ed9eba1, w[5]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0x6ed9eba1, w[6]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0x6ed9eba1, w[7]);
  ZZ_SHA1_SCHEDULE4(x0, x1, x2, x3, 48);

  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[8]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[9]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[10]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[11]);
  ZZ_SHA1_SCHEDULE4(x1, x2, x3, x0, 52);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[12]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[13]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[14]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[15]);
  ZZ_SHA1_SCHEDULE4(x2, x3, x0, x1, 56);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[0]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[1]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[2]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[3]);
  ZZ_SHA1_SCHEDULE4(x3, x0, x1, x2, 60);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[4]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[5]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[6]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[7]);
  ZZ_SHA1_SCHEDULE4(x0, x1, x2, x3, 64);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[8]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[9]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[10]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_MAJ, 0x8f1bbcdc, w[11]);
  ZZ_SHA1_SCHEDULE4(x1, x2, x3, x0, 68);

  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0xca62c1d6, w[12]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0xca62c1d6, w[13]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0xca62c1d6, w[14]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0xca62c1d6, w[15]);
  ZZ_SHA1_SCHEDULE4(x2, x3, x0, x1, 72);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0xca62c1d6, w[0]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0xca62c1d6, w[1]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0xca62c1d6, w[2]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0xca62c1d6, w[3]);
  ZZ_SHA1_SCHEDULE4(x3, x0, x1, x2, 76);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0xca62c1d6, w[4]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0xca62c1d6, w[5]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0xca62c1d6, w[6]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0xca62c1d6, w[7]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0xca62c1d6, w[8]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0xca62c1d6, w[9]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0xca62c1d6, w[10]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0xca62c1d6, w[11]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0xca62c1d6, w[12]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0xca62c1d6, w[13]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0xca62c1d6, w[14]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0xca62c1d6, w[15]);

  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
}

#undef ZZ_SHA1_STEP
#undef ZZ_SHA1_SCHEDULE_INIT
#undef ZZ_SHA1_SCHEDULE4
#undef ZZ_SHA1_SCHEDULE1
#undef ZZ_SHA1_QUAD_ROTL1
#undef ZZ_SHA1_CH
#undef ZZ_SHA1_PARITY
#undef ZZ_SHA1_MAJ

/* Compresses one block of 16 host-order words, on whichever path is in
 * use. */
inline void zz_crypto_hash_sha1_process(ZHashSHA1 *ctx, const zuint32 *data, bool accelerated) noexcept {
#ifdef ZZ_CRYPTO_HASH_SHA_X86
  if (accelerated) {
    z_crypto_hash_sha1_x86_words_internal(ctx->hash, data);
    return;
  }
#else
  (void)accelerated;
#endif
  zz_crypto_hash_sha1_process_portable(ctx->hash, data);
}

} // namespace

void *z_crypto_hash_sha1_new(void) noexcept {
  ZHashSHA1 *ctx = static_cast<ZHashSHA1 *>(z_malloc0(sizeof(ZHashSHA1)));
  if (ctx == NULL)
    return NULL;
  z_crypto_hash_sha1_reset(ctx);
  return ctx;
}

void z_crypto_hash_sha1_reset(void *context) noexcept {
  ZHashSHA1 *ctx = static_cast<ZHashSHA1 *>(context);
  memset(ctx->buf, 0, sizeof(ctx->buf));
  ctx->len_high = 0;
  ctx->len_low = 0;
  ctx->hash[0] = 0x67452301;
  ctx->hash[1] = 0xefcdab89;
  ctx->hash[2] = 0x98badcfe;
  ctx->hash[3] = 0x10325476;
  ctx->hash[4] = 0xc3d2e1f0;
}

void z_crypto_hash_sha1_update(void *context, const zuint8 *data, zsize len) noexcept {
  ZHashSHA1 *ctx = static_cast<ZHashSHA1 *>(context);
  const bool accelerated = z_crypto_hash_sha_accelerated_internal();
  z_crypto_hash_md_absorb_internal(
      ctx, data, len,
      [ctx, accelerated] {
        zz_crypto_hash_sha1_swap_bytes(ctx->buf_w, 16);
        zz_crypto_hash_sha1_process(ctx, ctx->buf_w, accelerated);
      },
      [ctx, accelerated](const zuint8 *blocks, zsize count) -> zsize {
#ifdef ZZ_CRYPTO_HASH_SHA_X86
        /* The instructions swap bytes in registers, so whole blocks are
         * read straight from the caller's data (which stays untouched). */
        if (accelerated) {
          z_crypto_hash_sha1_x86_blocks_internal(ctx->hash, blocks, count);
          return count;
        }
#else
        (void)ctx;
        (void)accelerated;
#endif
        (void)blocks;
        (void)count;
        return 0;
      });
}

void z_crypto_hash_sha1_finish(void *context) noexcept {
  ZHashSHA1 *ctx = static_cast<ZHashSHA1 *>(context);
  const zsize left = ctx->len_low % 64;
  const zsize last = left < 56 ? 56 - left : 120 - left;
  const zuint32 low = ctx->len_low << 3;
  const zuint32 high = (ctx->len_high << 3) | (ctx->len_low >> 29);

  z_crypto_hash_sha1_update(ctx, zz_crypto_hash_sha1_pad, last);
  ctx->buf_w[14] = high;
  ctx->buf_w[15] = low;
  zz_crypto_hash_sha1_swap_bytes(ctx->buf_w, 14);
  zz_crypto_hash_sha1_process(ctx, ctx->buf_w, z_crypto_hash_sha_accelerated_internal());
  zz_crypto_hash_sha1_swap_bytes(ctx->hash, 5);
}

const zuint8 *z_crypto_hash_sha1_digest(void *context) noexcept {
  return reinterpret_cast<const zuint8 *>(static_cast<ZHashSHA1 *>(context)->hash);
}

void z_crypto_hash_sha1_free(void *context) noexcept { z_free(context); }

void z_crypto_hash_sha1_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept {
  ZHashSHA1 *ctx = static_cast<ZHashSHA1 *>(context);
  ctx->len_high = high;
  ctx->len_low = low;
}
