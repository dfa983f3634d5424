/* SPDX-License-Identifier: MIT */
/*
 * src/zerror-private.h: translation of system codes into the library's
 * error codes, for the families that report through ZError.
 *
 * Which function a back end calls depends on the numbering it holds:
 *   errno values (the POSIX back ends, the runtime library, the sockets):
 *     z_error_get_io_from_system, z_error_get_ipc_from_system, and the
 *     z_error_get_last_* forms that read errno themselves;
 *   return codes of the OS/2 emulation layer (the back ends in src/os2/):
 *     z_error_get_io_from_os2, z_error_get_ipc_from_os2.
 * The native code stored beside the result is always the untranslated
 * number.
 */
#ifndef ZCORE_SRC_ZERROR_PRIVATE_H
#define ZCORE_SRC_ZERROR_PRIVATE_H

#include <stddef.h>

#include <zcore/zerror.h>

/* errno to the library's codes (src/zerror.cpp); an errno without a row
 * gives Z_ERROR_IO_FAILED or Z_ERROR_IPC_FAILED. */
ZErrorIO z_error_get_io_from_system(zint32 err_code) noexcept;
ZErrorIPC z_error_get_ipc_from_system(zint32 err_code) noexcept;

/* The same for the calling thread's errno. */
ZErrorIO z_error_get_last_io(void) noexcept;
ZErrorIPC z_error_get_last_ipc(void) noexcept;

/* OS/2 return codes to the library's codes (src/os2/zerror.cpp), for the
 * back ends over the emulation layer; a code without a row gives
 * Z_ERROR_IO_FAILED or Z_ERROR_IPC_FAILED. */
ZErrorIO z_error_get_io_from_os2(zint32 rc) noexcept;
ZErrorIPC z_error_get_ipc_from_os2(zint32 rc) noexcept;

/* One row of a translation table, and the lookup both tables share. */
struct ZErrorRow {
  zint32 system;
  zint32 result;
};

template <size_t N>
constexpr zint32 z_error_lookup(const ZErrorRow (&rows)[N], zint32 system, zint32 fallback) {
  for (const ZErrorRow &row : rows)
    if (row.system == system)
      return row.result;
  return fallback;
}

/* For the tables' static checks: no number has two rows. */
template <size_t N>
constexpr bool z_error_rows_unique(const ZErrorRow (&rows)[N]) {
  for (size_t i = 0; i < N; i++)
    for (size_t j = i + 1; j < N; j++)
      if (rows[i].system == rows[j].system)
        return false;
  return true;
}

#endif /* ZCORE_SRC_ZERROR_PRIVATE_H */
