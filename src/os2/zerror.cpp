// SPDX-License-Identifier: MIT
/*
 * src/os2/zerror.cpp: the OS/2 back ends' translation of the layer's return
 * codes into the library's IO and IPC codes. Every code without a row
 * gives the FAILED code; the back ends store the return code itself as the
 * native code.
 */
#include "os2/os2.h"
#include "zerror-private.h"

// Pairs OS/2 return codes with library codes in two constant tables, one for IO and one for IPC,
// which the two functions at the end search, each with its own fallback. Directory and page memory
// errors go through the IO table, shared memory errors through the IPC one. The end of a directory
// listing depends on the ERROR_NO_MORE_FILES row: without it, z_dir_read_internal would report
// Z_ERROR_IO_FAILED there.
static constexpr ZErrorRow zz_error_os2_io_rows[] = {
    {NO_ERROR, Z_ERROR_IO_NONE},
    {ERROR_FILE_NOT_FOUND, Z_ERROR_IO_NOT_EXISTS},
    {ERROR_PATH_NOT_FOUND, Z_ERROR_IO_NOT_EXISTS},
    {ERROR_TOO_MANY_OPEN_FILES, Z_ERROR_IO_NO_RESOURCES},
    {ERROR_ACCESS_DENIED, Z_ERROR_IO_ACCESS_DENIED},
    {ERROR_INVALID_HANDLE, Z_ERROR_IO_INVALID_ARGUMENT},
    {ERROR_NOT_ENOUGH_MEMORY, Z_ERROR_IO_NO_RESOURCES},
    {ERROR_NO_MORE_FILES, Z_ERROR_IO_NO_MORE},
    {ERROR_NOT_SUPPORTED, Z_ERROR_IO_NOT_SUPPORTED},
    {ERROR_FILE_EXISTS, Z_ERROR_IO_EXISTS},
    {ERROR_INVALID_PARAMETER, Z_ERROR_IO_INVALID_ARGUMENT},
    {ERROR_INVALID_ADDRESS, Z_ERROR_IO_INVALID_ARGUMENT},
};

// z_shm_lock_internal treats ERROR_SEM_OWNER_DIED as a lock obtained and returns before
// translating, so that row does not affect it.
static constexpr ZErrorRow zz_error_os2_ipc_rows[] = {
    {NO_ERROR, Z_ERROR_IPC_NONE},
    {ERROR_FILE_NOT_FOUND, Z_ERROR_IPC_NOT_EXISTS},
    {ERROR_ACCESS_DENIED, Z_ERROR_IPC_ACCESS},
    {ERROR_INVALID_HANDLE, Z_ERROR_IPC_INVALID_ARGUMENT},
    {ERROR_NOT_ENOUGH_MEMORY, Z_ERROR_IPC_NO_RESOURCES},
    {ERROR_GEN_FAILURE, Z_ERROR_IPC_FAILED},
    {ERROR_INVALID_PARAMETER, Z_ERROR_IPC_INVALID_ARGUMENT},
    {ERROR_TOO_MANY_SEM_REQUESTS, Z_ERROR_IPC_NO_RESOURCES},
    {ERROR_SEM_OWNER_DIED, Z_ERROR_IPC_NOT_EXISTS},
    {ERROR_INVALID_NAME, Z_ERROR_IPC_INVALID_ARGUMENT},
    {ERROR_SEM_NOT_FOUND, Z_ERROR_IPC_NOT_EXISTS},
    {ERROR_LOCKED, Z_ERROR_IPC_ACCESS},
    {ERROR_DUPLICATE_NAME, Z_ERROR_IPC_EXISTS},
    {ERROR_NOT_OWNER, Z_ERROR_IPC_ACCESS},
    {ERROR_TOO_MANY_HANDLES, Z_ERROR_IPC_NO_RESOURCES},
    {ERROR_TOO_MANY_OPENS, Z_ERROR_IPC_NO_RESOURCES},
    {ERROR_INVALID_ADDRESS, Z_ERROR_IPC_INVALID_ARGUMENT},
};

// Results may repeat, native codes may not: ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND both
// give Z_ERROR_IO_NOT_EXISTS, but a second row for either stops the build.
static_assert(z_error_rows_unique(zz_error_os2_io_rows), "an IO row claims a code twice");
static_assert(z_error_rows_unique(zz_error_os2_ipc_rows), "an IPC row claims a code twice");

ZErrorIO z_error_get_io_from_os2(zint32 rc) noexcept {
  return static_cast<ZErrorIO>(z_error_lookup(zz_error_os2_io_rows, rc, Z_ERROR_IO_FAILED));
}

// ERROR_TOO_MANY_OPEN_FILES, listed only for IO, becomes Z_ERROR_IPC_FAILED here.
ZErrorIPC z_error_get_ipc_from_os2(zint32 rc) noexcept {
  return static_cast<ZErrorIPC>(z_error_lookup(zz_error_os2_ipc_rows, rc, Z_ERROR_IPC_FAILED));
}
