/*
 * src/zcryptohash-sha2-512.cpp: SHA-512 and SHA-384 (FIPS 180-4) behind the
 * digest front end, on native 64-bit words throughout; the two differ only
 * in their initial value and in how many state words make the digest.
 * Input passes block by block through the context's own buffer, where it is
 * converted to host-order words; the compression runs eight rounds per
 * loop pass, the working words changing roles instead of moving, and fills
 * its 80-word schedule two words at a time on pairs of lanes as the rounds
 * go, two passes ahead of the rounds that need them.
 */
#include <bit>
#include <string.h>

#include <zcore/zmem.h>

#include "zcryptohash-md-private.h"
#include "zcryptohash-private.h"

namespace {

struct ZHashSHA2_512 {
  union {
    zuint8 buf[128];
    zuint64 buf_w[16];
  };
  zuint64 hash[8];
  zuint64 len_high; /* times len_low wrapped past 2^64 */
  zuint64 len_low;  /* message bytes, modulo 2^64 */
  zboolean is384;
};

constexpr zuint8 zz_crypto_hash_sha2_512_pad[128] = {0x80};

constexpr zuint64 zz_crypto_hash_sha2_512_K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817
};

/* Lanes need the vector extensions of GCC 12 and later or of Clang. */
#if defined(__has_builtin)
#  if __has_builtin(__builtin_shufflevector)
#    define ZZ_SHA512_LANES 1
#  endif
#endif

#ifdef ZZ_SHA512_LANES
/* Pairs of 64-bit lanes, for the byte-order conversion and the schedule
 * below. GCC and Clang turn the lane arithmetic into vector instructions
 * where the processor has them (SSE2 on every x86-64) and into plain 64-bit
 * code elsewhere; lane 0 is the word at the lower address on either byte
 * order. */
typedef zuint64 zz_sha512_pair __attribute__((vector_size(16)));
typedef zuint16 zz_sha512_halves __attribute__((vector_size(16)));
#endif

/* Whole pairs of words are converted on lanes (the four 16-bit pieces of
 * each word reversed, then the bytes of each piece) and stored back as one
 * piece, so that the schedule's wide loads of the block find it in one
 * store. */
inline void zz_crypto_hash_sha2_512_swap_bytes(zuint64 *data, zsize words) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    zsize i = 0;
#ifdef ZZ_SHA512_LANES
    for (; i + 2 <= words; i += 2) {
      zz_sha512_halves x;
      memcpy(&x, data + i, sizeof(x));
      x = __builtin_shufflevector(x, x, 3, 2, 1, 0, 7, 6, 5, 4);
      x = (x << 8) | (x >> 8);
      memcpy(data + i, &x, sizeof(x));
    }
#endif
    for (; i < words; i++)
      data[i] = __builtin_bswap64(data[i]);
  } else {
    (void)data;
    (void)words;
  }
}

#define ZZ_SHA512_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZZ_SHA512_S0(x) (std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39))
#define ZZ_SHA512_S1(x) (std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41))
#define ZZ_SHA512_s0(x) (std::rotr(x, 1) ^ std::rotr(x, 8) ^ ((x) >> 7))
#define ZZ_SHA512_s1(x) (std::rotr(x, 19) ^ std::rotr(x, 61) ^ ((x) >> 6))

#ifdef ZZ_SHA512_LANES
/* The schedule is computed two words at a time on pairs of lanes: word
 * t + 1 needs nothing of word t, only words from t - 1 back. On the vector
 * units the schedule leaves the integer units to the rounds. */

/* sigma0 and sigma1 with the shifts of like direction nested, which needs
 * fewer register copies than three separate rotations. */
#  define ZZ_SHA512_PAIR_s0(x) ((((((x) >> 1) ^ (x)) >> 6) ^ (x)) >> 1 ^ ((((x) << 7) ^ (x)) << 56))
#  define ZZ_SHA512_PAIR_s1(x) ((((((x) >> 42) ^ (x)) >> 13) ^ (x)) >> 6 ^ ((((x) << 42) ^ (x)) << 3))

inline zz_sha512_pair zz_crypto_hash_sha2_512_pair_load(const zuint64 *w) noexcept {
  zz_sha512_pair p;
  memcpy(&p, w, sizeof(p));
  return p;
}

/* Words t and t + 1 of the schedule in w, t even. The pairs at odd
 * positions, (t - 15, t - 14) and (t - 7, t - 6), are put together from two
 * stored pairs each: a load across two earlier stores would wait for them
 * to reach the cache. */
inline void zz_crypto_hash_sha2_512_pair_step(zuint64 *w, int t) noexcept {
  const zz_sha512_pair w16 = zz_crypto_hash_sha2_512_pair_load(w + t - 16);
  const zz_sha512_pair w14 = zz_crypto_hash_sha2_512_pair_load(w + t - 14);
  const zz_sha512_pair w8 = zz_crypto_hash_sha2_512_pair_load(w + t - 8);
  const zz_sha512_pair w6 = zz_crypto_hash_sha2_512_pair_load(w + t - 6);
  const zz_sha512_pair w2 = zz_crypto_hash_sha2_512_pair_load(w + t - 2);
  const zz_sha512_pair w15 = __builtin_shufflevector(w16, w14, 1, 2);
  const zz_sha512_pair w7 = __builtin_shufflevector(w8, w6, 1, 2);
  const zz_sha512_pair p = w16 + ZZ_SHA512_PAIR_s1(w2) + w7 + ZZ_SHA512_PAIR_s0(w15);
  memcpy(w + t, &p, sizeof(p));
}

#  undef ZZ_SHA512_PAIR_s1
#  undef ZZ_SHA512_PAIR_s0
#else
inline void zz_crypto_hash_sha2_512_pair_step(zuint64 *w, int t) noexcept {
  w[t] = ZZ_SHA512_s1(w[t - 2]) + w[t - 7] + ZZ_SHA512_s0(w[t - 15]) + w[t - 16];
  w[t + 1] = ZZ_SHA512_s1(w[t - 1]) + w[t - 6] + ZZ_SHA512_s0(w[t - 14]) + w[t - 15];
}
#endif

#if defined(__GNUC__)
/* Makes the compiler take v as freshly computed, so that it keeps the
 * order of additions written below instead of regrouping them; no code
 * results. */
#  define ZZ_SHA512_PIN(v) __asm__("" : "+r"(v))
#else
#  define ZZ_SHA512_PIN(v) ((void)0)
#endif

/* One round, T1 accumulated in h. Everything but Sigma1(e) is summed
 * before it, so that the next e is two additions behind Sigma1(e); the next
 * a likewise follows Sigma0(a) by one. Maj(a, b, c) is taken as
 * b ^ ((a ^ b) & (b ^ c)): this round's a ^ b, left in ab, is the next
 * round's b ^ c, handed in as bc. */
#define ZZ_SHA512_ROUND(a, b, c, d, e, f, g, h, ab, bc, i)                                         \
  do {                                                                                             \
    h += zz_crypto_hash_sha2_512_K[i];                                                             \
    h += w[i];                                                                                     \
    h += ZZ_SHA512_CH(e, f, g);                                                                    \
    ZZ_SHA512_PIN(h);                                                                              \
    h += ZZ_SHA512_S1(e);                                                                          \
    ZZ_SHA512_PIN(h);                                                                              \
    d += h;                                                                                        \
    ab = a ^ b;                                                                                    \
    h += b ^ (ab & bc);                                                                            \
    ZZ_SHA512_PIN(h);                                                                              \
    h += ZZ_SHA512_S0(a);                                                                          \
  } while (0)

#define ZZ_SHA512_EIGHT_ROUNDS(t)                                                                  \
  do {                                                                                             \
    ZZ_SHA512_ROUND(a, b, c, d, e, f, g, h, y, x, (t) + 0);                                        \
    ZZ_SHA512_ROUND(h, a, b, c, d, e, f, g, x, y, (t) + 1);                                        \
    ZZ_SHA512_ROUND(g, h, a, b, c, d, e, f, y, x, (t) + 2);                                        \
    ZZ_SHA512_ROUND(f, g, h, a, b, c, d, e, x, y, (t) + 3);                                        \
    ZZ_SHA512_ROUND(e, f, g, h, a, b, c, d, y, x, (t) + 4);                                        \
    ZZ_SHA512_ROUND(d, e, f, g, h, a, b, c, x, y, (t) + 5);                                        \
    ZZ_SHA512_ROUND(c, d, e, f, g, h, a, b, y, x, (t) + 6);                                        \
    ZZ_SHA512_ROUND(b, c, d, e, f, g, h, a, x, y, (t) + 7);                                        \
  } while (0)

/* The schedule is filled as the rounds go: each pass of eight rounds
 * computes the eight words that the pass after next needs. The rounds are
 * bound by the chain from one e (or a) to the next, and the independent
 * schedule arithmetic fills the units they leave idle; computed up front,
 * it would add its own chain of dependent words to the block's time. */
void zz_crypto_hash_sha2_512_process(ZHashSHA2_512 *ctx, const zuint64 *data) noexcept {
  alignas(16) zuint64 w[80];
  memcpy(w, data, 16 * sizeof(zuint64));

  zuint64 a = ctx->hash[0];
  zuint64 b = ctx->hash[1];
  zuint64 c = ctx->hash[2];
  zuint64 d = ctx->hash[3];
  zuint64 e = ctx->hash[4];
  zuint64 f = ctx->hash[5];
  zuint64 g = ctx->hash[6];
  zuint64 h = ctx->hash[7];
  zuint64 x = b ^ c;
  zuint64 y;

  for (int t = 0; t < 64; t += 8) {
    zz_crypto_hash_sha2_512_pair_step(w, t + 16);
    zz_crypto_hash_sha2_512_pair_step(w, t + 18);
    zz_crypto_hash_sha2_512_pair_step(w, t + 20);
    zz_crypto_hash_sha2_512_pair_step(w, t + 22);
    ZZ_SHA512_EIGHT_ROUNDS(t);
  }
  for (int t = 64; t < 80; t += 8)
    ZZ_SHA512_EIGHT_ROUNDS(t);

  ctx->hash[0] += a;
  ctx->hash[1] += b;
  ctx->hash[2] += c;
  ctx->hash[3] += d;
  ctx->hash[4] += e;
  ctx->hash[5] += f;
  ctx->hash[6] += g;
  ctx->hash[7] += h;
}

#undef ZZ_SHA512_EIGHT_ROUNDS
#undef ZZ_SHA512_ROUND
#undef ZZ_SHA512_PIN
#undef ZZ_SHA512_CH
#undef ZZ_SHA512_S0
#undef ZZ_SHA512_S1
#undef ZZ_SHA512_s0
#undef ZZ_SHA512_s1

void *zz_crypto_hash_sha2_512_new_internal(zboolean is384) noexcept {
  ZHashSHA2_512 *ctx = static_cast<ZHashSHA2_512 *>(z_malloc0(sizeof(ZHashSHA2_512)));
  if (ctx == NULL)
    return NULL;
  ctx->is384 = is384;
  z_crypto_hash_sha2_512_reset(ctx);
  return ctx;
}

} // namespace

void *z_crypto_hash_sha2_384_new(void) noexcept { return zz_crypto_hash_sha2_512_new_internal(TRUE); }

void *z_crypto_hash_sha2_512_new(void) noexcept { return zz_crypto_hash_sha2_512_new_internal(FALSE); }

void z_crypto_hash_sha2_512_reset(void *context) noexcept {
  ZHashSHA2_512 *ctx = static_cast<ZHashSHA2_512 *>(context);
  static constexpr zuint64 init384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                         0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                         0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  static constexpr zuint64 init512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                         0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                         0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  memset(ctx->buf, 0, sizeof(ctx->buf));
  ctx->len_high = 0;
  ctx->len_low = 0;
  memcpy(ctx->hash, ctx->is384 ? init384 : init512, sizeof(ctx->hash));
}

void z_crypto_hash_sha2_512_update(void *context, const zuint8 *data, zsize len) noexcept {
  ZHashSHA2_512 *ctx = static_cast<ZHashSHA2_512 *>(context);
  zsize left = static_cast<zsize>(ctx->len_low % 128);
  const zsize to_fill = 128 - left;

  ctx->len_low += len;
  if (ctx->len_low < len)
    ctx->len_high++;

  if (left != 0 && len >= to_fill) {
    memcpy(ctx->buf + left, data, to_fill);
    zz_crypto_hash_sha2_512_swap_bytes(ctx->buf_w, 16);
    zz_crypto_hash_sha2_512_process(ctx, ctx->buf_w);
    data += to_fill;
    len -= to_fill;
    left = 0;
  }
  while (len >= 128) {
    memcpy(ctx->buf, data, 128);
    zz_crypto_hash_sha2_512_swap_bytes(ctx->buf_w, 16);
    zz_crypto_hash_sha2_512_process(ctx, ctx->buf_w);
    data += 128;
    len -= 128;
  }
  if (len != 0)
    memcpy(ctx->buf + left, data, len);
}

void z_crypto_hash_sha2_512_finish(void *context) noexcept {
  ZHashSHA2_512 *ctx = static_cast<ZHashSHA2_512 *>(context);
  const zsize left = static_cast<zsize>(ctx->len_low % 128);
  const zsize last = left < 112 ? 112 - left : 240 - left;
  const zuint64 low = ctx->len_low << 3;
  const zuint64 high = (ctx->len_high << 3) | (ctx->len_low >> 61);

  z_crypto_hash_sha2_512_update(ctx, zz_crypto_hash_sha2_512_pad, last);
  ctx->buf_w[14] = high;
  ctx->buf_w[15] = low;
  zz_crypto_hash_sha2_512_swap_bytes(ctx->buf_w, 14);
  zz_crypto_hash_sha2_512_process(ctx, ctx->buf_w);
  /* SHA-384 hands out six words; the last two are never read. */
  zz_crypto_hash_sha2_512_swap_bytes(ctx->hash, ctx->is384 ? 6 : 8);
}

const zuint8 *z_crypto_hash_sha2_512_digest(void *context) noexcept {
  return reinterpret_cast<const zuint8 *>(static_cast<ZHashSHA2_512 *>(context)->hash);
}

void z_crypto_hash_sha2_512_free(void *context) noexcept { z_free(context); }

void z_crypto_hash_sha2_512_set_length_internal(void *context, zuint64 high, zuint64 low) noexcept {
  ZHashSHA2_512 *ctx = static_cast<ZHashSHA2_512 *>(context);
  ctx->len_high = high;
  ctx->len_low = low;
}
