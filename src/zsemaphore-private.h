/* SPDX-License-Identifier: MIT */
/*
 * src/zsemaphore-private.h: what the POSIX semaphore back end asks of the
 * system-specific check of a semaphore it opened by name.
 */
#ifndef ZCORE_SRC_ZSEMAPHORE_PRIVATE_H
#define ZCORE_SRC_ZSEMAPHORE_PRIVATE_H

#include <zcore/ztypes.h>

/* What the check learnt about the object behind a name just opened. */
enum ZSemaphoreCheck {
  Z_SEMAPHORE_CHECK_OK,      /* the caller's alone, or the system cannot tell */
  Z_SEMAPHORE_CHECK_FOREIGN, /* another user's, or not a plain semaphore */
  Z_SEMAPHORE_CHECK_SHARED,  /* the caller's, but open to other users */
  Z_SEMAPHORE_CHECK_GONE     /* the name went away after the open */
};

/* Looks at the semaphore that sem_open() opened as posix_name ("/..."),
 * right after the open; on Z_SEMAPHORE_CHECK_GONE native (when not NULL)
 * gets the errno value of the look-up. Allocates nothing. */
ZSemaphoreCheck z_semaphore_check_opened_internal(const char *posix_name, zint32 *native) noexcept;

#endif /* ZCORE_SRC_ZSEMAPHORE_PRIVATE_H */
