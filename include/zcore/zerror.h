/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zerror.h: the error record that failing calls fill, its
 * code families, and the calling thread's last system and socket errors.
 */
#ifndef ZCORE_ZERROR_H
#define ZCORE_ZERROR_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** An error record. The caller owns a record that a call created for it and
 * releases it with z_error_free, which frees the message too.
 *
 * native_code is the operating system's own number behind the failure: on
 * POSIX systems the errno of the failing call (z_error_get_last_system
 * gives the same numbers), on the OS/2 back ends the return code of the
 * OS/2 call. code is the library's reading of it, from one table per
 * platform: an errno the table does not list gives Z_ERROR_IO_FAILED or
 * Z_ERROR_IPC_FAILED. On POSIX, for instance, EPERM and EACCES give
 * Z_ERROR_IO_ACCESS_DENIED, ENOENT Z_ERROR_IO_NOT_EXISTS, ENOTDIR
 * Z_ERROR_IO_NOT_DIRECTORY, ENAMETOOLONG and ELOOP Z_ERROR_IO_NAMETOOLONG,
 * ENOTEMPTY Z_ERROR_IO_EXISTS, EMSGSIZE and EADDRNOTAVAIL
 * Z_ERROR_IO_INVALID_ARGUMENT, EHOSTUNREACH and ENETUNREACH
 * Z_ERROR_IO_CONNECTION_REFUSED, EAGAIN Z_ERROR_IO_WOULD_BLOCK and
 * EINPROGRESS Z_ERROR_IO_IN_PROGRESS. No system number gives
 * Z_ERROR_IO_NOT_AVAILABLE: the library sets it itself, for a socket that
 * is closed already. A code the library sets without a system call behind
 * it has native_code 0. */
typedef struct ZError_ {
  zint32 code;        /**< a ZErrorIO or ZErrorIPC value, or 0 */
  zint32 native_code; /**< the system's own code behind it, 0 when none */
  char *message;      /**< owned by the record; may be NULL */
} ZError;

/** The family a code belongs to, as z_error_get_domain tells it. */
#ifdef __cplusplus
typedef enum ZErrorDomain_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZErrorDomain_ {
#endif
  Z_ERROR_DOMAIN_NONE = 0,
  Z_ERROR_DOMAIN_IO = 500,
  Z_ERROR_DOMAIN_IPC = 600
} ZErrorDomain;

/** Input/output, file, directory, memory and socket errors. */
#ifdef __cplusplus
typedef enum ZErrorIO_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZErrorIO_ {
#endif
  Z_ERROR_IO_NONE = 500,
  Z_ERROR_IO_NO_RESOURCES = 501,
  Z_ERROR_IO_NOT_AVAILABLE = 502,
  Z_ERROR_IO_ACCESS_DENIED = 503,
  Z_ERROR_IO_CONNECTED = 504,
  Z_ERROR_IO_IN_PROGRESS = 505,
  Z_ERROR_IO_ABORTED = 506,
  Z_ERROR_IO_INVALID_ARGUMENT = 507,
  Z_ERROR_IO_NOT_SUPPORTED = 508,
  Z_ERROR_IO_TIMED_OUT = 509,
  Z_ERROR_IO_WOULD_BLOCK = 510,
  Z_ERROR_IO_ADDRESS_IN_USE = 511,
  Z_ERROR_IO_CONNECTION_REFUSED = 512,
  Z_ERROR_IO_NOT_CONNECTED = 513,
  Z_ERROR_IO_QUOTA = 514,
  Z_ERROR_IO_IS_DIRECTORY = 515,
  Z_ERROR_IO_NOT_DIRECTORY = 516,
  Z_ERROR_IO_NAMETOOLONG = 517,
  Z_ERROR_IO_EXISTS = 518,
  Z_ERROR_IO_NOT_EXISTS = 519,
  Z_ERROR_IO_NO_MORE = 520,
  Z_ERROR_IO_NOT_IMPLEMENTED = 521,
  Z_ERROR_IO_FAILED = 522
} ZErrorIO;

/** Shared memory, semaphore and other inter-process errors. */
#ifdef __cplusplus
typedef enum ZErrorIPC_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZErrorIPC_ {
#endif
  Z_ERROR_IPC_NONE = 600,
  Z_ERROR_IPC_ACCESS = 601,
  Z_ERROR_IPC_EXISTS = 602,
  Z_ERROR_IPC_NOT_EXISTS = 603,
  Z_ERROR_IPC_NO_RESOURCES = 604,
  Z_ERROR_IPC_OVERFLOW = 605,
  Z_ERROR_IPC_NAMETOOLONG = 606,
  Z_ERROR_IPC_INVALID_ARGUMENT = 607,
  Z_ERROR_IPC_NOT_IMPLEMENTED = 608,
  Z_ERROR_IPC_DEADLOCK = 609,
  Z_ERROR_IPC_FAILED = 610
} ZErrorIPC;

/** Returns a new record with both codes 0 and no message, or NULL when
 * memory runs out.
 * @return the new record, the caller's until z_error_free, or NULL */
Z_API ZError *z_error_new(void) Z_NOEXCEPT;

/** Returns a new record holding the two codes and a copy of message (NULL
 * stays NULL), or NULL when the record cannot be allocated. When only the
 * copy fails, the record comes back with a NULL message.
 * @param code a ZErrorIO or ZErrorIPC value, or 0
 * @param native_code the system's own code, or 0
 * @param message the text to copy, or NULL
 * @return the new record, the caller's until z_error_free, or NULL */
Z_API ZError *z_error_new_literal(zint32 code, zint32 native_code, const char *message) Z_NOEXCEPT;

/** Returns the record's message, still owned by the record; NULL for a NULL
 * record or when there is none.
 * @param error the record, or NULL
 * @return the message, or NULL */
Z_API const char *z_error_get_message(const ZError *error) Z_NOEXCEPT;

/** Returns the code; 0 for a NULL record.
 * @param error the record, or NULL
 * @return the code, or 0 */
Z_API zint32 z_error_get_code(const ZError *error) Z_NOEXCEPT;

/** Returns the system's own code; 0 for a NULL record.
 * @param error the record, or NULL
 * @return the native code, or 0 */
Z_API zint32 z_error_get_native_code(const ZError *error) Z_NOEXCEPT;

/** Returns the domain the code falls in: IPC above 599, IO from 500 to 599,
 * NONE otherwise and for a NULL record.
 * @param error the record, or NULL
 * @retval Z_ERROR_DOMAIN_IPC the code is above 599
 * @retval Z_ERROR_DOMAIN_IO the code is from 500 to 599
 * @retval Z_ERROR_DOMAIN_NONE any other code, or a NULL record */
Z_API ZErrorDomain z_error_get_domain(const ZError *error) Z_NOEXCEPT;

/** Returns a new record with the same codes and its own copy of the message;
 * NULL for a NULL record or when the record itself cannot be allocated.
 * When only the copy of the message fails, the record comes back with the
 * codes and a NULL message, as z_error_new_literal does; a caller that needs
 * the text checks z_error_get_message of the copy.
 * @param error the record to copy, or NULL
 * @return the copy, the caller's until z_error_free, or NULL */
Z_API ZError *z_error_copy(const ZError *error) Z_NOEXCEPT;

/** Overwrites all three fields; the old message is freed and a copy of the
 * new one kept (message may be the record's own). A NULL record is ignored.
 * @param error the record, or NULL
 * @param code the new code
 * @param native_code the new native code
 * @param message the text to copy, or NULL */
Z_API void z_error_set_error(ZError *error, zint32 code, zint32 native_code, const char *message) Z_NOEXCEPT;

/** If error is not NULL and *error is NULL, stores there a new record made as
 * by z_error_new_literal. A record already there is never replaced.
 * @param error where to store the new record, or NULL
 * @param code the code
 * @param native_code the system's own code, or 0
 * @param message the text to copy, or NULL */
Z_API void z_error_set_error_p(ZError **error, zint32 code, zint32 native_code, const char *message) Z_NOEXCEPT;

/** Overwrites the code alone; a NULL record is ignored.
 * @param error the record, or NULL
 * @param code the new code */
Z_API void z_error_set_code(ZError *error, zint32 code) Z_NOEXCEPT;

/** Overwrites the native code alone; a NULL record is ignored.
 * @param error the record, or NULL
 * @param native_code the new native code */
Z_API void z_error_set_native_code(ZError *error, zint32 native_code) Z_NOEXCEPT;

/** Frees the old message and keeps a copy of message (NULL allowed; it may
 * be the record's own text). A NULL record is ignored. When the copy cannot
 * be allocated the record is left with a NULL message.
 * @param error the record, or NULL
 * @param message the text to copy, or NULL */
Z_API void z_error_set_message(ZError *error, const char *message) Z_NOEXCEPT;

/** Frees the message and zeroes the record, which stays for reuse. A NULL
 * record is ignored.
 * @param error the record, or NULL */
Z_API void z_error_clear(ZError *error) Z_NOEXCEPT;

/** Frees the message and the record; NULL is accepted.
 * @param error the record, or NULL */
Z_API void z_error_free(ZError *error) Z_NOEXCEPT;

/** The calling thread's errno.
 * @return the errno value */
Z_API zint32 z_error_get_last_system(void) Z_NOEXCEPT;

/** The calling thread's last socket error number (this back end keeps it
 * in errno, so it is errno).
 * @return the error number */
Z_API zint32 z_error_get_last_net(void) Z_NOEXCEPT;

/** Sets the calling thread's errno.
 * @param code the value to store */
Z_API void z_error_set_last_system(zint32 code) Z_NOEXCEPT;

/** Accepted for every platform; this back end keeps socket errors in errno
 * and leaves them alone here.
 * @param code the value, ignored */
Z_API void z_error_set_last_net(zint32 code) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZERROR_H */
