/* SPDX-License-Identifier: MIT */
/*
 * src/zsocketaddress-private.h: the socket address object's fields, for the
 * tests, which reach the paths of families that no constructor makes.
 */
#ifndef ZCORE_SRC_ZSOCKETADDRESS_PRIVATE_H
#define ZCORE_SRC_ZSOCKETADDRESS_PRIVATE_H

#include <zcore/zsocketaddress.h>

struct ZSocketAddress_ {
  ZSocketFamily family; /* Z_SOCKET_FAMILY_INET for every object a constructor returns */
  zuint8 addr[4];       /* network byte order, as in sin_addr */
  zuint16 port;         /* host byte order */
  zuint32 flowinfo;     /* always 0 */
  zuint32 scope_id;     /* always 0 */
};

#endif /* ZCORE_SRC_ZSOCKETADDRESS_PRIVATE_H */
