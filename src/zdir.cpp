// SPDX-License-Identifier: MIT
/*
 * src/zdir.cpp: what directory streams share on every platform: the
 * checks of the callers' arguments, the stream record's allocation, the
 * tests that make creating an existing directory a success and removing a
 * missing one a failure, and the entries that z_dir_get_next_entry hands
 * out. The back end (src/<platform>/zdir.cpp, through zdir-private.h)
 * does the rest.
 */
#include <zcore/zdir.h>

#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "zdir-private.h"
#include "zerror-private.h"

static void zz_dir_fail(ZError **error, zint32 code, const char *message) {
  z_error_set_error_p(error, code, 0, message);
}

extern "C" {

Z_API ZDir *z_dir_new(const char *path, ZError **error) noexcept {
  if (path == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument");
    return NULL;
  }
  auto *dir = static_cast<ZDir *>(z_malloc0(z_dir_size_internal()));
  if (dir == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_NO_RESOURCES, "Failed to allocate memory for directory structure");
    return NULL;
  }
  if (!z_dir_open_internal(dir, path, error)) {
    z_free(dir);
    return NULL;
  }
  return dir;
}

Z_API zboolean z_dir_create(const char *path, zint32 mode, ZError **error) noexcept {
  if (path == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument");
    return FALSE;
  }
  if (z_dir_is_exists(path))
    return TRUE;
  return z_dir_create_internal(path, mode, error);
}

Z_API zboolean z_dir_remove(const char *path, ZError **error) noexcept {
  if (path == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument");
    return FALSE;
  }
  if (!z_dir_is_exists(path)) {
    zz_dir_fail(error, Z_ERROR_IO_NOT_EXISTS, "Specified directory doesn't exist");
    return FALSE;
  }
  return z_dir_remove_internal(path, error);
}

Z_API zboolean z_dir_is_exists(const char *path) noexcept {
  if (path == NULL)
    return FALSE;
  return z_dir_is_exists_internal(path);
}

Z_API char *z_dir_get_path(const ZDir *dir) noexcept {
  if (dir == NULL)
    return NULL;
  return z_strdup(z_dir_get_path_internal(dir));
}

Z_API ZDirEntry *z_dir_get_next_entry(ZDir *dir, ZError **error) noexcept {
  if (dir == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument");
    return NULL;
  }
  const char *name = z_dir_read_internal(dir, error);
  if (name == NULL)
    return NULL;

  auto *entry = static_cast<ZDirEntry *>(z_malloc0(sizeof(ZDirEntry)));
  if (entry == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_NO_RESOURCES, "Failed to allocate memory for directory entry");
    return NULL;
  }
  /* An entry without its name would be of no use to the caller: it goes
   * the way of an entry that could not be allocated. */
  entry->name = z_strdup(name);
  if (entry->name == NULL) {
    z_free(entry);
    zz_dir_fail(error, Z_ERROR_IO_NO_RESOURCES, "Failed to allocate memory for directory entry");
    return NULL;
  }
  entry->type = z_dir_get_entry_type_internal(dir);
  return entry;
}

Z_API zboolean z_dir_rewind(ZDir *dir, ZError **error) noexcept {
  if (dir == NULL) {
    zz_dir_fail(error, Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument");
    return FALSE;
  }
  return z_dir_rewind_internal(dir, error);
}

Z_API void z_dir_free(ZDir *dir) noexcept {
  if (dir == NULL)
    return;
  z_dir_close_internal(dir);
  z_free(dir);
}

Z_API void z_dir_entry_free(ZDirEntry *entry) noexcept {
  if (entry == NULL)
    return;
  z_free(entry->name);
  z_free(entry);
}

} /* extern "C" */
