// SPDX-License-Identifier: MIT
/*
 * src/zfile.cpp: testing for and removing files, on the runtime's access
 * and unlink.
 */
#include <zcore/zfile.h>

#include <unistd.h>

#include "zerror-private.h"

extern "C" {

Z_API zboolean z_file_is_exists(const char *file) noexcept {
  if (file == NULL)
    return FALSE;
  return access(file, F_OK) == 0 ? TRUE : FALSE;
}

Z_API zboolean z_file_remove(const char *file, ZError **error) noexcept {
  if (file == NULL) {
    z_error_set_error_p(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return FALSE;
  }
  if (unlink(file) == 0)
    return TRUE;
  /* Both codes are read before the record is made: its allocation may
   * change errno. */
  ZErrorIO code = z_error_get_last_io();
  zint32 native = z_error_get_last_system();
  z_error_set_error_p(error, code, native, "Failed to remove file");
  return FALSE;
}

} /* extern "C" */
