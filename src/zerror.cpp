// SPDX-License-Identifier: MIT
/*
 * src/zerror.cpp: error records, the calling thread's last errors, and the
 * translation of system codes into the library's IO and IPC codes.
 */
#include <zcore/zerror.h>

#include <errno.h>

#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "zerror-private.h"

extern "C" {

Z_API ZError *z_error_new(void) noexcept {
  return static_cast<ZError *>(z_malloc0(sizeof(ZError)));
}

Z_API ZError *z_error_new_literal(zint32 code, zint32 native_code, const char *message) noexcept {
  ZError *error = z_error_new();
  if (error == NULL)
    return NULL;
  error->code = code;
  error->native_code = native_code;
  error->message = z_strdup(message);
  return error;
}

Z_API const char *z_error_get_message(const ZError *error) noexcept {
  return error == NULL ? NULL : error->message;
}

Z_API zint32 z_error_get_code(const ZError *error) noexcept {
  return error == NULL ? 0 : error->code;
}

Z_API zint32 z_error_get_native_code(const ZError *error) noexcept {
  return error == NULL ? 0 : error->native_code;
}

Z_API ZErrorDomain z_error_get_domain(const ZError *error) noexcept {
  if (error == NULL)
    return Z_ERROR_DOMAIN_NONE;
  if (error->code > 599)
    return Z_ERROR_DOMAIN_IPC;
  if (error->code > 499)
    return Z_ERROR_DOMAIN_IO;
  return Z_ERROR_DOMAIN_NONE;
}

Z_API ZError *z_error_copy(const ZError *error) noexcept {
  if (error == NULL)
    return NULL;
  return z_error_new_literal(error->code, error->native_code, error->message);
}

Z_API void z_error_set_error(ZError *error, zint32 code, zint32 native_code, const char *message) noexcept {
  if (error == NULL)
    return;
  error->code = code;
  error->native_code = native_code;
  z_error_set_message(error, message);
}

Z_API void z_error_set_error_p(ZError **error, zint32 code, zint32 native_code, const char *message) noexcept {
  /* The first error that reaches the caller's variable stays. */
  if (error == NULL || *error != NULL)
    return;
  *error = z_error_new_literal(code, native_code, message);
}

Z_API void z_error_set_code(ZError *error, zint32 code) noexcept {
  if (error != NULL)
    error->code = code;
}

Z_API void z_error_set_native_code(ZError *error, zint32 native_code) noexcept {
  if (error != NULL)
    error->native_code = native_code;
}

Z_API void z_error_set_message(ZError *error, const char *message) noexcept {
  if (error == NULL)
    return;
  /* Copy before freeing: message may be the record's own text. */
  char *copy = z_strdup(message);
  z_free(error->message);
  error->message = copy;
}

Z_API void z_error_clear(ZError *error) noexcept {
  if (error == NULL)
    return;
  z_free(error->message);
  error->code = 0;
  error->native_code = 0;
  error->message = NULL;
}

Z_API void z_error_free(ZError *error) noexcept {
  if (error == NULL)
    return;
  z_free(error->message);
  z_free(error);
}

Z_API zint32 z_error_get_last_system(void) noexcept { return errno; }

/* The socket interface here reports through errno. */
Z_API zint32 z_error_get_last_net(void) noexcept { return errno; }

Z_API void z_error_set_last_system(zint32 code) noexcept { errno = code; }

Z_API void z_error_set_last_net(zint32 code) noexcept { (void)code; }

} /* extern "C" */

/*
 * The translations take two numberings through one door: OS/2 return codes
 * from the emulation layer, and Linux errno values from the C runtime and
 * the sockets. Where a number means different things in the two (5 is
 * ERROR_ACCESS_DENIED and EIO, 8 ERROR_NOT_ENOUGH_MEMORY and ENOEXEC, 18
 * ERROR_NO_MORE_FILES and EXDEV, 1 ERROR_INVALID_FUNCTION and EPERM, ...),
 * the OS/2 row wins; errno values are mapped only where no OS/2 row claims
 * the number. Every other number gives the FAILED code.
 */
struct ZErrorRow {
  zint32 system;
  zint32 result;
};

static constexpr ZErrorRow zz_error_io_rows[] = {
    /* OS/2 return codes. */
    {0, Z_ERROR_IO_NONE},
    {1, Z_ERROR_IO_FAILED},
    {2, Z_ERROR_IO_NOT_EXISTS},
    {3, Z_ERROR_IO_NOT_EXISTS},
    {4, Z_ERROR_IO_NO_RESOURCES},
    {5, Z_ERROR_IO_ACCESS_DENIED},
    {6, Z_ERROR_IO_INVALID_ARGUMENT},
    {8, Z_ERROR_IO_NO_RESOURCES},
    {18, Z_ERROR_IO_NO_MORE},
    {50, Z_ERROR_IO_NOT_SUPPORTED},
    {80, Z_ERROR_IO_EXISTS},
    {87, Z_ERROR_IO_INVALID_ARGUMENT},
    {487, Z_ERROR_IO_INVALID_ARGUMENT},
    /* Linux errno values, would-block and in-progress first: the sockets
     * branch on them. */
    {EAGAIN, Z_ERROR_IO_WOULD_BLOCK},
    {EINPROGRESS, Z_ERROR_IO_IN_PROGRESS},
    {EALREADY, Z_ERROR_IO_IN_PROGRESS},
    {ECONNREFUSED, Z_ERROR_IO_CONNECTION_REFUSED},
    {ETIMEDOUT, Z_ERROR_IO_TIMED_OUT},
    {EADDRINUSE, Z_ERROR_IO_ADDRESS_IN_USE},
    {EADDRNOTAVAIL, Z_ERROR_IO_NOT_AVAILABLE},
    {ENETUNREACH, Z_ERROR_IO_NOT_AVAILABLE},
    {EHOSTUNREACH, Z_ERROR_IO_NOT_AVAILABLE},
    {ENETDOWN, Z_ERROR_IO_NOT_AVAILABLE},
    {ENOTCONN, Z_ERROR_IO_NOT_CONNECTED},
    {EISCONN, Z_ERROR_IO_CONNECTED},
    {ECONNABORTED, Z_ERROR_IO_ABORTED},
    {ECONNRESET, Z_ERROR_IO_ABORTED},
    {EPIPE, Z_ERROR_IO_ABORTED},
    {EACCES, Z_ERROR_IO_ACCESS_DENIED},
    {EROFS, Z_ERROR_IO_ACCESS_DENIED},
    {EEXIST, Z_ERROR_IO_EXISTS},
    {ENOTEMPTY, Z_ERROR_IO_EXISTS},
    {ENOTDIR, Z_ERROR_IO_NOT_DIRECTORY},
    {EISDIR, Z_ERROR_IO_IS_DIRECTORY},
    {ENAMETOOLONG, Z_ERROR_IO_NAMETOOLONG},
    {ENOSPC, Z_ERROR_IO_QUOTA},
    {EDQUOT, Z_ERROR_IO_QUOTA},
    {ENOMEM, Z_ERROR_IO_NO_RESOURCES},
    {EMFILE, Z_ERROR_IO_NO_RESOURCES},
    {ENFILE, Z_ERROR_IO_NO_RESOURCES},
    {ENOBUFS, Z_ERROR_IO_NO_RESOURCES},
    {EINVAL, Z_ERROR_IO_INVALID_ARGUMENT},
    {EBADF, Z_ERROR_IO_INVALID_ARGUMENT},
    {EFAULT, Z_ERROR_IO_INVALID_ARGUMENT},
    {ENOTSOCK, Z_ERROR_IO_INVALID_ARGUMENT},
    {EDESTADDRREQ, Z_ERROR_IO_INVALID_ARGUMENT},
    {EOPNOTSUPP, Z_ERROR_IO_NOT_SUPPORTED},
    {EPROTONOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
    {ESOCKTNOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
    {EAFNOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
    {EPFNOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
    {EPROTOTYPE, Z_ERROR_IO_NOT_SUPPORTED},
    {ENOSYS, Z_ERROR_IO_NOT_IMPLEMENTED},
};

static constexpr ZErrorRow zz_error_ipc_rows[] = {
    /* OS/2 return codes. */
    {0, Z_ERROR_IPC_NONE},
    {2, Z_ERROR_IPC_NOT_EXISTS},
    {6, Z_ERROR_IPC_INVALID_ARGUMENT},
    {8, Z_ERROR_IPC_NO_RESOURCES},
    {31, Z_ERROR_IPC_FAILED},
    {87, Z_ERROR_IPC_INVALID_ARGUMENT},
    {103, Z_ERROR_IPC_NO_RESOURCES},
    {105, Z_ERROR_IPC_NOT_EXISTS},
    {123, Z_ERROR_IPC_INVALID_ARGUMENT},
    {187, Z_ERROR_IPC_NOT_EXISTS},
    {212, Z_ERROR_IPC_ACCESS},
    {285, Z_ERROR_IPC_EXISTS},
    {288, Z_ERROR_IPC_ACCESS},
    {290, Z_ERROR_IPC_NO_RESOURCES},
    {291, Z_ERROR_IPC_NO_RESOURCES},
    {487, Z_ERROR_IPC_INVALID_ARGUMENT},
    /* Linux errno values. */
    {EPERM, Z_ERROR_IPC_ACCESS},
    {EACCES, Z_ERROR_IPC_ACCESS},
    {EEXIST, Z_ERROR_IPC_EXISTS},
    {ENOMEM, Z_ERROR_IPC_NO_RESOURCES},
    {ENOSPC, Z_ERROR_IPC_NO_RESOURCES},
    {EMFILE, Z_ERROR_IPC_NO_RESOURCES},
    {ENFILE, Z_ERROR_IPC_NO_RESOURCES},
    {EAGAIN, Z_ERROR_IPC_NO_RESOURCES},
    {EINVAL, Z_ERROR_IPC_INVALID_ARGUMENT},
    {EBADF, Z_ERROR_IPC_INVALID_ARGUMENT},
    {ENAMETOOLONG, Z_ERROR_IPC_NAMETOOLONG},
    {EOVERFLOW, Z_ERROR_IPC_OVERFLOW},
    {EDEADLK, Z_ERROR_IPC_DEADLOCK},
    {ENOSYS, Z_ERROR_IPC_NOT_IMPLEMENTED},
};

template <size_t N>
static constexpr zint32 zz_error_lookup(const ZErrorRow (&rows)[N], zint32 system, zint32 fallback) {
  for (const ZErrorRow &row : rows)
    if (row.system == system)
      return row.result;
  return fallback;
}

/* Each number is claimed by one row only: an errno value that an OS/2 row
 * already claims has no row of its own. */
template <size_t N>
static constexpr bool zz_error_rows_unique(const ZErrorRow (&rows)[N]) {
  for (size_t i = 0; i < N; i++)
    for (size_t j = i + 1; j < N; j++)
      if (rows[i].system == rows[j].system)
        return false;
  return true;
}
static_assert(zz_error_rows_unique(zz_error_io_rows), "an IO row claims a number twice");
static_assert(zz_error_rows_unique(zz_error_ipc_rows), "an IPC row claims a number twice");

ZErrorIO z_error_get_io_from_system(zint32 err_code) noexcept {
  return static_cast<ZErrorIO>(zz_error_lookup(zz_error_io_rows, err_code, Z_ERROR_IO_FAILED));
}

ZErrorIPC z_error_get_ipc_from_system(zint32 err_code) noexcept {
  return static_cast<ZErrorIPC>(zz_error_lookup(zz_error_ipc_rows, err_code, Z_ERROR_IPC_FAILED));
}

ZErrorIO z_error_get_last_io(void) noexcept { return z_error_get_io_from_system(z_error_get_last_system()); }

ZErrorIPC z_error_get_last_ipc(void) noexcept { return z_error_get_ipc_from_system(z_error_get_last_system()); }
