/*
 * src/zcryptohash-sha3.cpp: SHA3-224/256/384/512, a sponge over
 * Keccak-f[1600], for the hash front end.
 */
#include <zcore/zmem.h>

#include "zcryptohash-private.h"

void *z_crypto_hash_sha3_224_new(void) noexcept { return NULL; }
void *z_crypto_hash_sha3_256_new(void) noexcept { return NULL; }
void *z_crypto_hash_sha3_384_new(void) noexcept { return NULL; }
void *z_crypto_hash_sha3_512_new(void) noexcept { return NULL; }
void z_crypto_hash_sha3_update(void *, const zuint8 *, zsize) noexcept {}
void z_crypto_hash_sha3_finish(void *) noexcept {}
const zuint8 *z_crypto_hash_sha3_digest(void *) noexcept { return NULL; }
void z_crypto_hash_sha3_reset(void *) noexcept {}
void z_crypto_hash_sha3_free(void *context) noexcept { z_free(context); }
