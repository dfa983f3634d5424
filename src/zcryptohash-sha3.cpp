// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-sha3.cpp: SHA3-224/256/384/512 for the hash front end, a
 * sponge over the Keccak-f[1600] permutation with the SHA-3 domain padding.
 * One context type and one set of operations serve the four variants; the
 * variant is the sponge's rate, fixed when the context is created.
 */
#include <zcore/zmem.h>

#include <bit>
#include <string.h>
#include <utility>

#include "zcryptohash-private.h"

struct ZHashSHA3 {
  /* The current, partly filled input block; only block_size bytes of it
   * are used. */
  union {
    zuint8 buf[200];
    zuint64 buf_w[25];
  };
  /* The Keccak state: lane (x, y) is element x + 5y. After finish, its
   * first bytes are the digest. */
  zuint64 hash[25];
  /* Bytes waiting in buf, always below block_size. */
  zuint32 len;
  /* The rate in bytes: (1600 - 2 * digest bits) / 8. */
  zuint32 block_size;
};

static_assert(sizeof(ZHashSHA3) == 408, "ZHashSHA3 holds no padding");

static constexpr zuint64 zz_crypto_hash_sha3_K[24] = {
  0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL,
  0x8000000080008000ULL, 0x000000000000808bULL, 0x0000000080000001ULL,
  0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL,
  0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
  0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
  0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL,
  0x000000000000800aULL, 0x800000008000000aULL, 0x8000000080008081ULL,
  0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

/* Lanes are little-endian: nothing to do on a little-endian host, the
 * eight bytes of each lane reversed on a big-endian one. */
static inline void zz_crypto_hash_sha3_swap_bytes(zuint64 *data, zsize words) {
  if constexpr (std::endian::native == std::endian::big) {
    for (zsize i = 0; i < words; i++)
      data[i] = __builtin_bswap64(data[i]);
  } else {
    (void)data;
    (void)words;
  }
}

/* The permutation, one round at a time from a state a into a state e:
 * theta's column parities give the five values d that theta XORs into the
 * lanes of each column; then, row by row of e, rho and pi gather the five
 * lanes that pi moves into the row, each XORed with its d and rotated by
 * its rho offset, and chi combines them into the row; iota XORs the round
 * constant into lane 0. The next round goes from e back into a. Gathering
 * row by row keeps five lanes in registers at a time where a pass over the
 * whole state would keep twenty-five.
 *
 * Lane complementing: the lanes in zz_crypto_hash_sha3_complemented are
 * kept inverted for the whole permutation. Theta and rho-pi are linear and
 * carry the inversions along; chi then meets inverted inputs at known
 * places and can replace most of its NOT-AND steps with a plain AND or
 * OR, while producing the same inverted lanes again for the next round.
 * Each variant of chi is chosen at compile time. */

/* The rho offset of lane x + 5y. */
static constexpr int zz_crypto_hash_sha3_rho[25] = {
  0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14,
};

/* pi moves lane (x, y) to (y, 2x + 3y); the lane that lands on (X, Y)
 * therefore comes from (3 (Y - 3X) mod 5, X). */
static constexpr size_t zz_crypto_hash_sha3_pi_source(size_t x, size_t y) {
  return (3 * (y + 15 - 3 * x)) % 5 + 5 * x;
}

/* The inverted lanes between rounds (1, 2, 8, 12, 17, 20): the pattern
 * for which chi needs only one NOT per row. Theta leaves an odd number of
 * them in columns 0 to 3, so it inverts d of columns 0 and 3 and with them
 * every lane of those columns: the pattern chi sees before pi is this one
 * with columns 0 and 3 flipped. */
static constexpr zuint32 zz_crypto_hash_sha3_complemented =
  1u << 1 | 1u << 2 | 1u << 8 | 1u << 12 | 1u << 17 | 1u << 20;
static constexpr zuint32 zz_crypto_hash_sha3_complemented_theta =
  zz_crypto_hash_sha3_complemented ^ (0x108421u | 0x108421u << 3);

static inline void zz_crypto_hash_sha3_complement(zuint64 *a) {
  a[1] = ~a[1]; a[2] = ~a[2]; a[8] = ~a[8]; a[12] = ~a[12]; a[17] = ~a[17]; a[20] = ~a[20];
}

static inline __attribute__((always_inline)) void zz_crypto_hash_sha3_keccak_theta(const zuint64 *a, zuint64 *d) {
  zuint64 c[5];
  for (int x = 0; x < 5; x++)
    c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  for (int x = 0; x < 5; x++)
    d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
}

/* b[X] = the lane pi moves to (X, Y), with theta's d and its rotation. */
template <size_t Y, size_t... X>
static inline __attribute__((always_inline)) void
zz_crypto_hash_sha3_keccak_rho_pi(const zuint64 *a, const zuint64 *d, zuint64 *b, std::index_sequence<X...>) {
  ((b[X] = std::rotl(a[zz_crypto_hash_sha3_pi_source(X, Y)] ^ d[zz_crypto_hash_sha3_pi_source(X, Y) % 5],
                     zz_crypto_hash_sha3_rho[zz_crypto_hash_sha3_pi_source(X, Y)])),
   ...);
}

/* Lane X of row Y after chi, b0 ^ (~b1 & b2), from the stored (possibly
 * inverted) b0, b1, b2, stored inverted itself when the pattern says so.
 * With b1 inverted, ~b1 & b2 is s1 & s2; with b2 inverted it is the
 * inverse of s1 | s2; with both or neither, one NOT remains, placed so
 * that it also settles the inversion of the result. */
template <size_t Y, size_t X>
static inline __attribute__((always_inline)) zuint64 zz_crypto_hash_sha3_keccak_chi_lane(const zuint64 *b) {
  constexpr auto inverted = [](size_t x) {
    return ((zz_crypto_hash_sha3_complemented_theta >> zz_crypto_hash_sha3_pi_source(x % 5, Y)) & 1) != 0;
  };
  constexpr bool c0 = inverted(X), c1 = inverted(X + 1), c2 = inverted(X + 2);
  constexpr bool co = ((zz_crypto_hash_sha3_complemented >> (5 * Y + X)) & 1) != 0;
  const zuint64 s0 = b[X], s1 = b[(X + 1) % 5], s2 = b[(X + 2) % 5];
  if constexpr (c1 && !c2) {
    if constexpr (c0 != co)
      return ~s0 ^ (s1 & s2);
    return s0 ^ (s1 & s2);
  } else if constexpr (!c1 && c2) {
    if constexpr (c0 == co)
      return ~s0 ^ (s1 | s2);
    return s0 ^ (s1 | s2);
  } else if constexpr (!c1) {
    if constexpr (c0 == co)
      return s0 ^ (~s1 & s2);
    return s0 ^ (s1 | ~s2);
  } else {
    if constexpr (c0 == co)
      return s0 ^ (s1 & ~s2);
    return s0 ^ (~s1 | s2);
  }
}

template <size_t Y, size_t... X>
static inline __attribute__((always_inline)) void
zz_crypto_hash_sha3_keccak_chi(const zuint64 *b, zuint64 *e, std::index_sequence<X...>) {
  ((e[5 * Y + X] = zz_crypto_hash_sha3_keccak_chi_lane<Y, X>(b)), ...);
}

template <size_t... Y>
static inline __attribute__((always_inline)) void
zz_crypto_hash_sha3_keccak_round(const zuint64 *a, zuint64 *e, size_t round, std::index_sequence<Y...>) {
  zuint64 d[5], b[5];
  zz_crypto_hash_sha3_keccak_theta(a, d);
  ((zz_crypto_hash_sha3_keccak_rho_pi<Y>(a, d, b, std::make_index_sequence<5>()),
    zz_crypto_hash_sha3_keccak_chi<Y>(b, e, std::make_index_sequence<5>())),
   ...);
  e[0] ^= zz_crypto_hash_sha3_K[round];
}

/* Four rounds per pass of the loop: unrolling the whole permutation made
 * it slower, the code no longer fitting the instruction cache as well. */
static void zz_crypto_hash_sha3_keccak_permutate(ZHashSHA3 *ctx) {
  zuint64 *a = ctx->hash;
  zuint64 e[25];
  zz_crypto_hash_sha3_complement(a);
  for (size_t round = 0; round < 24; round += 4) {
    zz_crypto_hash_sha3_keccak_round(a, e, round, std::make_index_sequence<5>());
    zz_crypto_hash_sha3_keccak_round(e, a, round + 1, std::make_index_sequence<5>());
    zz_crypto_hash_sha3_keccak_round(a, e, round + 2, std::make_index_sequence<5>());
    zz_crypto_hash_sha3_keccak_round(e, a, round + 3, std::make_index_sequence<5>());
  }
  zz_crypto_hash_sha3_complement(a);
}

/* Absorbs the block at data, block_size / 8 lanes in host order. */
static void zz_crypto_hash_sha3_process(ZHashSHA3 *ctx, const zuint64 *data) {
  zsize lanes = ctx->block_size / 8;
  for (zsize i = 0; i < lanes; i++)
    ctx->hash[i] ^= data[i];
  zz_crypto_hash_sha3_keccak_permutate(ctx);
}

static void *zz_crypto_hash_sha3_new_internal(zsize bits) {
  ZHashSHA3 *ctx = static_cast<ZHashSHA3 *>(z_malloc0(sizeof(ZHashSHA3)));
  if (ctx == NULL)
    return NULL;
  ctx->block_size = (1600 - 2 * bits) / 8;
  return ctx;
}

void *z_crypto_hash_sha3_224_new(void) noexcept { return zz_crypto_hash_sha3_new_internal(224); }
void *z_crypto_hash_sha3_256_new(void) noexcept { return zz_crypto_hash_sha3_new_internal(256); }
void *z_crypto_hash_sha3_384_new(void) noexcept { return zz_crypto_hash_sha3_new_internal(384); }
void *z_crypto_hash_sha3_512_new(void) noexcept { return zz_crypto_hash_sha3_new_internal(512); }

void z_crypto_hash_sha3_update(void *context, const zuint8 *data, zsize len) noexcept {
  ZHashSHA3 *ctx = static_cast<ZHashSHA3 *>(context);
  zsize block_size = ctx->block_size;
  zsize left = ctx->len;
  zsize to_fill = block_size - left;

  /* Reduced before the addition: ctx->len + len could wrap past 2^32 for
   * an input close to 4 GiB and leave a wrong count of buffered bytes. */
  ctx->len = (left + len % block_size) % block_size;

  if (left != 0 && len >= to_fill) {
    memcpy(ctx->buf + left, data, to_fill);
    zz_crypto_hash_sha3_swap_bytes(ctx->buf_w, block_size / 8);
    zz_crypto_hash_sha3_process(ctx, ctx->buf_w);
    data += to_fill;
    len -= to_fill;
    left = 0;
  }

  while (len >= block_size) {
    memcpy(ctx->buf, data, block_size);
    zz_crypto_hash_sha3_swap_bytes(ctx->buf_w, block_size / 8);
    zz_crypto_hash_sha3_process(ctx, ctx->buf_w);
    data += block_size;
    len -= block_size;
  }

  if (len != 0)
    memcpy(ctx->buf + left, data, len);
}

void z_crypto_hash_sha3_finish(void *context) noexcept {
  ZHashSHA3 *ctx = static_cast<ZHashSHA3 *>(context);
  zsize block_size = ctx->block_size;

  /* The suffix bits 01 of SHA-3 and the first bit of pad10*1, then its
   * last bit; with one byte free both land in it, which becomes 0x86. */
  memset(ctx->buf + ctx->len, 0, block_size - ctx->len);
  ctx->buf[ctx->len] |= 0x06;
  ctx->buf[block_size - 1] |= 0x80;
  zz_crypto_hash_sha3_swap_bytes(ctx->buf_w, block_size / 8);
  zz_crypto_hash_sha3_process(ctx, ctx->buf_w);

  /* Every digest is shorter than the rate: the state as it stands holds
   * it, in its first (200 - block_size) / 2 bytes, rounded up to lanes. */
  zz_crypto_hash_sha3_swap_bytes(ctx->hash, ((200 - block_size) / 2 + 7) / 8);
}

const zuint8 *z_crypto_hash_sha3_digest(void *context) noexcept {
  ZHashSHA3 *ctx = static_cast<ZHashSHA3 *>(context);
  return reinterpret_cast<const zuint8 *>(ctx->hash);
}

void z_crypto_hash_sha3_reset(void *context) noexcept {
  ZHashSHA3 *ctx = static_cast<ZHashSHA3 *>(context);
  memset(ctx->buf, 0, sizeof(ctx->buf));
  memset(ctx->hash, 0, sizeof(ctx->hash));
  ctx->len = 0;
}

void z_crypto_hash_sha3_free(void *context) noexcept { z_free(context); }
