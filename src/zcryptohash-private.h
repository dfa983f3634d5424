/* SPDX-License-Identifier: MIT */
/*
 * src/zcryptohash-private.h: the six operations each digest module gives
 * the front end. None of them checks its arguments: the front end passes a
 * valid context, non-NULL data and a non-zero length. The creating
 * operation returns a new context from z_malloc0, or NULL.
 */
#ifndef ZCORE_SRC_ZCRYPTOHASH_PRIVATE_H
#define ZCORE_SRC_ZCRYPTOHASH_PRIVATE_H

#include <zcore/ztypes.h>

#define ZZ_CRYPTO_HASH_MODULE(prefix)                                   \
  void prefix##_update(void *context, const zuint8 *data, zsize len) noexcept; \
  void prefix##_finish(void *context) noexcept;                         \
  const zuint8 *prefix##_digest(void *context) noexcept;                \
  void prefix##_reset(void *context) noexcept;                          \
  void prefix##_free(void *context) noexcept;

void *z_crypto_hash_md5_new(void) noexcept;
ZZ_CRYPTO_HASH_MODULE(z_crypto_hash_md5)

void *z_crypto_hash_sha1_new(void) noexcept;
ZZ_CRYPTO_HASH_MODULE(z_crypto_hash_sha1)

void *z_crypto_hash_sha2_224_new(void) noexcept;
void *z_crypto_hash_sha2_256_new(void) noexcept;
ZZ_CRYPTO_HASH_MODULE(z_crypto_hash_sha2_256)

void *z_crypto_hash_sha2_384_new(void) noexcept;
void *z_crypto_hash_sha2_512_new(void) noexcept;
ZZ_CRYPTO_HASH_MODULE(z_crypto_hash_sha2_512)

void *z_crypto_hash_sha3_224_new(void) noexcept;
void *z_crypto_hash_sha3_256_new(void) noexcept;
void *z_crypto_hash_sha3_384_new(void) noexcept;
void *z_crypto_hash_sha3_512_new(void) noexcept;
ZZ_CRYPTO_HASH_MODULE(z_crypto_hash_sha3)

void *z_crypto_hash_gost3411_new(void) noexcept;
ZZ_CRYPTO_HASH_MODULE(z_crypto_hash_gost3411)

#undef ZZ_CRYPTO_HASH_MODULE

#endif /* ZCORE_SRC_ZCRYPTOHASH_PRIVATE_H */
