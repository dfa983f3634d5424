// SPDX-License-Identifier: MIT
/*
 * src/os2/zdir.cpp: directory streams and directory tests on the layer's
 * path and search calls. It relies on DosQueryPathInfo for the full name
 * (NUL-terminated, an error when it does not fit) and for the directory
 * bit of a path's status, on DosFindFirst and DosFindNext returning one
 * entry at a time with ERROR_NO_MORE_FILES at the end (the handle left at
 * all bits set when nothing matched), and on DosCreateDir and DosDeleteDir.
 *
 * A stream is in one of four states, told by cached and search_handle:
 *   cached, handle open:      the first entry waits in find_data;
 *   cached, no handle:        the search found nothing, which is still to
 *                             be reported;
 *   not cached, handle open:  reading; the next entry comes from DosFindNext;
 *   not cached, no handle:    closed, until z_dir_rewind.
 */
#include <zcore/zdir.h>

#include <string.h>

#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "os2/os2.h"
#include "zdiag.h"
#include "zdir-private.h"
#include "zerror-private.h"

/* The search mask: the full name (at most 257 characters and its NUL),
 * then a backslash and "*". */
static constexpr ULONG zz_dir_path_size = 260;
static constexpr ULONG zz_dir_full_name_size = zz_dir_path_size - 2;
static constexpr HDIR zz_dir_no_search = HDIR_CREATE;

struct ZDir_ {
  FILEFINDBUF3 find_data;
  HDIR search_handle;
  zboolean cached;
  char path[zz_dir_path_size];
  char *orig_path;
};

static void zz_dir_fail(ZError **error, zint32 code, zint32 native, const char *message) {
  z_error_set_error_p(error, code, native, message);
}

static void zz_dir_fail_rc(ZError **error, APIRET rc, const char *message) {
  z_error_set_error_p(error, z_error_get_io_from_os2(static_cast<zint32>(rc)), static_cast<zint32>(rc), message);
}

/* Starts the search on the stored mask, asking for directories besides
 * files; a search that finds nothing leaves the handle unset and is not an
 * error here. */
static APIRET zz_dir_find_first(ZDir *dir) {
  ULONG count = 1;
  dir->search_handle = zz_dir_no_search;
  APIRET rc = DosFindFirst(dir->path, &dir->search_handle, FILE_DIRECTORY, &dir->find_data, sizeof dir->find_data,
                           &count, FIL_STANDARD);
  if (rc != NO_ERROR)
    dir->search_handle = zz_dir_no_search;
  return rc == ERROR_NO_MORE_FILES ? NO_ERROR : rc;
}

static bool zz_dir_is_separator(char c) { return c == '/' || c == '\\'; }

zsize z_dir_size_internal(void) noexcept { return sizeof(ZDir); }

zboolean z_dir_open_internal(ZDir *dir, const char *path, ZError **error) noexcept {
  /* Trailing separators go, but a path of separators only keeps its
   * first. The shortened copy serves the queries; the caller's text is
   * kept as given. */
  size_t length = strlen(path);
  char *shortened = NULL;
  if (length > 1 && zz_dir_is_separator(path[length - 1])) {
    while (length > 1 && zz_dir_is_separator(path[length - 1]))
      length--;
    shortened = static_cast<char *>(z_malloc0(static_cast<zsize>(length + 1)));
    if (shortened == NULL) {
      zz_dir_fail(error, Z_ERROR_IO_NO_RESOURCES, 0, "Failed to allocate memory for directory path");
      return FALSE;
    }
    memcpy(shortened, path, length);
    dir->orig_path = z_strdup(path);
  }
  const char *query = shortened != NULL ? shortened : path;

  dir->search_handle = zz_dir_no_search;
  APIRET rc = DosQueryPathInfo(query, FIL_QUERYFULLNAME, dir->path, zz_dir_full_name_size);
  if (rc != NO_ERROR) {
    zz_dir_fail_rc(error, rc, "Failed to call DosQueryPathInfo() to get directory path");
    z_free(shortened);
    z_free(dir->orig_path);
    return FALSE;
  }

  size_t end = strlen(dir->path);
  if (end > 0 && dir->path[end - 1] != '\\' && dir->path[end - 1] != ':')
    dir->path[end++] = '\\';
  dir->path[end++] = '*';
  dir->path[end] = '\0';

  rc = zz_dir_find_first(dir);
  if (rc != NO_ERROR) {
    zz_dir_fail_rc(error, rc, "Failed to call DosFindFirst() to open directory stream");
    z_free(shortened);
    z_free(dir->orig_path);
    return FALSE;
  }
  dir->cached = TRUE;

  if (shortened != NULL)
    z_free(shortened);
  else
    dir->orig_path = z_strdup(path);
  return TRUE;
}

zboolean z_dir_create_internal(const char *path, zint32 mode, ZError **error) noexcept {
  (void)mode; /* this platform has no permission bits to give */
  APIRET rc = DosCreateDir(path, NULL);
  if (rc != NO_ERROR) {
    zz_dir_fail_rc(error, rc, "Failed to call DosCreateDir() to create directory");
    return FALSE;
  }
  return TRUE;
}

zboolean z_dir_remove_internal(const char *path, ZError **error) noexcept {
  APIRET rc = DosDeleteDir(path);
  if (rc != NO_ERROR) {
    zz_dir_fail_rc(error, rc, "Failed to call DosDeleteDir() to remove directory");
    return FALSE;
  }
  return TRUE;
}

zboolean z_dir_is_exists_internal(const char *path) noexcept {
  FILESTATUS3 status;
  if (DosQueryPathInfo(path, FIL_STANDARD, &status, sizeof status) != NO_ERROR)
    return FALSE;
  return (status.attrFile & FILE_DIRECTORY) != 0 ? TRUE : FALSE;
}

const char *z_dir_get_path_internal(const ZDir *dir) noexcept { return dir->orig_path; }

const char *z_dir_read_internal(ZDir *dir, ZError **error) noexcept {
  if (dir->cached) {
    dir->cached = FALSE;
    if (dir->search_handle == zz_dir_no_search) {
      zz_dir_fail(error, Z_ERROR_IO_NO_MORE, static_cast<zint32>(ERROR_NO_MORE_FILES),
                  "Directory is empty to get the next entry");
      return NULL;
    }
  } else {
    if (dir->search_handle == zz_dir_no_search) {
      zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Not a valid (or closed) directory stream");
      return NULL;
    }
    ULONG count = 1;
    APIRET rc = DosFindNext(dir->search_handle, &dir->find_data, sizeof dir->find_data, &count);
    if (rc != NO_ERROR) {
      /* The end of the directory comes here too, as ERROR_NO_MORE_FILES,
       * which maps to Z_ERROR_IO_NO_MORE. */
      zz_dir_fail_rc(error, rc, "Failed to call DosFindNext() to read directory stream");
      DosFindClose(dir->search_handle); /* nothing more to do if it fails */
      dir->search_handle = zz_dir_no_search;
      return NULL;
    }
  }
  return dir->find_data.achName;
}

ZDirEntryType z_dir_get_entry_type_internal(ZDir *dir) noexcept {
  return (dir->find_data.attrFile & FILE_DIRECTORY) != 0 ? Z_DIR_ENTRY_TYPE_DIR : Z_DIR_ENTRY_TYPE_FILE;
}

zboolean z_dir_rewind_internal(ZDir *dir, ZError **error) noexcept {
  if (dir->search_handle != zz_dir_no_search) {
    APIRET rc = DosFindClose(dir->search_handle);
    if (rc != NO_ERROR) {
      zz_dir_fail_rc(error, rc, "Failed to call DosFindClose() to close directory stream");
      return FALSE;
    }
    dir->search_handle = zz_dir_no_search;
  }
  APIRET rc = zz_dir_find_first(dir);
  if (rc != NO_ERROR) {
    zz_dir_fail_rc(error, rc, "Failed to call DosFindFirst() to open directory stream");
    dir->cached = FALSE;
    return FALSE;
  }
  dir->cached = TRUE;
  return TRUE;
}

void z_dir_close_internal(ZDir *dir) noexcept {
  if (dir->search_handle != zz_dir_no_search && DosFindClose(dir->search_handle) != NO_ERROR)
    z_diag_error("ZDir::z_dir_free: DosFindClose() failed");
  z_free(dir->orig_path);
}
