/* SPDX-License-Identifier: MIT */
/*
 * src/zsysclose-private.h: closing a platform descriptor, for the families
 * that own one.
 */
#ifndef ZCORE_SRC_ZSYSCLOSE_PRIVATE_H
#define ZCORE_SRC_ZSYSCLOSE_PRIVATE_H

#include <zcore/ztypes.h>

/* Closes fd and returns the platform's result unchanged: 0 on success, -1
 * with errno set otherwise. An interrupted close is not repeated: the
 * descriptor is gone either way here, and closing again could close a
 * number another thread has just been given. */
zint32 z_sys_close(zint32 fd) noexcept;

#endif /* ZCORE_SRC_ZSYSCLOSE_PRIVATE_H */
