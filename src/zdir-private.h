/* SPDX-License-Identifier: MIT */
/*
 * src/zdir-private.h: what the directory front end (src/zdir.cpp) asks of
 * its back end. The front end has checked every pointer before it calls,
 * and it allocates and frees the stream record and the entries; the back
 * end fills the record, talks to the system and sets the error object for
 * the failures of its own calls.
 */
#ifndef ZCORE_SRC_ZDIR_PRIVATE_H
#define ZCORE_SRC_ZDIR_PRIVATE_H

#include <zcore/zdir.h>

/* The size of the back end's stream record, which the front end allocates
 * zeroed. */
zsize z_dir_size_internal(void) noexcept;

/* Opens the stream of path into the zeroed record dir. On failure the
 * error is set, whatever the record holds besides itself is freed, and
 * FALSE is returned; the front end then frees the record. */
zboolean z_dir_open_internal(ZDir *dir, const char *path, ZError **error) noexcept;

/* Closes the stream and frees what the record holds besides itself; a
 * failure to close is reported on the diagnostic lines only. */
void z_dir_close_internal(ZDir *dir) noexcept;

/* Makes the directory path, which was not one a moment ago. */
zboolean z_dir_create_internal(const char *path, zint32 mode, ZError **error) noexcept;

/* Removes the directory path, which was one a moment ago. */
zboolean z_dir_remove_internal(const char *path, ZError **error) noexcept;

zboolean z_dir_is_exists_internal(const char *path) noexcept;

/* The path as the caller gave it to z_dir_new, or NULL if it could not be
 * kept; owned by the record. */
const char *z_dir_get_path_internal(const ZDir *dir) noexcept;

/* Reads the next entry and returns its name, owned by the record and
 * valid until the next read; at the end or on failure the error is set
 * and NULL is returned. */
const char *z_dir_read_internal(ZDir *dir, ZError **error) noexcept;

/* The type of the entry that the last good z_dir_read_internal returned. */
ZDirEntryType z_dir_get_entry_type_internal(ZDir *dir) noexcept;

zboolean z_dir_rewind_internal(ZDir *dir, ZError **error) noexcept;

#endif /* ZCORE_SRC_ZDIR_PRIVATE_H */
