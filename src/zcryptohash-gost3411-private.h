/* SPDX-License-Identifier: MIT */
/*
 * src/zcryptohash-gost3411-private.h: the GOST R 34.11-94 context, shared
 * with the module's tests, which set up states (a bit count about to carry
 * past 2^32) that real input would take gigabytes to reach.
 */
#ifndef ZCORE_SRC_ZCRYPTOHASH_GOST3411_PRIVATE_H
#define ZCORE_SRC_ZCRYPTOHASH_GOST3411_PRIVATE_H

#include <zcore/ztypes.h>

/* Four 256-bit numbers, each 8 words with word 0 the least significant. */
struct ZHashGOST3411 {
  /* The current, partly filled input block; its first byte is the least
   * significant byte of the block's value. The number of bytes waiting is
   * (len modulo 256) / 8. */
  union {
    zuint8 buf[32];
    zuint32 buf_w[8];
  };
  /* The chaining value H; after finish, the digest. */
  zuint32 hash[8];
  /* L: the number of message bits absorbed, modulo 2^256. */
  zuint32 len[8];
  /* The sum, modulo 2^256, of the message blocks processed so far. */
  zuint32 sum[8];
};

static_assert(sizeof(ZHashGOST3411) == 128, "ZHashGOST3411 holds no padding");

#endif /* ZCORE_SRC_ZCRYPTOHASH_GOST3411_PRIVATE_H */
