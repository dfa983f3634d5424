/*
 * src/zcryptohash-sha2-512-v3.cpp: the two-block SHA-384/512 compression of
 * src/zcryptohash-sha2-512-pair.inc, built with -march=x86-64-v3 on x86-64
 * only. Nothing here runs unless the processor check in
 * src/zcryptohash-sha-accel.cpp said yes, so nothing here but the one entry
 * below may be visible to the linker: everything the included text defines
 * has internal linkage.
 */
#include "zcryptohash-md-private.h"

#if defined(__x86_64__)

#include "zcryptohash-sha2-512-pair.inc"

void z_crypto_hash_sha2_512_v3_blocks_internal(zuint64 hash[8], const zuint8 *data, zsize blocks) noexcept {
  zz_crypto_hash_sha2_512_pairs(hash, data, blocks);
}

#endif /* __x86_64__ */
