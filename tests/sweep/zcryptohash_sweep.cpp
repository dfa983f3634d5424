// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zcryptohash_sweep.cpp: the digests' workload for the
 * allocation-failure sweep, over every type.
 */
#include <stdio.h>
#include <string.h>

#include "zsweep.h"

/* The text digest must be the raw digest in hexadecimal. */
static bool zz_matches_raw(ZCryptoHash *hash, const char *text) {
  zuint8 raw[64];
  zsize len = sizeof raw;
  z_crypto_hash_get_digest(hash, raw, &len);
  if (len == 0 || strlen(text) != 2 * len)
    return false;
  char hex[3];
  for (zsize i = 0; i < len; i++) {
    snprintf(hex, sizeof hex, "%02x", raw[i]);
    if (memcmp(hex, text + 2 * i, 2) != 0)
      return false;
  }
  return true;
}

ZSWEEP_WORKLOAD(digests) {
  static const zuint8 message[200] = {'a', 'b', 'c'};
  for (int t = Z_CRYPTO_HASH_TYPE_MD5; t <= Z_CRYPTO_HASH_TYPE_GOST; t++) {
    ZCryptoHash *hash = z_crypto_hash_new(static_cast<ZCryptoHashType>(t));
    /* Only the object's own allocation promises an error line, not its
     * algorithm's state. */
    if (!run.op("z_crypto_hash_new", hash != NULL))
      continue;
    z_crypto_hash_update(hash, message, 3);
    z_crypto_hash_update(hash, message + 3, sizeof message - 3);
    char *text = z_crypto_hash_get_string(hash);
    if (!run.op("z_crypto_hash_get_string", text != NULL)) {
      /* The object stays finished: the next call gives the digest. */
      text = z_crypto_hash_get_string(hash);
      run.op("z_crypto_hash_get_string after a failure", text != NULL);
    }
    if (text != NULL)
      run.check(zz_matches_raw(hash, text), "the text digest is not the raw one");
    z_free(text);
    z_crypto_hash_reset(hash);
    z_crypto_hash_update(hash, message, 3);
    text = z_crypto_hash_get_string(hash);
    if (run.op("z_crypto_hash_get_string after a reset", text != NULL))
      run.check(zz_matches_raw(hash, text), "the text digest after a reset is not the raw one");
    z_free(text);
    z_crypto_hash_free(hash);
  }
}
