// SPDX-License-Identifier: MIT
/*
 * src/posix/zdir.cpp: directory streams and directory tests on the
 * system's own calls: open with O_DIRECTORY and fdopendir, readdir (with
 * fstatat where the entry's d_type does not tell a directory or a regular
 * file, following symbolic links), rewinddir, closedir, stat, mkdir and
 * rmdir. Paths go to the system exactly as given: there is no length
 * limit below the system's own, and a trailing ':' or '\' is part of a
 * name. The native code of every error is the failing call's errno.
 *
 * The stream's directory stays open from z_dir_new to z_dir_free, so that
 * a rewind lists the same directory even when the process has changed its
 * current directory since. A stream is in one of three states:
 *   fresh:    opened or rewound, nothing read yet (the end now means the
 *             directory listed nothing);
 *   reading:  at least one entry read;
 *   closed:   the end was reached or reading failed, until z_dir_rewind.
 */
#include <zcore/zdir.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "posix/zposix-calls.h"
#include "zdiag.h"
#include "zerror-private.h"

struct ZDir_ {
  DIR *stream;
  zboolean fresh;
  zboolean reading;
  char *orig_path;
};

static void zz_dir_fail(ZError **error, zint32 code, zint32 native, const char *message) {
  z_error_set_error_p(error, code, native, message);
}

static void zz_dir_fail_errno(ZError **error, int err, const char *message) {
  z_error_set_error_p(error, z_error_get_io_from_system(err), err, message);
}

/* The type of an entry, links followed: a link to a directory lists as a
 * directory, a link to a file as a file; a link whose target is missing
 * (or cannot be looked at), FIFOs, sockets and devices as OTHER. */
static ZDirEntryType zz_dir_entry_type(DIR *stream, const struct dirent *entry) {
  switch (entry->d_type) {
  case DT_DIR:
    return Z_DIR_ENTRY_TYPE_DIR;
  case DT_REG:
    return Z_DIR_ENTRY_TYPE_FILE;
  case DT_LNK:
  case DT_UNKNOWN:
    break;
  default:
    return Z_DIR_ENTRY_TYPE_OTHER;
  }
  struct stat st;
  if (z_posix_calls.fstatat(dirfd(stream), entry->d_name, &st, 0) != 0)
    return Z_DIR_ENTRY_TYPE_OTHER;
  if (S_ISDIR(st.st_mode))
    return Z_DIR_ENTRY_TYPE_DIR;
  if (S_ISREG(st.st_mode))
    return Z_DIR_ENTRY_TYPE_FILE;
  return Z_DIR_ENTRY_TYPE_OTHER;
}

extern "C" {

Z_API ZDir *z_dir_new(const char *path, ZError **error) noexcept {
  if (path == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return NULL;
  }
  auto *dir = static_cast<ZDir *>(z_malloc0(sizeof(ZDir)));
  if (dir == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_NO_RESOURCES, 0, "Failed to allocate memory for directory structure");
    return NULL;
  }

  /* O_NONBLOCK: O_DIRECTORY refuses a FIFO before opening it, and should
   * a system open it first, the call still does not wait for a writer. */
  int fd = z_posix_calls.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    /* Two steps can fail here, as two calls do elsewhere: finding what the
     * path names, and opening it as a directory. A path that stat
     * resolves got as far as the second (it is no directory, or may not
     * be read). */
    int err = errno;
    struct stat st;
    if (stat(path, &st) != 0)
      zz_dir_fail_errno(error, errno, "Failed to call DosQueryPathInfo() to get directory path");
    else
      zz_dir_fail_errno(error, err, "Failed to call DosFindFirst() to open directory stream");
    z_free(dir);
    return NULL;
  }
  dir->stream = z_posix_calls.fdopendir(fd);
  if (dir->stream == NULL) {
    zz_dir_fail_errno(error, errno, "Failed to call DosFindFirst() to open directory stream");
    close(fd);
    z_free(dir);
    return NULL;
  }
  dir->fresh = TRUE;
  dir->reading = TRUE;
  /* Without its copy of the path the stream still works; z_dir_get_path
   * then reports NULL. */
  dir->orig_path = z_strdup(path);
  return dir;
}

Z_API zboolean z_dir_create(const char *path, zint32 mode, ZError **error) noexcept {
  if (path == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return FALSE;
  }
  if (z_dir_is_exists(path))
    return TRUE;
  /* The process's umask applies, as for every directory it makes. */
  if (z_posix_calls.mkdir(path, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    /* Made by someone else meanwhile: it exists, which is what was asked. */
    if (err == EEXIST && z_dir_is_exists(path))
      return TRUE;
    zz_dir_fail_errno(error, err, "Failed to call DosCreateDir() to create directory");
    return FALSE;
  }
  return TRUE;
}

Z_API zboolean z_dir_remove(const char *path, ZError **error) noexcept {
  if (path == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return FALSE;
  }
  if (!z_dir_is_exists(path)) {
    zz_dir_fail(error, Z_ERROR_IO_NOT_EXISTS, 0, "Specified directory doesn't exist");
    return FALSE;
  }
  if (z_posix_calls.rmdir(path) != 0) {
    zz_dir_fail_errno(error, errno, "Failed to call DosDeleteDir() to remove directory");
    return FALSE;
  }
  return TRUE;
}

Z_API zboolean z_dir_is_exists(const char *path) noexcept {
  if (path == NULL)
    return FALSE;
  struct stat st;
  if (stat(path, &st) != 0)
    return FALSE;
  return S_ISDIR(st.st_mode) ? TRUE : FALSE;
}

Z_API char *z_dir_get_path(const ZDir *dir) noexcept {
  if (dir == NULL)
    return NULL;
  return z_strdup(dir->orig_path);
}

Z_API ZDirEntry *z_dir_get_next_entry(ZDir *dir, ZError **error) noexcept {
  if (dir == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return NULL;
  }
  if (!dir->reading) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Not a valid (or closed) directory stream");
    return NULL;
  }
  /* readdir tells its end from a failure only by errno. */
  errno = 0;
  struct dirent *found = z_posix_calls.readdir(dir->stream);
  if (found == NULL) {
    int err = errno;
    if (err != 0)
      zz_dir_fail_errno(error, err, "Failed to call DosFindNext() to read directory stream");
    else if (dir->fresh)
      zz_dir_fail(error, Z_ERROR_IO_NO_MORE, 0, "Directory is empty to get the next entry");
    else
      zz_dir_fail(error, Z_ERROR_IO_NO_MORE, 0, "Failed to call DosFindNext() to read directory stream");
    dir->reading = FALSE;
    dir->fresh = FALSE;
    return NULL;
  }
  dir->fresh = FALSE;

  auto *entry = static_cast<ZDirEntry *>(z_malloc0(sizeof(ZDirEntry)));
  if (entry == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_NO_RESOURCES, 0, "Failed to allocate memory for directory entry");
    return NULL;
  }
  /* An entry without its name would be of no use to the caller: it goes
   * the way of an entry that could not be allocated. */
  entry->name = z_strdup(found->d_name);
  if (entry->name == NULL) {
    z_free(entry);
    zz_dir_fail(error, Z_ERROR_IO_NO_RESOURCES, 0, "Failed to allocate memory for directory entry");
    return NULL;
  }
  entry->type = zz_dir_entry_type(dir->stream, found);
  return entry;
}

Z_API zboolean z_dir_rewind(ZDir *dir, ZError **error) noexcept {
  if (dir == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return FALSE;
  }
  /* rewinddir cannot fail: the directory is open until z_dir_free, and
   * what is read next is what it holds now. */
  rewinddir(dir->stream);
  dir->fresh = TRUE;
  dir->reading = TRUE;
  return TRUE;
}

Z_API void z_dir_free(ZDir *dir) noexcept {
  if (dir == NULL)
    return;
  if (z_posix_calls.closedir(dir->stream) != 0)
    z_diag_error("ZDir::z_dir_free: DosFindClose() failed");
  z_free(dir->orig_path);
  z_free(dir);
}

} /* extern "C" */
