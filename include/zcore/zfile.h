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
 * directory too); FALSE for NULL. */
Z_API zboolean z_file_is_exists(const char *file) Z_NOEXCEPT;

/** Removes the file. FALSE with *error set (the system's errno as native
 * code) when file is NULL or the removal fails. */
Z_API zboolean z_file_remove(const char *file, ZError **error) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZFILE_H */
