// SPDX-License-Identifier: MIT
/*
 * src/posix/zsemaphore-unix.cpp: the check of an opened semaphore on a
 * POSIX system the library knows nothing more about. POSIX gives no way
 * to learn who made a semaphore that sem_open() opened, or who else may
 * open it: the system's own permission check at the open is all there is.
 */
#include "zsemaphore-private.h"

ZSemaphoreCheck z_semaphore_check_opened_internal(const char *, zint32 *) noexcept { return Z_SEMAPHORE_CHECK_OK; }
