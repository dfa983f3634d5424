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

/* Rho and pi in one pass: starting from lane 1, pi moves each lane to the
 * place of the next one on its cycle through all 24 lanes but lane 0;
 * zz_crypto_hash_sha3_pi_lane[t] is the t-th place on the cycle and
 * zz_crypto_hash_sha3_rho_rot[t] the rotation of the lane moved there. */
static constexpr int zz_crypto_hash_sha3_pi_lane[24] = {
  10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1,
};
static constexpr int zz_crypto_hash_sha3_rho_rot[24] = {
  1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44,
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

/* The step mappings work on a state the caller keeps in local storage:
 * with every index a constant, the compiler holds the lanes in registers
 * across the steps instead of going through memory. */
template <size_t... X>
static inline __attribute__((always_inline)) void
zz_crypto_hash_sha3_keccak_theta(zuint64 *a, std::index_sequence<X...>) {
  zuint64 c[5], d[5];
  ((c[X] = a[X] ^ a[X + 5] ^ a[X + 10] ^ a[X + 15] ^ a[X + 20]), ...);
  ((d[X] = c[(X + 4) % 5] ^ std::rotl(c[(X + 1) % 5], 1)), ...);
  ((a[X] ^= d[X], a[X + 5] ^= d[X], a[X + 10] ^= d[X], a[X + 15] ^= d[X], a[X + 20] ^= d[X]), ...);
}

template <size_t... T>
static inline __attribute__((always_inline)) void
zz_crypto_hash_sha3_keccak_rho_pi(zuint64 *a, std::index_sequence<T...>) {
  zuint64 moving = a[1];
  zuint64 displaced;
  ((displaced = a[zz_crypto_hash_sha3_pi_lane[T]],
    a[zz_crypto_hash_sha3_pi_lane[T]] = std::rotl(moving, zz_crypto_hash_sha3_rho_rot[T]),
    moving = displaced),
   ...);
}

/* Row by row; the first two lanes of a row are overwritten before the last
 * two results need them, so they are kept as they were. */
template <size_t... Y>
static inline __attribute__((always_inline)) void
zz_crypto_hash_sha3_keccak_chi(zuint64 *a, std::index_sequence<Y...>) {
  zuint64 a0, a1;
  ((a0 = a[5 * Y], a1 = a[5 * Y + 1],
    a[5 * Y] ^= ~a1 & a[5 * Y + 2],
    a[5 * Y + 1] ^= ~a[5 * Y + 2] & a[5 * Y + 3],
    a[5 * Y + 2] ^= ~a[5 * Y + 3] & a[5 * Y + 4],
    a[5 * Y + 3] ^= ~a[5 * Y + 4] & a0,
    a[5 * Y + 4] ^= ~a0 & a1),
   ...);
}

template <size_t R>
static inline __attribute__((always_inline)) void zz_crypto_hash_sha3_keccak_round(zuint64 *a, size_t round) {
  zz_crypto_hash_sha3_keccak_theta(a, std::make_index_sequence<5>());
  zz_crypto_hash_sha3_keccak_rho_pi(a, std::make_index_sequence<24>());
  zz_crypto_hash_sha3_keccak_chi(a, std::make_index_sequence<5>());
  a[0] ^= zz_crypto_hash_sha3_K[round + R];
}

template <size_t... R>
static inline __attribute__((always_inline)) void
zz_crypto_hash_sha3_keccak_rounds(zuint64 *a, size_t round, std::index_sequence<R...>) {
  (zz_crypto_hash_sha3_keccak_round<R>(a, round), ...);
}

/* The rounds per pass of the loop: the whole permutation unrolled is too
 * large for the instruction cache to pay off. */
static constexpr size_t zz_crypto_hash_sha3_unroll = 2;
static_assert(24 % zz_crypto_hash_sha3_unroll == 0);

static void zz_crypto_hash_sha3_keccak_permutate(ZHashSHA3 *ctx) {
  zuint64 a[25];
  memcpy(a, ctx->hash, sizeof(a));
  for (size_t round = 0; round < 24; round += zz_crypto_hash_sha3_unroll)
    zz_crypto_hash_sha3_keccak_rounds(a, round, std::make_index_sequence<zz_crypto_hash_sha3_unroll>());
  memcpy(ctx->hash, a, sizeof(a));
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
