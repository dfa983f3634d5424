/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zfile.h: testing for and removing files.
 */
#ifndef ZCORE_ZFILE_H
#define ZCORE_ZFILE_H

#include <zcore/ztypes.h>
#include <zcore/zerror.h>

Z_BEGIN_DECLS

/** TRUE when the file system has an entry of that name, of any kind (a
 * directory too); FALSE for NULL.
 * @param file the path, or NULL
 * @retval TRUE there is an entry of that name
 * @retval FALSE there is none, it cannot be reached, or file is NULL */
Z_API zboolean z_file_is_exists(const char *file) Z_NOEXCEPT;

/** Removes the file. FALSE with *error set (the system's errno as native
 * code) when file is NULL or the removal fails.
 * @param file the path, or NULL
 * @param error where a failure is stored, or NULL
 * @retval TRUE the file was removed
 * @retval FALSE it was not; *error holds one of:
 * - Z_ERROR_IO_INVALID_ARGUMENT: file is NULL (native code 0)
 * - the removal's errno read as ZError tells, for instance
 *   Z_ERROR_IO_NOT_EXISTS, Z_ERROR_IO_ACCESS_DENIED (also a read-only file
 *   system), Z_ERROR_IO_IS_DIRECTORY, Z_ERROR_IO_NOT_DIRECTORY (a part of
 *   the path), Z_ERROR_IO_NAMETOOLONG; Z_ERROR_IO_FAILED for an errno
 *   without a row */
Z_API zboolean z_file_remove(const char *file, ZError **error) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZFILE_H */
