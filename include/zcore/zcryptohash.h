/*
 * include/zcore/zcryptohash.h: message digests behind one interface: MD5,
 * SHA-1, SHA-224/256/384/512, SHA3-224/256/384/512 and GOST R 34.11-94.
 */
#ifndef ZCORE_ZCRYPTOHASH_H
#define ZCORE_ZCRYPTOHASH_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

typedef enum ZCryptoHashType_ {
  Z_CRYPTO_HASH_TYPE_MD5 = 0,      /* 16-byte digest */
  Z_CRYPTO_HASH_TYPE_SHA1 = 1,     /* 20 */
  Z_CRYPTO_HASH_TYPE_SHA2_224 = 2, /* 28 */
  Z_CRYPTO_HASH_TYPE_SHA2_256 = 3, /* 32 */
  Z_CRYPTO_HASH_TYPE_SHA2_384 = 4, /* 48 */
  Z_CRYPTO_HASH_TYPE_SHA2_512 = 5, /* 64 */
  Z_CRYPTO_HASH_TYPE_SHA3_224 = 6, /* 28 */
  Z_CRYPTO_HASH_TYPE_SHA3_256 = 7, /* 32 */
  Z_CRYPTO_HASH_TYPE_SHA3_384 = 8, /* 48 */
  Z_CRYPTO_HASH_TYPE_SHA3_512 = 9, /* 64 */
  Z_CRYPTO_HASH_TYPE_GOST = 10     /* 32, GOST R 34.11-94 */
} ZCryptoHashType;

typedef struct ZCryptoHash_ ZCryptoHash;

/* (declarations of the eight functions follow with the front end) */

Z_END_DECLS

#endif /* ZCORE_ZCRYPTOHASH_H */
