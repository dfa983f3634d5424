// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-gost3411.cpp: the 256-bit GOST R 34.11-94 hash for the
 * hash front end, with the CryptoPro substitution table and an all-zero
 * initial hash value. The step function encrypts the four quarters of the
 * chaining value with the GOST 28147-89 block cipher under keys derived
 * from it and the message block, and mixes the result with the shift
 * register psi.
 */
#include <zcore/zmem.h>

#include <bit>
#include <string.h>
#include <utility>

#include "zcryptohash-gost3411-private.h"
#include "zcryptohash-private.h"

/* Row i substitutes bits 4i to 4i + 3 of the cipher's round value: the
 * blocks K1 (row 0) to K8 (row 7) of the CryptoPro parameter set for this
 * hash, each indexed by the 4-bit input. */
static constexpr zuint8 zz_crypto_hash_gost3411_K_block[8][16] = {
  {10, 4, 5, 6, 8, 1, 3, 7, 13, 12, 14, 0, 9, 2, 11, 15},
  {5, 15, 4, 0, 2, 13, 11, 9, 1, 7, 6, 3, 12, 14, 10, 8},
  {7, 15, 12, 14, 9, 4, 1, 0, 3, 11, 5, 2, 6, 10, 8, 13},
  {4, 10, 7, 12, 0, 15, 2, 8, 14, 1, 6, 5, 13, 11, 9, 3},
  {7, 6, 4, 11, 9, 12, 2, 10, 1, 8, 0, 14, 15, 13, 3, 5},
  {7, 6, 2, 4, 13, 9, 15, 0, 10, 1, 5, 11, 8, 14, 12, 3},
  {13, 14, 4, 1, 7, 0, 5, 10, 3, 12, 8, 15, 6, 2, 9, 11},
  {1, 3, 10, 9, 5, 11, 4, 15, 8, 6, 7, 14, 13, 0, 2, 12},
};

/* The round function on one byte of the round value at a time: byte j
 * passes through rows 2j and 2j + 1, lands at bits 8j to 8j + 7 and is
 * rotated left by 11 there, so that a round is four look-ups XORed. */
struct ZZCryptoHashGOST3411Sbox {
  zuint32 t[4][256];
};

static constexpr ZZCryptoHashGOST3411Sbox zz_crypto_hash_gost3411_sbox_make() {
  ZZCryptoHashGOST3411Sbox s{};
  for (int j = 0; j < 4; j++)
    for (int b = 0; b < 256; b++) {
      zuint32 sub = zuint32(zz_crypto_hash_gost3411_K_block[2 * j + 1][b >> 4]) << 4 |
                    zz_crypto_hash_gost3411_K_block[2 * j][b & 15];
      s.t[j][b] = std::rotl(sub << (8 * j), 11);
    }
  return s;
}

static constexpr ZZCryptoHashGOST3411Sbox zz_crypto_hash_gost3411_sbox = zz_crypto_hash_gost3411_sbox_make();

/* psi shifts the sixteen 16-bit words of a 256-bit value down by one and
 * puts the XOR of words 0, 1, 2, 3, 12 and 15 on top. Its powers are
 * linear too: word j of psi^n(x) is the XOR of the words of x whose bits
 * are set in mask j, worked out here at compile time. */
struct ZZCryptoHashGOST3411PsiMasks {
  zuint16 m[16];
};

static constexpr ZZCryptoHashGOST3411PsiMasks zz_crypto_hash_gost3411_psi_make(int n) {
  ZZCryptoHashGOST3411PsiMasks p{};
  for (int j = 0; j < 16; j++)
    p.m[j] = zuint16(1u << j);
  for (int r = 0; r < n; r++) {
    zuint16 top = p.m[0] ^ p.m[1] ^ p.m[2] ^ p.m[3] ^ p.m[12] ^ p.m[15];
    for (int j = 0; j < 15; j++)
      p.m[j] = p.m[j + 1];
    p.m[15] = top;
  }
  return p;
}

template <int N>
static constexpr ZZCryptoHashGOST3411PsiMasks zz_crypto_hash_gost3411_psi = zz_crypto_hash_gost3411_psi_make(N);

template <int N, size_t J, size_t... I>
static inline __attribute__((always_inline)) zuint16
zz_crypto_hash_gost3411_psi_word(const zuint16 *x, std::index_sequence<I...>) {
  constexpr zuint16 mask = zz_crypto_hash_gost3411_psi<N>.m[J];
  return zuint16(((((mask >> I) & 1) != 0 ? x[I] : zuint16(0)) ^ ...));
}

/* y = psi^N(x), written out as XORs. */
template <int N, size_t... J>
static inline __attribute__((always_inline)) void
zz_crypto_hash_gost3411_psi_pow(zuint16 *y, const zuint16 *x, std::index_sequence<J...>) {
  ((y[J] = zz_crypto_hash_gost3411_psi_word<N, J>(x, std::make_index_sequence<16>())), ...);
}

template <int N>
static inline __attribute__((always_inline)) void zz_crypto_hash_gost3411_psi_apply(zuint16 *y, const zuint16 *x) {
  zz_crypto_hash_gost3411_psi_pow<N>(y, x, std::make_index_sequence<16>());
}

/* Words are little-endian: nothing to do on a little-endian host, the
 * four bytes of each word reversed on a big-endian one. */
static inline void zz_crypto_hash_gost3411_swap_bytes(zuint32 *data, zsize words) {
  if constexpr (std::endian::native == std::endian::big) {
    for (zsize i = 0; i < words; i++)
      data[i] = __builtin_bswap32(data[i]);
  } else {
    (void)data;
    (void)words;
  }
}

/* a += b modulo 2^256, the carry passed on from word 0 upwards. */
static inline void zz_crypto_hash_gost3411_sum_256(zuint32 *a, const zuint32 *b) {
  zuint64 carry = 0;
  for (int i = 0; i < 8; i++) {
    carry += zuint64(a[i]) + b[i];
    a[i] = zuint32(carry);
    carry >>= 32;
  }
}

static inline __attribute__((always_inline)) zuint32 zz_crypto_hash_gost3411_f(zuint32 x) {
  const auto &t = zz_crypto_hash_gost3411_sbox.t;
  return t[0][x & 0xff] ^ t[1][(x >> 8) & 0xff] ^ t[2][(x >> 16) & 0xff] ^ t[3][x >> 24];
}

/* GOST 28147-89 on the four 64-bit quarters of h at once, quarter q
 * (n2, n1 = h[2q + 1], h[2q]) under key k[q]: subkeys 0 to 7 three times,
 * then 7 to 0. The four are independent, and a round's look-ups wait for
 * the round before; interleaved, one quarter's round runs while the
 * others' wait. The halves take turns instead of being swapped, so the
 * last round (which does not swap) leaves the result's low half in b. */
static inline __attribute__((always_inline)) void zz_crypto_hash_gost3411_encrypt(const zuint32 (*k)[8],
                                                                                  const zuint32 *h, zuint32 *s) {
  zuint32 a0 = h[0], b0 = h[1], a1 = h[2], b1 = h[3], a2 = h[4], b2 = h[5], a3 = h[6], b3 = h[7];
#define ZZ_GOST3411_ROUND(x, y, i)                                                                  \
  y##0 ^= zz_crypto_hash_gost3411_f(x##0 + k[0][i]); y##1 ^= zz_crypto_hash_gost3411_f(x##1 + k[1][i]); \
  y##2 ^= zz_crypto_hash_gost3411_f(x##2 + k[2][i]); y##3 ^= zz_crypto_hash_gost3411_f(x##3 + k[3][i]);
#define ZZ_GOST3411_PASS_UP                                                                         \
  ZZ_GOST3411_ROUND(a, b, 0) ZZ_GOST3411_ROUND(b, a, 1) ZZ_GOST3411_ROUND(a, b, 2)                \
  ZZ_GOST3411_ROUND(b, a, 3) ZZ_GOST3411_ROUND(a, b, 4) ZZ_GOST3411_ROUND(b, a, 5)                \
  ZZ_GOST3411_ROUND(a, b, 6) ZZ_GOST3411_ROUND(b, a, 7)
  ZZ_GOST3411_PASS_UP
  ZZ_GOST3411_PASS_UP
  ZZ_GOST3411_PASS_UP
  ZZ_GOST3411_ROUND(a, b, 7) ZZ_GOST3411_ROUND(b, a, 6) ZZ_GOST3411_ROUND(a, b, 5)
  ZZ_GOST3411_ROUND(b, a, 4) ZZ_GOST3411_ROUND(a, b, 3) ZZ_GOST3411_ROUND(b, a, 2)
  ZZ_GOST3411_ROUND(a, b, 1) ZZ_GOST3411_ROUND(b, a, 0)
#undef ZZ_GOST3411_PASS_UP
#undef ZZ_GOST3411_ROUND
  s[0] = b0; s[1] = a0; s[2] = b1; s[3] = a1; s[4] = b2; s[5] = a2; s[6] = b3; s[7] = a3;
}

/* The byte transposition P of the key generation: byte 4k + i of the key
 * is byte 8i + k of w (i = 0..3, k = 0..7). */
static inline __attribute__((always_inline)) void zz_crypto_hash_gost3411_p(zuint32 *key, const zuint32 *u,
                                                                            const zuint32 *v) {
  zuint32 w0 = u[0] ^ v[0], w1 = u[1] ^ v[1], w2 = u[2] ^ v[2], w3 = u[3] ^ v[3];
  zuint32 w4 = u[4] ^ v[4], w5 = u[5] ^ v[5], w6 = u[6] ^ v[6], w7 = u[7] ^ v[7];
  key[0] = (w0 & 0xff) | (w2 & 0xff) << 8 | (w4 & 0xff) << 16 | (w6 & 0xff) << 24;
  key[1] = (w0 >> 8 & 0xff) | (w2 & 0xff00) | (w4 & 0xff00) << 8 | (w6 & 0xff00) << 16;
  key[2] = (w0 >> 16 & 0xff) | (w2 >> 8 & 0xff00) | (w4 & 0xff0000) | (w6 & 0xff0000) << 8;
  key[3] = (w0 >> 24) | (w2 >> 16 & 0xff00) | (w4 >> 8 & 0xff0000) | (w6 & 0xff000000);
  key[4] = (w1 & 0xff) | (w3 & 0xff) << 8 | (w5 & 0xff) << 16 | (w7 & 0xff) << 24;
  key[5] = (w1 >> 8 & 0xff) | (w3 & 0xff00) | (w5 & 0xff00) << 8 | (w7 & 0xff00) << 16;
  key[6] = (w1 >> 16 & 0xff) | (w3 >> 8 & 0xff00) | (w5 & 0xff0000) | (w7 & 0xff0000) << 8;
  key[7] = (w1 >> 24) | (w3 >> 16 & 0xff00) | (w5 >> 8 & 0xff0000) | (w7 & 0xff000000);
}

/* A(y4 || y3 || y2 || y1) = (y1 ^ y2) || y4 || y3 || y2 on 64-bit quarters. */
static inline __attribute__((always_inline)) void zz_crypto_hash_gost3411_a(zuint32 *y) {
  zuint32 t0 = y[0] ^ y[2], t1 = y[1] ^ y[3];
  y[0] = y[2]; y[1] = y[3]; y[2] = y[4]; y[3] = y[5];
  y[4] = y[6]; y[5] = y[7]; y[6] = t0; y[7] = t1;
}

/* A applied twice. */
static inline __attribute__((always_inline)) void zz_crypto_hash_gost3411_aa(zuint32 *y) {
  zuint32 t0 = y[0] ^ y[2], t1 = y[1] ^ y[3], t2 = y[2] ^ y[4], t3 = y[3] ^ y[5];
  y[0] = y[4]; y[1] = y[5]; y[2] = y[6]; y[3] = y[7];
  y[4] = t0; y[5] = t1; y[6] = t2; y[7] = t3;
}

static inline __attribute__((always_inline)) void zz_crypto_hash_gost3411_split(zuint16 *x, const zuint32 *w) {
  x[0] = zuint16(w[0]); x[1] = zuint16(w[0] >> 16); x[2] = zuint16(w[1]); x[3] = zuint16(w[1] >> 16);
  x[4] = zuint16(w[2]); x[5] = zuint16(w[2] >> 16); x[6] = zuint16(w[3]); x[7] = zuint16(w[3] >> 16);
  x[8] = zuint16(w[4]); x[9] = zuint16(w[4] >> 16); x[10] = zuint16(w[5]); x[11] = zuint16(w[5] >> 16);
  x[12] = zuint16(w[6]); x[13] = zuint16(w[6] >> 16); x[14] = zuint16(w[7]); x[15] = zuint16(w[7] >> 16);
}

/* H = f(H, M) for the block m of 8 host-order words. */
static void zz_crypto_hash_gost3411_process(ZHashGOST3411 *ctx, const zuint32 *m) {
  static constexpr zuint32 c3[8] = {0xff00ff00, 0xff00ff00, 0x00ff00ff, 0x00ff00ff,
                                    0x00ffff00, 0xff0000ff, 0x000000ff, 0xff00ffff};
  zuint32 *h = ctx->hash;
  zuint32 u[8], v[8], key[4][8], s[8];

  /* Key generation, then encryption of each 64-bit quarter of H under its
   * key; C2 and C4 are zero. */
  memcpy(u, h, sizeof(u));
  memcpy(v, m, sizeof(v));
  zz_crypto_hash_gost3411_p(key[0], u, v);

  zz_crypto_hash_gost3411_a(u);
  zz_crypto_hash_gost3411_aa(v);
  zz_crypto_hash_gost3411_p(key[1], u, v);

  zz_crypto_hash_gost3411_a(u);
  u[0] ^= c3[0]; u[1] ^= c3[1]; u[2] ^= c3[2]; u[3] ^= c3[3];
  u[4] ^= c3[4]; u[5] ^= c3[5]; u[6] ^= c3[6]; u[7] ^= c3[7];
  zz_crypto_hash_gost3411_aa(v);
  zz_crypto_hash_gost3411_p(key[2], u, v);

  zz_crypto_hash_gost3411_a(u);
  zz_crypto_hash_gost3411_aa(v);
  zz_crypto_hash_gost3411_p(key[3], u, v);

  zz_crypto_hash_gost3411_encrypt(key, h, s);

  /* Output: H = psi^61(H ^ psi(M ^ psi^12(S))). */
  zuint16 xs[16], xm[16], xh[16], t[16], y[16];
  zz_crypto_hash_gost3411_split(xs, s);
  zz_crypto_hash_gost3411_split(xm, m);
  zz_crypto_hash_gost3411_split(xh, h);
  zz_crypto_hash_gost3411_psi_apply<12>(t, xs);
  for (int j = 0; j < 16; j++)
    t[j] ^= xm[j];
  zz_crypto_hash_gost3411_psi_apply<1>(y, t);
  for (int j = 0; j < 16; j++)
    y[j] ^= xh[j];
  zz_crypto_hash_gost3411_psi_apply<61>(t, y);
  for (int i = 0; i < 8; i++)
    h[i] = zuint32(t[2 * i]) | zuint32(t[2 * i + 1]) << 16;
}

void *z_crypto_hash_gost3411_new(void) noexcept {
  ZHashGOST3411 *ctx = static_cast<ZHashGOST3411 *>(z_malloc0(sizeof(ZHashGOST3411)));
  if (ctx == NULL)
    return NULL;
  z_crypto_hash_gost3411_reset(ctx);
  return ctx;
}

/* Absorbs the 32 bytes in buf: H = f(H, block), then the block joins the
 * sum. */
static inline void zz_crypto_hash_gost3411_absorb_buf(ZHashGOST3411 *ctx) {
  zz_crypto_hash_gost3411_swap_bytes(ctx->buf_w, 8);
  zz_crypto_hash_gost3411_process(ctx, ctx->buf_w);
  zz_crypto_hash_gost3411_sum_256(ctx->sum, ctx->buf_w);
}

void z_crypto_hash_gost3411_update(void *context, const zuint8 *data, zsize len) noexcept {
  ZHashGOST3411 *ctx = static_cast<ZHashGOST3411 *>(context);
  zsize left = (ctx->len[0] & 0xff) >> 3;
  zsize to_fill = 32 - left;

  /* Every byte is counted now, whenever its block is processed. */
  const zuint32 bits[8] = {len << 3, len >> 29, 0, 0, 0, 0, 0, 0};
  zz_crypto_hash_gost3411_sum_256(ctx->len, bits);

  if (left != 0 && len >= to_fill) {
    memcpy(ctx->buf + left, data, to_fill);
    zz_crypto_hash_gost3411_absorb_buf(ctx);
    data += to_fill;
    len -= to_fill;
    left = 0;
  }

  while (len >= 32) {
    memcpy(ctx->buf, data, 32);
    zz_crypto_hash_gost3411_absorb_buf(ctx);
    data += 32;
    len -= 32;
  }

  if (len != 0)
    memcpy(ctx->buf + left, data, len);
}

void z_crypto_hash_gost3411_finish(void *context) noexcept {
  ZHashGOST3411 *ctx = static_cast<ZHashGOST3411 *>(context);
  zsize left = (ctx->len[0] & 0xff) >> 3;

  /* A partial last block is zero-extended at its high-order end; with no
   * bytes waiting (the empty message too) no padding block is processed. */
  if (left != 0) {
    memset(ctx->buf + left, 0, 32 - left);
    zz_crypto_hash_gost3411_absorb_buf(ctx);
  }
  zz_crypto_hash_gost3411_process(ctx, ctx->len);
  zz_crypto_hash_gost3411_process(ctx, ctx->sum);
  zz_crypto_hash_gost3411_swap_bytes(ctx->hash, 8);
}

const zuint8 *z_crypto_hash_gost3411_digest(void *context) noexcept {
  ZHashGOST3411 *ctx = static_cast<ZHashGOST3411 *>(context);
  return reinterpret_cast<const zuint8 *>(ctx->hash);
}

void z_crypto_hash_gost3411_reset(void *context) noexcept {
  ZHashGOST3411 *ctx = static_cast<ZHashGOST3411 *>(context);
  memset(ctx->buf, 0, sizeof(ctx->buf));
  memset(ctx->hash, 0, sizeof(ctx->hash));
  memset(ctx->len, 0, sizeof(ctx->len));
  memset(ctx->sum, 0, sizeof(ctx->sum));
}

void z_crypto_hash_gost3411_free(void *context) noexcept { z_free(context); }
