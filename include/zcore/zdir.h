/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zdir.h: directory streams that list a directory one entry
 * at a time, and testing, creating and removing directories.
 */
#ifndef ZCORE_ZDIR_H
#define ZCORE_ZDIR_H

#include <zcore/ztypes.h>
#include <zcore/zerror.h>

Z_BEGIN_DECLS

/** What a directory entry is. */
#ifdef __cplusplus
typedef enum ZDirEntryType_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZDirEntryType_ {
#endif
  Z_DIR_ENTRY_TYPE_DIR = 1,   /**< a directory, or a symbolic link to one */
  Z_DIR_ENTRY_TYPE_FILE = 2,  /**< a regular file, or a symbolic link to one */
  Z_DIR_ENTRY_TYPE_OTHER = 3  /**< anything else: a FIFO, a socket, a device, a symbolic link whose target is
                                   missing or cannot be looked at (never given on the OS/2 back ends, where every
                                   entry that is not a directory is a file) */
} ZDirEntryType;

/** One listed entry; the caller owns it and frees it with z_dir_entry_free. */
typedef struct ZDirEntry_ {
  char *name; /**< the name within the directory, without a directory part */
  ZDirEntryType type; /**< directory, file or other */
} ZDirEntry;

/** A directory stream: opened by z_dir_new, read entry by entry with
 * z_dir_get_next_entry (each entry the caller's, freed with
 * z_dir_entry_free), started again by z_dir_rewind, and closed by
 * z_dir_free. */
/** Thread safety: a stream has no lock; use each from one thread at a time. */
typedef struct ZDir_ ZDir;

/** Opens a stream over the directory at path. The path goes to the system
 * as it is: it may be as long as the system allows, and ':' and '\' are
 * characters of a name like any other. (On the OS/2 back ends trailing
 * slashes and backslashes are ignored, a path of separators only is its
 * first one, and the directory's full name may have at most 257
 * characters.) Returns NULL with *error set when path is NULL, memory runs
 * out, the path cannot be resolved ("Failed to call DosQueryPathInfo() to
 * get directory path") or what it names cannot be opened as a directory
 * ("Failed to call DosFindFirst() to open directory stream"); on POSIX the
 * native code is the system's errno, ENOTDIR (Z_ERROR_IO_NOT_DIRECTORY)
 * for a file, for instance.
 * @param path the directory
 * @param error where a failure is stored, or NULL
 * @return the new stream, the caller's until z_dir_free, or NULL with
 *   *error holding one of:
 * - Z_ERROR_IO_INVALID_ARGUMENT: path is NULL (native code 0)
 * - Z_ERROR_IO_NO_RESOURCES: no memory for the stream (native code 0), or
 *   no descriptor left
 * - Z_ERROR_IO_NOT_EXISTS, Z_ERROR_IO_NOT_DIRECTORY,
 *   Z_ERROR_IO_ACCESS_DENIED, Z_ERROR_IO_NAMETOOLONG: the path cannot be
 *   resolved or opened as a directory; another system code as ZError
 *   reads it */
Z_API ZDir *z_dir_new(const char *path, ZError **error) Z_NOEXCEPT;

/** Creates one directory (not its parents) with the permission bits of mode,
 * less the process's umask (the OS/2 back ends have no permission bits to
 * give and ignore mode). TRUE when the directory exists afterwards, also
 * when it existed before (its mode is then left alone); FALSE with *error
 * set otherwise.
 * @param path the directory to create
 * @param mode the permission bits
 * @param error where a failure is stored, or NULL
 * @retval TRUE the directory exists
 * @retval FALSE it does not; *error holds Z_ERROR_IO_INVALID_ARGUMENT for a
 *   NULL path (native code 0), else the system's code as ZError reads it:
 *   Z_ERROR_IO_NOT_EXISTS (a missing parent), Z_ERROR_IO_EXISTS (a file of
 *   that name), Z_ERROR_IO_ACCESS_DENIED, Z_ERROR_IO_NOT_DIRECTORY,
 *   Z_ERROR_IO_QUOTA, for instance */
Z_API zboolean z_dir_create(const char *path, zint32 mode, ZError **error) Z_NOEXCEPT;

/** Removes an empty directory. FALSE with *error set when path is NULL, is
 * not an existing directory (Z_ERROR_IO_NOT_EXISTS), or cannot be removed.
 * @param path the directory to remove
 * @param error where a failure is stored, or NULL
 * @retval TRUE it was removed
 * @retval FALSE it was not; *error holds one of:
 * - Z_ERROR_IO_INVALID_ARGUMENT: path is NULL (native code 0)
 * - Z_ERROR_IO_NOT_EXISTS: no directory of that name (native code 0)
 * - Z_ERROR_IO_EXISTS: it has entries; Z_ERROR_IO_ACCESS_DENIED, or another
 *   system code as ZError reads it */
Z_API zboolean z_dir_remove(const char *path, ZError **error) Z_NOEXCEPT;

/** TRUE when path names an existing directory; FALSE for a file or NULL.
 * @param path the path, or NULL
 * @retval TRUE path names a directory (symbolic links followed)
 * @retval FALSE it does not, cannot be looked at, or is NULL */
Z_API zboolean z_dir_is_exists(const char *path) Z_NOEXCEPT;

/** Returns a new copy of the path given to z_dir_new, exactly as given
 * (free it with z_free); NULL for a NULL stream or when memory runs out,
 * here or when z_dir_new copied the path (the stream works without its
 * copy).
 * @param dir the stream, or NULL
 * @return the caller's copy of the path, or NULL */
Z_API char *z_dir_get_path(const ZDir *dir) Z_NOEXCEPT;

/** Returns the next entry, in the order the system lists them, including
 * "." and ".." and names that start with a dot, typed as ZDirEntryType
 * says. At the end: NULL with Z_ERROR_IO_NO_MORE (also for a directory in
 * which nothing was found; its native code is 0 on POSIX), and from then on
 * NULL with Z_ERROR_IO_INVALID_ARGUMENT until z_dir_rewind. NULL with
 * *error set on failure, which closes the stream likewise; when only the
 * new entry cannot be allocated, that entry is skipped.
 * @param dir the stream
 * @param error where the end or a failure is stored, or NULL
 * @return the entry, the caller's until z_dir_entry_free, or NULL with
 *   *error holding one of:
 * - Z_ERROR_IO_NO_MORE: the end of the listing (native code 0 on POSIX,
 *   the OS/2 code for "no more files" on the OS/2 back ends)
 * - Z_ERROR_IO_INVALID_ARGUMENT: dir is NULL, or the stream is at its end
 *   or closed (native code 0)
 * - Z_ERROR_IO_NO_RESOURCES: the entry or its name could not be allocated
 *   (native code 0); the stream goes on with the next entry
 * - the system's code as ZError reads it when reading failed */
Z_API ZDirEntry *z_dir_get_next_entry(ZDir *dir, ZError **error) Z_NOEXCEPT;

/** Starts the listing again from the first entry, listing what the
 * directory holds now. On POSIX the stream keeps its directory open, so
 * this lists the same directory even after the process changed its current
 * directory, and fails only for a NULL dir. FALSE with *error set when dir
 * is NULL or (on the OS/2 back ends) the search cannot be restarted: the
 * stream is then closed, or left as it was when the old search could not
 * be ended.
 * @param dir the stream
 * @param error where a failure is stored, or NULL
 * @retval TRUE the listing starts again
 * @retval FALSE dir is NULL (Z_ERROR_IO_INVALID_ARGUMENT, native code 0);
 *   on the OS/2 back ends also the system's code of the failed restart */
Z_API zboolean z_dir_rewind(ZDir *dir, ZError **error) Z_NOEXCEPT;

/** Ends the stream; NULL is accepted.
 * @param dir the stream, or NULL */
Z_API void z_dir_free(ZDir *dir) Z_NOEXCEPT;

/** Frees the entry and its name; NULL is accepted.
 * @param entry the entry, or NULL */
Z_API void z_dir_entry_free(ZDirEntry *entry) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZDIR_H */
