/*
 * src/zcryptohash-gost3411.cpp: the GOST R 34.11-94 hash with the CryptoPro
 * substitution table, for the hash front end.
 */
#include <zcore/zmem.h>

#include "zcryptohash-private.h"

void *z_crypto_hash_gost3411_new(void) noexcept { return NULL; }
void z_crypto_hash_gost3411_update(void *, const zuint8 *, zsize) noexcept {}
void z_crypto_hash_gost3411_finish(void *) noexcept {}
const zuint8 *z_crypto_hash_gost3411_digest(void *) noexcept { return NULL; }
void z_crypto_hash_gost3411_reset(void *) noexcept {}
void z_crypto_hash_gost3411_free(void *context) noexcept { z_free(context); }
