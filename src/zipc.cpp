// SPDX-License-Identifier: MIT
/*
 * src/zipc.cpp: the derivation of platform keys from the names that
 * callers give their shared objects.
 */
#include "zipc-private.h"

#include <string.h>
#include <zcore/zcryptohash.h>

char *z_ipc_get_platform_key(const char *name, zboolean posix) noexcept {
  /* Every platform name space this build publishes in takes the full 40
   * digits, so posix changes nothing. */
  (void)posix;
  if (name == NULL)
    return NULL;
  ZCryptoHash *hash = z_crypto_hash_new(Z_CRYPTO_HASH_TYPE_SHA1);
  if (hash == NULL)
    return NULL;
  z_crypto_hash_update(hash, reinterpret_cast<const zuint8 *>(name), static_cast<zsize>(strlen(name)));
  char *key = z_crypto_hash_get_string(hash);
  z_crypto_hash_free(hash);
  return key;
}
