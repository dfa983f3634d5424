// SPDX-License-Identifier: MIT
/*
 * src/os2/zlibraryloader.cpp: ZLibraryLoader on the layer's module calls:
 * DosLoadModule (one reference per load), DosQueryProcAddr by name and
 * DosFreeModule, each repeated while it reports an interruption.
 */
#include <zcore/zlibraryloader.h>

#include <stdint.h>

#include <zcore/zfile.h>

#include "os2/os2.h"
#include "zdiag.h"
#include "zlibraryloader-private.h"

/* The record keeps the module handle, a 32-bit number, in its pointer. */
static HMODULE zz_library_loader_module(zpointer handle) {
  return static_cast<HMODULE>(reinterpret_cast<uintptr_t>(handle));
}

zpointer z_library_loader_open_internal(const char *path) noexcept {
  /* Only an existing file is loaded: a bare name, which the system would
   * look for along its library path, is refused here. */
  if (!z_file_is_exists(path))
    return NULL;
  /* The name of the object that failed is not used. */
  char failed[256];
  HMODULE handle = NULLHANDLE;
  APIRET rc;
  while ((rc = DosLoadModule(failed, sizeof failed, path, &handle)) == ERROR_INTERRUPT) {
  }
  if (rc != NO_ERROR)
    return z_diag_fail<zpointer>(NULL, "ZLibraryLoader::z_library_loader_new: DosLoadModule() failed");
  return reinterpret_cast<zpointer>(static_cast<uintptr_t>(handle));
}

void z_library_loader_close_internal(zpointer handle) noexcept {
  APIRET rc;
  while ((rc = DosFreeModule(zz_library_loader_module(handle))) == ERROR_INTERRUPT) {
  }
  if (rc != NO_ERROR)
    z_diag_error("ZLibraryLoader::zz_library_loader_clean_handle: DosFreeModule() failed");
}

ZFuncPtr z_library_loader_get_symbol_internal(ZLibraryLoader *loader, const char *sym) noexcept {
  PFN address = NULL;
  APIRET rc = DosQueryProcAddr(zz_library_loader_module(loader->handle), 0, sym, &address);
  if (rc != NO_ERROR) {
    loader->last_error = rc;
    return z_diag_fail<ZFuncPtr>(NULL, "ZLibraryLoader::z_library_loader_get_symbol: DosQueryProcAddr() failed");
  }
  loader->last_error = NO_ERROR;
  return reinterpret_cast<ZFuncPtr>(address);
}

const char *z_library_loader_get_last_error_internal(zuint32 last_error) noexcept {
  switch (last_error) {
  case ERROR_INVALID_HANDLE:
    return "Invalid resource handler";
  case ERROR_INVALID_NAME:
    return "Invalid procedure name";
  default:
    return "Unknown error";
  }
}
