// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-sha2-512.cpp: SHA-512 and SHA-384 (FIPS 180-4) behind the
 * digest front end, on native 64-bit words throughout; the two differ only
 * in their initial value and in how many state words make the digest.
 * Whole blocks of input go to the compression straight from the caller's
 * memory, the rest through the context's buffer. The compression itself is
 * in src/zcryptohash-sha2-512-compress.inc, built here for the baseline;
 * on x86-64, src/zcryptohash-sha2-512-v3.cpp compresses two blocks at a
 * time with AVX2 and BMI2, and runs where the processor has all of
 * x86-64-v3 (asked once, on first use).
 */
#include <string.h>

#include <zcore/zmem.h>

#include "zcryptohash-md-private.h"
#include "zcryptohash-private.h"

#include "zcryptohash-sha2-512-compress.inc"

namespace {

struct ZHashSHA2_512 {
  zuint8 buf[128]; /* the standard's byte stream, as it came */
  zuint64 hash[8];
  zuint64 len_high; /* times len_low wrapped past 2^64 */
  zuint64 len_low;  /* message bytes, modulo 2^64 */
  zboolean is384;
};

constexpr zuint8 zz_crypto_hash_sha2_512_pad[128] = {0x80};

/* Both compressions keep the chaining state in the same host-order words, so a
 * message may change paths between calls. */
inline void zz_crypto_hash_sha2_512_blocks(zuint64 hash[8], const zuint8 *data, zsize blocks, bool v3) noexcept {
#ifdef ZZ_CRYPTO_HASH_SHA2_512_V3
  if (v3) {
    z_crypto_hash_sha2_512_v3_blocks_internal(hash, data, blocks);
    return;
  }
#endif
  (void)v3;
  zz_crypto_hash_sha2_512_compress(hash, data, blocks);
}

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
  const bool v3 = z_crypto_hash_sha2_512_v3_internal();
  zsize left = static_cast<zsize>(ctx->len_low % 128);
  const zsize to_fill = 128 - left;

  ctx->len_low += len;
  if (ctx->len_low < len)
    ctx->len_high++;

  if (left != 0 && len >= to_fill) {
    memcpy(ctx->buf + left, data, to_fill);
    zz_crypto_hash_sha2_512_blocks(ctx->hash, ctx->buf, 1, v3);
    data += to_fill;
    len -= to_fill;
    left = 0;
  }
  if (len >= 128) {
    const zsize blocks = len / 128;
    zz_crypto_hash_sha2_512_blocks(ctx->hash, data, blocks, v3);
    data += blocks * 128;
    len -= blocks * 128;
  }
  if (len != 0)
    memcpy(ctx->buf + left, data, len);
}

void z_crypto_hash_sha2_512_finish(void *context) noexcept {
  ZHashSHA2_512 *ctx = static_cast<ZHashSHA2_512 *>(context);
  const zsize left = static_cast<zsize>(ctx->len_low % 128);
  const zsize last = left < 112 ? 112 - left : 240 - left;
  const zuint64 bits[2] = {(ctx->len_high << 3) | (ctx->len_low >> 61), ctx->len_low << 3};

  z_crypto_hash_sha2_512_update(ctx, zz_crypto_hash_sha2_512_pad, last);
  zuint64 tail[2];
  zz_crypto_hash_sha2_512_swap_words(tail, bits, 2);
  memcpy(ctx->buf + 112, tail, sizeof(tail));
  zz_crypto_hash_sha2_512_blocks(ctx->hash, ctx->buf, 1, z_crypto_hash_sha2_512_v3_internal());
  /* SHA-384 hands out six words; the last two are never read. */
  zz_crypto_hash_sha2_512_swap_words(ctx->hash, ctx->hash, ctx->is384 ? 6 : 8);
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
