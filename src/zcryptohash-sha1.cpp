/*
 * src/zcryptohash-sha1.cpp: SHA-1 (FIPS 180-4) behind the digest front end.
 * Input passes block by block through the context's own buffer, where it is
 * converted to host-order words; the portable compression is written out
 * step by step over a 16-word circular schedule. Where the processor has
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

/* SHA-1 reads its input as big-endian words: nothing to do on a big-endian
 * host. */
inline void zz_crypto_hash_sha1_swap_bytes(zuint32 *data, zsize words) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    for (zsize i = 0; i < words; i++)
      data[i] = __builtin_bswap32(data[i]);
  } else {
    (void)data;
    (void)words;
  }
}

#define ZZ_SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZZ_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define ZZ_SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

/* Word t of the schedule replaces word t - 16 in the 16-word window. */
#define ZZ_SHA1_SCHEDULE(t)                                                                        \
  (w[(t)&15] = std::rotl(w[((t)-3) & 15] ^ w[((t)-8) & 15] ^ w[((t)-14) & 15] ^ w[(t)&15], 1))

/* One step; the caller rotates the roles of the five words instead of
 * moving them. */
#define ZZ_SHA1_STEP(a, b, c, d, e, f, k, wt)                                                      \
  e += std::rotl(a, 5) + f(b, c, d) + (k) + (wt);                                                  \
  b = std::rotl(b, 30)

void zz_crypto_hash_sha1_process_portable(zuint32 *hash, const zuint32 *data) noexcept {
  zuint32 w[16];
  memcpy(w, data, sizeof(w));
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
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_CH, 0x5a827999, w[8]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_CH, 0x5a827999, w[9]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_CH, 0x5a827999, w[10]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_CH, 0x5a827999, w[11]);
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_CH, 0x5a827999, w[12]);
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_CH, 0x5a827999, w[13]);
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_CH, 0x5a827999, w[14]);
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_CH, 0x5a827999, w[15]);
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_CH, 0x5a827999, ZZ_SHA1_SCHEDULE(16));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_CH, 0x5a827999, ZZ_SHA1_SCHEDULE(17));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_CH, 0x5a827999, ZZ_SHA1_SCHEDULE(18));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_CH, 0x5a827999, ZZ_SHA1_SCHEDULE(19));

  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(20));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(21));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(22));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(23));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(24));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(25));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(26));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(27));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(28));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(29));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(30));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(31));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(32));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(33));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(34));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(35));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(36));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(37));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(38));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0x6ed9eba1, ZZ_SHA1_SCHEDULE(39));

  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(40));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(41));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(42));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(43));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(44));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(45));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(46));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(47));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(48));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(49));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(50));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(51));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(52));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(53));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(54));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(55));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(56));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(57));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(58));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_MAJ, 0x8f1bbcdc, ZZ_SHA1_SCHEDULE(59));

  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(60));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(61));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(62));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(63));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(64));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(65));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(66));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(67));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(68));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(69));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(70));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(71));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(72));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(73));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(74));
  ZZ_SHA1_STEP(a, b, c, d, e, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(75));
  ZZ_SHA1_STEP(e, a, b, c, d, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(76));
  ZZ_SHA1_STEP(d, e, a, b, c, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(77));
  ZZ_SHA1_STEP(c, d, e, a, b, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(78));
  ZZ_SHA1_STEP(b, c, d, e, a, ZZ_SHA1_PARITY, 0xca62c1d6, ZZ_SHA1_SCHEDULE(79));


  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
}

#undef ZZ_SHA1_STEP
#undef ZZ_SHA1_SCHEDULE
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
  zsize left = ctx->len_low % 64;
  const zsize to_fill = 64 - left;

  ctx->len_low += len;
  if (ctx->len_low < len)
    ctx->len_high++;

  if (left != 0 && len >= to_fill) {
    memcpy(ctx->buf + left, data, to_fill);
    zz_crypto_hash_sha1_swap_bytes(ctx->buf_w, 16);
    zz_crypto_hash_sha1_process(ctx, ctx->buf_w, accelerated);
    data += to_fill;
    len -= to_fill;
    left = 0;
  }
#ifdef ZZ_CRYPTO_HASH_SHA_X86
  /* The instructions swap bytes in registers, so whole blocks are read
   * straight from the caller's data (which stays untouched). */
  if (accelerated && len >= 64) {
    const zsize blocks = len / 64;
    z_crypto_hash_sha1_x86_blocks_internal(ctx->hash, data, blocks);
    data += blocks * 64;
    len -= blocks * 64;
  }
#endif
  while (len >= 64) {
    memcpy(ctx->buf, data, 64);
    zz_crypto_hash_sha1_swap_bytes(ctx->buf_w, 16);
    zz_crypto_hash_sha1_process_portable(ctx->hash, ctx->buf_w);
    data += 64;
    len -= 64;
  }
  if (len != 0)
    memcpy(ctx->buf + left, data, len);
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
