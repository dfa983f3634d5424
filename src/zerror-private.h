/* SPDX-License-Identifier: MIT */
/*
 * src/zerror-private.h: translation of system codes into the library's
 * error codes, for the families that report through ZError.
 */
#ifndef ZCORE_SRC_ZERROR_PRIVATE_H
#define ZCORE_SRC_ZERROR_PRIVATE_H

#include <zcore/zerror.h>

/* Both take an OS/2 return code or a Linux errno value (see zerror.cpp for
 * how the two numberings share one table). */
ZErrorIO z_error_get_io_from_system(zint32 err_code) noexcept;
ZErrorIPC z_error_get_ipc_from_system(zint32 err_code) noexcept;

/* The same for the calling thread's errno. */
ZErrorIO z_error_get_last_io(void) noexcept;
ZErrorIPC z_error_get_last_ipc(void) noexcept;

#endif /* ZCORE_SRC_ZERROR_PRIVATE_H */
