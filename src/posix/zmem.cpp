// SPDX-License-Identifier: MIT
/*
 * src/posix/zmem.cpp: page memory on mmap (private, anonymous, readable and
 * writable; the system commits it as it is touched and gives it zeroed)
 * and munmap, which returns exactly the range it is given.
 */
#include <zcore/zmem.h>

#include <errno.h>
#include <sys/mman.h>

#include "posix/zposix-calls.h"
#include "zerror-private.h"

/* Both codes are read before the record is made: its allocation may change
 * errno. */
static void zz_mem_fail_errno(ZError **error, const char *message) {
  zint32 native = errno;
  z_error_set_error_p(error, z_error_get_io_from_system(native), native, message);
}

extern "C" {

Z_API zpointer z_mem_mmap(zsize n_bytes, ZError **error) noexcept {
  if (n_bytes == 0) {
    z_error_set_error_p(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return NULL;
  }
  /* One request: there is no second arena to fall back to here. */
  void *mem = z_posix_calls.mmap(NULL, n_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    zz_mem_fail_errno(error, "Failed to call DosAllocMemory() to alocate memory");
    return NULL;
  }
  return mem;
}

Z_API zboolean z_mem_munmap(zpointer mem, zsize n_bytes, ZError **error) noexcept {
  if (mem == NULL || n_bytes == 0) {
    z_error_set_error_p(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return FALSE;
  }
  /* The length goes to the system: the caller gives back the size it
   * asked for, and only that range is unmapped. */
  if (z_posix_calls.munmap(mem, n_bytes) != 0) {
    zz_mem_fail_errno(error, "Failed to call DosFreeMem() to free memory");
    return FALSE;
  }
  return TRUE;
}

} /* extern "C" */
