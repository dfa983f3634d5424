// SPDX-License-Identifier: MIT
/*
 * src/os2/zmem.cpp: page memory on the layer's memory objects: DosAllocMem
 * (committed, readable and writable) and DosFreeMem, which frees the whole
 * object.
 */
#include <zcore/zmem.h>

#include "os2/os2.h"
#include "zerror-private.h"

extern "C" {

Z_API zpointer z_mem_mmap(zsize n_bytes, ZError **error) noexcept {
  if (n_bytes == 0) {
    z_error_set_error_p(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return NULL;
  }
  PVOID mem = NULL;
  /* The first failure is not reported: the second request, without the
   * high memory arena, decides. */
  if (DosAllocMem(&mem, n_bytes, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_ANY) == NO_ERROR)
    return mem;
  APIRET rc = DosAllocMem(&mem, n_bytes, PAG_READ | PAG_WRITE | PAG_COMMIT);
  if (rc != NO_ERROR) {
    z_error_set_error_p(error, z_error_get_io_from_os2((zint32)rc), (zint32)rc,
                        "Failed to call DosAllocMemory() to alocate memory");
    return NULL;
  }
  return mem;
}

Z_API zboolean z_mem_munmap(zpointer mem, zsize n_bytes, ZError **error) noexcept {
  if (mem == NULL || n_bytes == 0) {
    z_error_set_error_p(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return FALSE;
  }
  APIRET rc = DosFreeMem(mem);
  if (rc != NO_ERROR) {
    z_error_set_error_p(error, z_error_get_io_from_os2((zint32)rc), (zint32)rc,
                        "Failed to call DosFreeMem() to free memory");
    return FALSE;
  }
  return TRUE;
}

} /* extern "C" */
