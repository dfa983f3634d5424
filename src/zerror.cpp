// SPDX-License-Identifier: MIT
/*
 * src/zerror.cpp: error records, the calling thread's last errors, and the
 * translation of errno values into the library's IO and IPC codes.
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
 * errno to the library's codes: one table per code family, each errno the
 * library can meet given the code whose meaning fits; every other number
 * gives the FAILED code. The native code stored beside the result is the
 * errno itself. (The OS/2 back ends translate the layer's return codes with
 * their own table, in src/os2/zerror.cpp.)
 *
 * Z_ERROR_IO_NOT_AVAILABLE is what a socket that was closed already
 * reports: no errno maps to it, so that a caller can tell "closed" from a
 * network or address that cannot be reached.
 */
static constexpr ZErrorRow zz_error_io_rows[] = {
    {0, Z_ERROR_IO_NONE},
    /* Would-block and in-progress first: the sockets branch on them. */
    {EAGAIN, Z_ERROR_IO_WOULD_BLOCK},
    {EINPROGRESS, Z_ERROR_IO_IN_PROGRESS},
    {EALREADY, Z_ERROR_IO_IN_PROGRESS},
    /* Files and directories. */
    {ENOENT, Z_ERROR_IO_NOT_EXISTS},
    {ESRCH, Z_ERROR_IO_NOT_EXISTS},
    {EPERM, Z_ERROR_IO_ACCESS_DENIED},
    {EACCES, Z_ERROR_IO_ACCESS_DENIED},
    {EROFS, Z_ERROR_IO_ACCESS_DENIED},
    {ETXTBSY, Z_ERROR_IO_ACCESS_DENIED},
    {EEXIST, Z_ERROR_IO_EXISTS},
    /* rmdir may report a directory with entries either way. */
    {ENOTEMPTY, Z_ERROR_IO_EXISTS},
    {ENOTDIR, Z_ERROR_IO_NOT_DIRECTORY},
    {EISDIR, Z_ERROR_IO_IS_DIRECTORY},
    /* Both are limits of resolving a path: its length and the number of
     * symbolic links on the way. */
    {ENAMETOOLONG, Z_ERROR_IO_NAMETOOLONG},
    {ELOOP, Z_ERROR_IO_NAMETOOLONG},
    {ENOSPC, Z_ERROR_IO_QUOTA},
    {EDQUOT, Z_ERROR_IO_QUOTA},
    {EFBIG, Z_ERROR_IO_QUOTA},
    {EXDEV, Z_ERROR_IO_NOT_SUPPORTED},
    {ENOEXEC, Z_ERROR_IO_NOT_SUPPORTED},
    {ENODEV, Z_ERROR_IO_NOT_SUPPORTED},
    /* Resources. */
    {ENOMEM, Z_ERROR_IO_NO_RESOURCES},
    {EMFILE, Z_ERROR_IO_NO_RESOURCES},
    {ENFILE, Z_ERROR_IO_NO_RESOURCES},
    {ENOBUFS, Z_ERROR_IO_NO_RESOURCES},
    /* Arguments. */
    {EINVAL, Z_ERROR_IO_INVALID_ARGUMENT},
    {EBADF, Z_ERROR_IO_INVALID_ARGUMENT},
    {EFAULT, Z_ERROR_IO_INVALID_ARGUMENT},
    {ENOTSOCK, Z_ERROR_IO_INVALID_ARGUMENT},
    {EDESTADDRREQ, Z_ERROR_IO_INVALID_ARGUMENT},
    /* A name that is there but cannot be opened so (a socket, a FIFO
     * without a reader). */
    {ENXIO, Z_ERROR_IO_INVALID_ARGUMENT},
    /* A datagram longer than the socket takes, and an address that is not
     * this host's (or no local port left to bind to it). */
    {EMSGSIZE, Z_ERROR_IO_INVALID_ARGUMENT},
    {EADDRNOTAVAIL, Z_ERROR_IO_INVALID_ARGUMENT},
    /* Connections. */
    {ECONNREFUSED, Z_ERROR_IO_CONNECTION_REFUSED},
    /* No way to the peer: as good as refused for a caller, who may try
     * again later or elsewhere. */
    {EHOSTUNREACH, Z_ERROR_IO_CONNECTION_REFUSED},
    {ENETUNREACH, Z_ERROR_IO_CONNECTION_REFUSED},
    {ENETDOWN, Z_ERROR_IO_CONNECTION_REFUSED},
    {EHOSTDOWN, Z_ERROR_IO_CONNECTION_REFUSED},
    {ETIMEDOUT, Z_ERROR_IO_TIMED_OUT},
    {EADDRINUSE, Z_ERROR_IO_ADDRESS_IN_USE},
    {ENOTCONN, Z_ERROR_IO_NOT_CONNECTED},
    {EISCONN, Z_ERROR_IO_CONNECTED},
    {ECONNABORTED, Z_ERROR_IO_ABORTED},
    {ECONNRESET, Z_ERROR_IO_ABORTED},
    {EPIPE, Z_ERROR_IO_ABORTED},
    {ECANCELED, Z_ERROR_IO_ABORTED},
    {EOPNOTSUPP, Z_ERROR_IO_NOT_SUPPORTED},
    {EPROTONOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
    {ESOCKTNOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
    {EAFNOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
    {EPFNOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
    {EPROTOTYPE, Z_ERROR_IO_NOT_SUPPORTED},
    {ENOPROTOOPT, Z_ERROR_IO_NOT_SUPPORTED},
    {ENOSYS, Z_ERROR_IO_NOT_IMPLEMENTED},
};

static constexpr ZErrorRow zz_error_ipc_rows[] = {
    {0, Z_ERROR_IPC_NONE},
    {EPERM, Z_ERROR_IPC_ACCESS},
    {EACCES, Z_ERROR_IPC_ACCESS},
    {EROFS, Z_ERROR_IPC_ACCESS},
    {EEXIST, Z_ERROR_IPC_EXISTS},
    {ENOENT, Z_ERROR_IPC_NOT_EXISTS},
    {ESRCH, Z_ERROR_IPC_NOT_EXISTS},
    /* The owner of a robust lock died: as the OS/2 table reads it. */
    {EOWNERDEAD, Z_ERROR_IPC_NOT_EXISTS},
    {ENOMEM, Z_ERROR_IPC_NO_RESOURCES},
    {ENOSPC, Z_ERROR_IPC_NO_RESOURCES},
    {EMFILE, Z_ERROR_IPC_NO_RESOURCES},
    {ENFILE, Z_ERROR_IPC_NO_RESOURCES},
    {EAGAIN, Z_ERROR_IPC_NO_RESOURCES},
    {EINVAL, Z_ERROR_IPC_INVALID_ARGUMENT},
    {EBADF, Z_ERROR_IPC_INVALID_ARGUMENT},
    {EFAULT, Z_ERROR_IPC_INVALID_ARGUMENT},
    {ENAMETOOLONG, Z_ERROR_IPC_NAMETOOLONG},
    {EOVERFLOW, Z_ERROR_IPC_OVERFLOW},
    {EDEADLK, Z_ERROR_IPC_DEADLOCK},
    {ENOSYS, Z_ERROR_IPC_NOT_IMPLEMENTED},
    {EOPNOTSUPP, Z_ERROR_IPC_NOT_IMPLEMENTED},
};

static_assert(z_error_rows_unique(zz_error_io_rows), "an IO row claims a number twice");
static_assert(z_error_rows_unique(zz_error_ipc_rows), "an IPC row claims a number twice");

ZErrorIO z_error_get_io_from_system(zint32 err_code) noexcept {
  return static_cast<ZErrorIO>(z_error_lookup(zz_error_io_rows, err_code, Z_ERROR_IO_FAILED));
}

ZErrorIPC z_error_get_ipc_from_system(zint32 err_code) noexcept {
  return static_cast<ZErrorIPC>(z_error_lookup(zz_error_ipc_rows, err_code, Z_ERROR_IPC_FAILED));
}

ZErrorIO z_error_get_last_io(void) noexcept { return z_error_get_io_from_system(z_error_get_last_system()); }

ZErrorIPC z_error_get_last_ipc(void) noexcept { return z_error_get_ipc_from_system(z_error_get_last_system()); }
