// SPDX-License-Identifier: MIT
/*
 * src/zsysclose-unix.cpp: z_sys_close, the platform's close() for
 * descriptors the library owns.
 */
#include "zsysclose-private.h"

#include <unistd.h>

zint32 z_sys_close(zint32 fd) noexcept { return close(fd); }
