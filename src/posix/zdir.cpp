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
#include "zdir-private.h"
#include "zerror-private.h"

struct ZDir_ {
  DIR *stream;
  /* The entry that the last good read returned, until the next read. */
  struct dirent *entry;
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

zsize z_dir_size_internal(void) noexcept { return sizeof(ZDir); }

zboolean z_dir_open_internal(ZDir *dir, const char *path, ZError **error) noexcept {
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
    return FALSE;
  }
  dir->stream = z_posix_calls.fdopendir(fd);
  if (dir->stream == NULL) {
    zz_dir_fail_errno(error, errno, "Failed to call DosFindFirst() to open directory stream");
    close(fd);
    return FALSE;
  }
  dir->fresh = TRUE;
  dir->reading = TRUE;
  /* Without its copy of the path the stream still works; z_dir_get_path
   * then reports NULL. */
  dir->orig_path = z_strdup(path);
  return TRUE;
}

zboolean z_dir_create_internal(const char *path, zint32 mode, ZError **error) noexcept {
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

zboolean z_dir_remove_internal(const char *path, ZError **error) noexcept {
  if (z_posix_calls.rmdir(path) != 0) {
    zz_dir_fail_errno(error, errno, "Failed to call DosDeleteDir() to remove directory");
    return FALSE;
  }
  return TRUE;
}

zboolean z_dir_is_exists_internal(const char *path) noexcept {
  struct stat st;
  if (stat(path, &st) != 0)
    return FALSE;
  return S_ISDIR(st.st_mode) ? TRUE : FALSE;
}

const char *z_dir_get_path_internal(const ZDir *dir) noexcept { return dir->orig_path; }

const char *z_dir_read_internal(ZDir *dir, ZError **error) noexcept {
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
  dir->entry = found;
  return found->d_name;
}

ZDirEntryType z_dir_get_entry_type_internal(ZDir *dir) noexcept { return zz_dir_entry_type(dir->stream, dir->entry); }

zboolean z_dir_rewind_internal(ZDir *dir, ZError **error) noexcept {
  (void)error;
  /* rewinddir cannot fail: the directory is open until z_dir_free, and
   * what is read next is what it holds now. */
  rewinddir(dir->stream);
  dir->fresh = TRUE;
  dir->reading = TRUE;
  return TRUE;
}

void z_dir_close_internal(ZDir *dir) noexcept {
  if (z_posix_calls.closedir(dir->stream) != 0)
    z_diag_error("ZDir::z_dir_free: DosFindClose() failed");
  z_free(dir->orig_path);
}
