/*
 * src/zcryptohash-md-private.h: what the MD5, SHA-1 and SHA-2 modules share
 * beyond the front end's six operations: the run-time choice between the
 * portable SHA-1 and SHA-224/256 compression and the one built on the x86
 * SHA instructions, and the counter presets that tests use to reach message
 * lengths past 2^32 bytes without hashing them.
 */
#ifndef ZCORE_SRC_ZCRYPTOHASH_MD_PRIVATE_H
#define ZCORE_SRC_ZCRYPTOHASH_MD_PRIVATE_H

#include <zcore/ztypes.h>

/* TRUE when SHA-1 and SHA-224/256 compress with the SHA instructions: the
 * processor has them (asked once, on first use) and the portable code has
 * not been forced. Both paths keep the chaining state in the same host-order
 * words, so switching between messages, or even within one, is safe. */
zboolean z_crypto_hash_sha_accelerated_internal(void) noexcept;

/* TRUE when this build has the accelerated path and the processor can run
 * it, whatever the switch below says. */
zboolean z_crypto_hash_sha_accel_available_internal(void) noexcept;

/* Forces the portable compression (TRUE) or returns to the processor's
 * best (FALSE). Meant for tests and benchmarks, which compare both paths. */
void z_crypto_hash_sha_force_portable_internal(zboolean portable) noexcept;

#if defined(__x86_64__)
#  define ZZ_CRYPTO_HASH_SHA_X86 1

/* From src/zcryptohash-sha-x86.cpp. */
zboolean z_crypto_hash_sha_x86_probe_internal(void) noexcept;

/* Compress blocks of 64 bytes given as the standard's big-endian byte
 * stream (read with unaligned loads, never modified) into hash. */
void z_crypto_hash_sha1_x86_blocks_internal(zuint32 hash[5], const zuint8 *data, zsize blocks) noexcept;
void z_crypto_hash_sha2_256_x86_blocks_internal(zuint32 hash[8], const zuint8 *data, zsize blocks) noexcept;

/* Compress one block given as 16 words already in host order, as the
 * portable process functions take it. */
void z_crypto_hash_sha1_x86_words_internal(zuint32 hash[5], const zuint32 *words) noexcept;
void z_crypto_hash_sha2_256_x86_words_internal(zuint32 hash[8], const zuint32 *words) noexcept;
#endif

/* Test hooks: set the byte counters of a context that has no buffered
 * input, as if high * 2^W + low bytes had passed (W the counter width).
 * low must be a multiple of the block size, so that nothing is buffered. */
void z_crypto_hash_md5_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept;
void z_crypto_hash_sha1_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept;
void z_crypto_hash_sha2_256_set_length_internal(void *context, zuint32 high, zuint32 low) noexcept;
void z_crypto_hash_sha2_512_set_length_internal(void *context, zuint64 high, zuint64 low) noexcept;

#endif /* ZCORE_SRC_ZCRYPTOHASH_MD_PRIVATE_H */
