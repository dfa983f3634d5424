// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash.cpp: the message digest front end. It holds no hashing
 * logic: each object carries the six operations of one algorithm module and
 * adds the argument checks, the closed flag that finishes a message once,
 * digest copying and hexadecimal text.
 */
#include <zcore/zcryptohash.h>

#include <string.h>

#include <zcore/zmem.h>

#include "zcryptohash-private.h"
#include "zdiag.h"

struct ZCryptoHash_ {
  ZCryptoHashType type;
  void *context;
  zsize hash_len;
  zboolean closed;
  void *(*create)(void) noexcept;
  void (*update)(void *context, const zuint8 *data, zsize len) noexcept;
  void (*finish)(void *context) noexcept;
  const zuint8 *(*digest)(void *context) noexcept;
  void (*reset)(void *context) noexcept;
  void (*free)(void *context) noexcept;
};

namespace {

struct ZZCryptoHashRow {
  zsize hash_len;
  void *(*create)(void) noexcept;
  void (*update)(void *context, const zuint8 *data, zsize len) noexcept;
  void (*finish)(void *context) noexcept;
  const zuint8 *(*digest)(void *context) noexcept;
  void (*reset)(void *context) noexcept;
  void (*free)(void *context) noexcept;
};

#define ZZ_CRYPTO_HASH_ROW(len, create, ops)                                                       \
  {                                                                                                \
    len, create, ops##_update, ops##_finish, ops##_digest, ops##_reset, ops##_free                 \
  }

/* Indexed by ZCryptoHashType. The variants of one family share every
 * operation but create, which records the variant in the context. */
constexpr ZZCryptoHashRow zz_crypto_hash_table[] = {
    ZZ_CRYPTO_HASH_ROW(16, z_crypto_hash_md5_new, z_crypto_hash_md5),
    ZZ_CRYPTO_HASH_ROW(20, z_crypto_hash_sha1_new, z_crypto_hash_sha1),
    ZZ_CRYPTO_HASH_ROW(28, z_crypto_hash_sha2_224_new, z_crypto_hash_sha2_256),
    ZZ_CRYPTO_HASH_ROW(32, z_crypto_hash_sha2_256_new, z_crypto_hash_sha2_256),
    ZZ_CRYPTO_HASH_ROW(48, z_crypto_hash_sha2_384_new, z_crypto_hash_sha2_512),
    ZZ_CRYPTO_HASH_ROW(64, z_crypto_hash_sha2_512_new, z_crypto_hash_sha2_512),
    ZZ_CRYPTO_HASH_ROW(28, z_crypto_hash_sha3_224_new, z_crypto_hash_sha3),
    ZZ_CRYPTO_HASH_ROW(32, z_crypto_hash_sha3_256_new, z_crypto_hash_sha3),
    ZZ_CRYPTO_HASH_ROW(48, z_crypto_hash_sha3_384_new, z_crypto_hash_sha3),
    ZZ_CRYPTO_HASH_ROW(64, z_crypto_hash_sha3_512_new, z_crypto_hash_sha3),
    ZZ_CRYPTO_HASH_ROW(32, z_crypto_hash_gost3411_new, z_crypto_hash_gost3411),
};

#undef ZZ_CRYPTO_HASH_ROW

static_assert(sizeof(zz_crypto_hash_table) / sizeof(zz_crypto_hash_table[0]) == Z_CRYPTO_HASH_TYPE_GOST + 1,
              "one row per digest type");

constexpr char zz_crypto_hash_hex_str[17] = "0123456789abcdef";

void zz_crypto_hash_digest_to_hex(const zuint8 *digest, zsize len, char *out) noexcept {
  for (zsize i = 0; i < len; i++) {
    out[2 * i] = zz_crypto_hash_hex_str[digest[i] >> 4];
    out[2 * i + 1] = zz_crypto_hash_hex_str[digest[i] & 0x0f];
  }
}

/* Runs finish once per message; every later read sees the same digest. */
const zuint8 *zz_crypto_hash_close(ZCryptoHash *hash) noexcept {
  if (!hash->closed) {
    hash->finish(hash->context);
    hash->closed = TRUE;
  }
  return hash->digest(hash->context);
}

} // namespace

extern "C" {

Z_API ZCryptoHash *z_crypto_hash_new(ZCryptoHashType type) noexcept {
  if (static_cast<zuint32>(type) > static_cast<zuint32>(Z_CRYPTO_HASH_TYPE_GOST))
    return NULL;
  ZCryptoHash *hash = static_cast<ZCryptoHash *>(z_malloc0(sizeof(ZCryptoHash)));
  if (hash == NULL)
    return z_diag_fail<ZCryptoHash *>(NULL, "ZCryptoHash::z_crypto_hash_new: failed to allocate memory");
  const ZZCryptoHashRow &row = zz_crypto_hash_table[type];
  hash->type = type;
  hash->hash_len = row.hash_len;
  hash->closed = FALSE;
  hash->create = row.create;
  hash->update = row.update;
  hash->finish = row.finish;
  hash->digest = row.digest;
  hash->reset = row.reset;
  hash->free = row.free;
  /* The modules print nothing when their context cannot be allocated, and
   * neither does the front end: NULL says it all. */
  hash->context = hash->create();
  if (hash->context == NULL) {
    z_free(hash);
    return NULL;
  }
  return hash;
}

Z_API void z_crypto_hash_update(ZCryptoHash *hash, const zuint8 *data, zsize len) noexcept {
  if (hash == NULL || data == NULL || len == 0 || hash->closed)
    return;
  hash->update(hash->context, data, len);
}

Z_API void z_crypto_hash_reset(ZCryptoHash *hash) noexcept {
  if (hash == NULL)
    return;
  hash->reset(hash->context);
  hash->closed = FALSE;
}

Z_API char *z_crypto_hash_get_string(ZCryptoHash *hash) noexcept {
  if (hash == NULL)
    return NULL;
  const zuint8 *digest = zz_crypto_hash_close(hash);
  if (digest == NULL)
    return NULL;
  /* The zeroed block supplies the terminating NUL. */
  char *text = static_cast<char *>(z_malloc0(2 * hash->hash_len + 1));
  if (text == NULL)
    return NULL;
  zz_crypto_hash_digest_to_hex(digest, hash->hash_len, text);
  return text;
}

Z_API void z_crypto_hash_get_digest(ZCryptoHash *hash, zuint8 *buf, zsize *len) noexcept {
  if (len == NULL)
    return;
  /* A buffer too small leaves the message open: the caller may retry with
   * a larger one or keep feeding input. */
  if (hash == NULL || buf == NULL || hash->hash_len > *len) {
    *len = 0;
    return;
  }
  const zuint8 *digest = zz_crypto_hash_close(hash);
  if (digest == NULL) {
    *len = 0;
    return;
  }
  memcpy(buf, digest, hash->hash_len);
  *len = hash->hash_len;
}

Z_API zssize z_crypto_hash_get_length(const ZCryptoHash *hash) noexcept {
  if (hash == NULL)
    return 0;
  return static_cast<zssize>(hash->hash_len);
}

Z_API ZCryptoHashType z_crypto_hash_get_type(const ZCryptoHash *hash) noexcept {
  if (hash == NULL)
    return static_cast<ZCryptoHashType>(-1);
  return hash->type;
}

Z_API void z_crypto_hash_free(ZCryptoHash *hash) noexcept {
  if (hash == NULL)
    return;
  hash->free(hash->context);
  z_free(hash);
}

} // extern "C"
