/* SPDX-License-Identifier: MIT */
/*
 * src/zcryptohash-md-private.h: what the MD5, SHA-1 and SHA-2 modules share
 * beyond the front end's six operations: the run-time choice between the
 * portable SHA-1 and SHA-224/256 compression and the one built on the x86
 * SHA instructions, and between the baseline SHA-384/512 compression and
 * its build for x86-64-v3; and the counter presets that tests use to reach
 * message lengths past 2^32 bytes without hashing them.
 */
#ifndef ZCORE_SRC_ZCRYPTOHASH_MD_PRIVATE_H
#define ZCORE_SRC_ZCRYPTOHASH_MD_PRIVATE_H

#include <string.h>

#include <zcore/ztypes.h>

/* The buffering and counting of the digests with 64-byte blocks (MD5,
 * SHA-1, SHA-224/256), whose contexts have len_low, len_high and a 64-byte
 * buf. The byte count goes up by len with its carry into len_high; input
 * first completes a partly filled buffer, then whole blocks go either
 * straight from the caller's data to take_blocks(data, count), which
 * returns how many it took (a path that reads the standard's byte order
 * itself), or one by one through the buffer to process_buf(); what is left
 * waits in the buffer. */
template <typename Context, typename ProcessBuf, typename TakeBlocks>
inline void z_crypto_hash_md_absorb_internal(Context *ctx, const zuint8 *data, zsize len, ProcessBuf process_buf,
                                             TakeBlocks take_blocks) noexcept {
  zsize left = ctx->len_low % 64;
  const zsize to_fill = 64 - left;

  ctx->len_low += len;
  if (ctx->len_low < len)
    ctx->len_high++;

  if (left != 0 && len >= to_fill) {
    memcpy(ctx->buf + left, data, to_fill);
    process_buf();
    data += to_fill;
    len -= to_fill;
    left = 0;
  }
  if (len >= 64) {
    const zsize taken = take_blocks(data, len / 64);
    data += taken * 64;
    len -= taken * 64;
  }
  while (len >= 64) {
    memcpy(ctx->buf, data, 64);
    process_buf();
    data += 64;
    len -= 64;
  }
  if (len != 0)
    memcpy(ctx->buf + left, data, len);
}

/* TRUE when SHA-1 and SHA-224/256 compress with the SHA instructions: the
 * processor has them (asked once, on first use) and the portable code has
 * not been forced. Both paths keep the chaining state in the same host-order
 * words, so switching between messages, or even within one, is safe. */
zboolean z_crypto_hash_sha_accelerated_internal(void) noexcept;

/* TRUE when this build has the accelerated path and the processor can run
 * it, whatever the switch below says. */
zboolean z_crypto_hash_sha_accel_available_internal(void) noexcept;

/* TRUE when SHA-384/512 compress with the build for x86-64-v3: the
 * processor has every instruction set of that level (AVX, AVX2, BMI1, BMI2,
 * FMA, F16C, LZCNT, MOVBE), the system saves the YMM registers, and the
 * portable code has not been forced. */
zboolean z_crypto_hash_sha2_512_v3_internal(void) noexcept;

/* TRUE when this build has the x86-64-v3 path and the processor and system
 * can run it, whatever the switch below says. */
zboolean z_crypto_hash_sha2_512_v3_available_internal(void) noexcept;

/* Forces the portable compression of SHA-1, SHA-224/256 and SHA-384/512
 * (TRUE) or returns to the processor's best (FALSE). Meant for tests and
 * benchmarks, which compare both paths. */
void z_crypto_hash_sha_force_portable_internal(zboolean portable) noexcept;

#if defined(__x86_64__)
#  define ZZ_CRYPTO_HASH_SHA_X86 1

/* From src/zcryptohash-sha-x86.cpp. */
/* Compress blocks of 64 bytes given as the standard's big-endian byte
 * stream (read with unaligned loads, never modified) into hash. */
void z_crypto_hash_sha1_x86_blocks_internal(zuint32 hash[5], const zuint8 *data, zsize blocks) noexcept;
void z_crypto_hash_sha2_256_x86_blocks_internal(zuint32 hash[8], const zuint8 *data, zsize blocks) noexcept;

/* Compress one block given as 16 words already in host order, as the
 * portable process functions take it. */
void z_crypto_hash_sha1_x86_words_internal(zuint32 hash[5], const zuint32 *words) noexcept;
void z_crypto_hash_sha2_256_x86_words_internal(zuint32 hash[8], const zuint32 *words) noexcept;

/* From src/zcryptohash-sha2-512-v3.cpp, the one name that file gives out:
 * compresses blocks of 128 bytes given as the standard's big-endian byte
 * stream into hash, with AVX2 and BMI2. Call it only when
 * z_crypto_hash_sha2_512_v3_internal() said TRUE. */
#  define ZZ_CRYPTO_HASH_SHA2_512_V3 1
void z_crypto_hash_sha2_512_v3_blocks_internal(zuint64 hash[8], const zuint8 *data, zsize blocks) noexcept;
#endif

/* Test hooks: set the byte counters of a context that has no buffered
 * input, as if high * 2^W + low bytes had passed (W the counter width).
 * low must be a multiple of the block size, so that nothing is buffered. */
void z_crypto_hash_md5_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept;
void z_crypto_hash_sha1_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept;
void z_crypto_hash_sha2_256_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept;
void z_crypto_hash_sha2_512_set_length_internal(void *context, zuint64 high, zuint64 low) noexcept;

#endif /* ZCORE_SRC_ZCRYPTOHASH_MD_PRIVATE_H */
