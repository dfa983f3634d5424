/* SPDX-License-Identifier: MIT */
/*
 * src/zipc-private.h: the platform key under which the IPC families
 * publish their objects to other processes.
 */
#ifndef ZCORE_SRC_ZIPC_PRIVATE_H
#define ZCORE_SRC_ZIPC_PRIVATE_H

#include <zcore/ztypes.h>

/* The 40 lowercase hexadecimal digits of the SHA-1 digest of the bytes of
 * name, newly allocated (the caller frees it with z_free); NULL for a NULL
 * name or when memory runs out. posix has no effect in this build. */
char *z_ipc_get_platform_key(const char *name, zboolean posix) noexcept;

#endif /* ZCORE_SRC_ZIPC_PRIVATE_H */
