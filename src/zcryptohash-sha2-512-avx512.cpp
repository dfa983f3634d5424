/*
 * src/zcryptohash-sha2-512-avx512.cpp: the two-block SHA-384/512
 * compression of src/zcryptohash-sha2-512-pair.inc, built for x86-64-v3
 * with AVX-512F and AVX-512VL added, on x86-64 only: the message schedule
 * then rotates 64-bit lanes and takes three-way exclusive ors in one
 * instruction each, which leaves more of the processor to the rounds.
 * Nothing here runs unless the processor check in
 * src/zcryptohash-sha-accel.cpp said yes, so nothing here but the one entry
 * below may be visible to the linker.
 */
#include "zcryptohash-md-private.h"

#if defined(__x86_64__)

#include "zcryptohash-sha2-512-pair.inc"

void z_crypto_hash_sha2_512_avx512_blocks_internal(zuint64 hash[8], const zuint8 *data, zsize blocks) noexcept {
  zz_crypto_hash_sha2_512_pairs(hash, data, blocks);
}

#endif /* __x86_64__ */
