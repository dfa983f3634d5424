/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zcryptohash.h: message digests behind one interface: MD5,
 * SHA-1, SHA-224/256/384/512, SHA3-224/256/384/512 and GOST R 34.11-94.
 *
 * No call here takes a ZError: each tells a failure by its result alone,
 * with an error line where it says so.
 */
#ifndef ZCORE_ZCRYPTOHASH_H
#define ZCORE_ZCRYPTOHASH_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** In C++ the type is pinned to 32 signed bits, so that the -1 that
 * z_crypto_hash_get_type returns for a NULL object is a value of the type. */
#ifdef __cplusplus
typedef enum ZCryptoHashType_ : zint32 {
#else
typedef enum ZCryptoHashType_ {
#endif
  Z_CRYPTO_HASH_TYPE_MD5 = 0,      /**< 16-byte digest */
  Z_CRYPTO_HASH_TYPE_SHA1 = 1,     /**< 20 */
  Z_CRYPTO_HASH_TYPE_SHA2_224 = 2, /**< 28 */
  Z_CRYPTO_HASH_TYPE_SHA2_256 = 3, /**< 32 */
  Z_CRYPTO_HASH_TYPE_SHA2_384 = 4, /**< 48 */
  Z_CRYPTO_HASH_TYPE_SHA2_512 = 5, /**< 64 */
  Z_CRYPTO_HASH_TYPE_SHA3_224 = 6, /**< 28 */
  Z_CRYPTO_HASH_TYPE_SHA3_256 = 7, /**< 32 */
  Z_CRYPTO_HASH_TYPE_SHA3_384 = 8, /**< 48 */
  Z_CRYPTO_HASH_TYPE_SHA3_512 = 9, /**< 64 */
  Z_CRYPTO_HASH_TYPE_GOST = 10     /**< 32, GOST R 34.11-94 */
} ZCryptoHashType;

/** A digest in progress: made by z_crypto_hash_new for one algorithm, fed by
 * z_crypto_hash_update until its result is read, which closes it (only
 * z_crypto_hash_reset opens it again), and freed by z_crypto_hash_free. */
/** Thread safety: a digest has no lock; use each from one thread at a time.
 * Distinct digests need nothing. */
typedef struct ZCryptoHash_ ZCryptoHash;

/** Returns a new hash object for the algorithm type, ready for input; the
 * caller releases it with z_crypto_hash_free. NULL for a type outside the
 * enumeration (nothing printed) and when memory runs out (the object's own
 * allocation failure prints one error line).
 * @param type the algorithm
 * @return the new object, or NULL */
Z_API ZCryptoHash *z_crypto_hash_new(ZCryptoHashType type) Z_NOEXCEPT;

/** Feeds len bytes at data into the message. Does nothing for a NULL hash or
 * data, a zero len, and once the digest has been read: a closed object drops
 * input until z_crypto_hash_reset. This function can't fail.
 * @param hash the object
 * @param data the bytes
 * @param len how many bytes */
Z_API void z_crypto_hash_update(ZCryptoHash *hash, const zuint8 *data, zsize len) Z_NOEXCEPT;

/** Starts a new message on the object, open for input again. Does nothing
 * for NULL.
 * @param hash the object */
Z_API void z_crypto_hash_reset(ZCryptoHash *hash) Z_NOEXCEPT;

/** Finishes the message if it is still open and returns its digest as
 * 2 x length lowercase hexadecimal digits with a terminating NUL, a new
 * text that the caller releases with z_free. Every later call returns the
 * same digest until a reset. NULL for a NULL hash and when memory runs out
 * (the object stays finished).
 * @param hash the object
 * @return the digest in hexadecimal, for the caller to z_free, or NULL */
Z_API char *z_crypto_hash_get_string(ZCryptoHash *hash) Z_NOEXCEPT;

/** Finishes the message if it is still open and copies the raw digest to
 * buf. *len holds the capacity of buf on entry and the number of bytes
 * written on return. With a NULL len nothing happens; with a NULL hash or
 * buf, or a capacity below the digest length, *len becomes 0, nothing is
 * written and the object is left as it was (still open for input).
 * @param hash the object
 * @param[out] buf where the digest goes
 * @param[in,out] len the capacity of buf, then the number of bytes written */
Z_API void z_crypto_hash_get_digest(ZCryptoHash *hash, zuint8 *buf, zsize *len) Z_NOEXCEPT;

/** Returns the digest length in bytes of the object's algorithm; 0 for
 * NULL.
 * @param hash the object
 * @return the digest length in bytes, or 0 */
Z_API zssize z_crypto_hash_get_length(const ZCryptoHash *hash) Z_NOEXCEPT;

/** Returns the object's algorithm; -1 for NULL.
 * @param hash the object
 * @return the algorithm, or -1 */
Z_API ZCryptoHashType z_crypto_hash_get_type(const ZCryptoHash *hash) Z_NOEXCEPT;

/** Releases the object and its context. Does nothing for NULL.
 * @param hash the object, or NULL */
Z_API void z_crypto_hash_free(ZCryptoHash *hash) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZCRYPTOHASH_H */
