/* SPDX-License-Identifier: MIT */
/*
 * src/zsocket-private.h: the socket object's fields and the sockets'
 * lifecycle steps.
 */
#ifndef ZCORE_SRC_ZSOCKET_PRIVATE_H
#define ZCORE_SRC_ZSOCKET_PRIVATE_H

#include <zcore/zsocket.h>

struct ZSocket_ {
  /* A ZSocketFamily, ZSocketProtocol and ZSocketType: kept as plain numbers
   * because the family and protocol come from the caller unchanged and
   * need not be among the enumerators. */
  zint32 family;
  zint32 protocol;
  zint32 type;
  zint32 fd;             /* -1 once closed */
  zint32 listen_backlog; /* what z_socket_listen passes on; 5 at first */
  zint32 timeout;        /* milliseconds of each readiness wait, 0 = no limit; never negative */
  /* The library's own state, one storage unit. */
  zuint32 blocking : 1;  /* the operations wait and retry */
  zuint32 keepalive : 1; /* the last keep-alive setting known in force */
  zuint32 closed : 1;    /* for good: fd is -1, connected and listening clear */
  zuint32 connected : 1;
  zuint32 listening : 1; /* the backlog can no longer change */
};

/* Lifecycle hooks, run by z_core_init and z_core_shutdown: the first makes
 * the process ignore SIGPIPE (always TRUE); the second leaves that be. */
zboolean z_socket_init_once(void) noexcept;
void z_socket_close_once(void) noexcept;

#endif /* ZCORE_SRC_ZSOCKET_PRIVATE_H */
