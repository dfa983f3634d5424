// SPDX-License-Identifier: MIT
/*
 * src/os2/zlibraryloader.cpp: ZLibraryLoader on the layer's module calls:
 * DosLoadModule (one reference per load), DosQueryProcAddr by name and
 * DosFreeModule, each repeated while it reports an interruption.
 */
#include <zcore/zlibraryloader.h>

#include <stdint.h>

#include <zcore/zfile.h>
#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "os2/os2.h"
#include "zdiag.h"
#include "zlibraryloader-private.h"

static void zz_library_loader_clean_handle(HMODULE handle) {
  APIRET rc;
  while ((rc = DosFreeModule(handle)) == ERROR_INTERRUPT) {
  }
  if (rc != NO_ERROR)
    z_diag_error("ZLibraryLoader::zz_library_loader_clean_handle: DosFreeModule() failed");
}

/* The record keeps the module handle, a 32-bit number, in its pointer. */
static HMODULE zz_library_loader_module(const ZLibraryLoader *loader) {
  return static_cast<HMODULE>(reinterpret_cast<uintptr_t>(loader->handle));
}

void z_library_loader_init(void) noexcept {}

void z_library_loader_shutdown(void) noexcept {}

extern "C" {

Z_API ZLibraryLoader *z_library_loader_new(const char *path) noexcept {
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
    return z_diag_fail<ZLibraryLoader *>(NULL, "ZLibraryLoader::z_library_loader_new: DosLoadModule() failed");
  auto *loader = static_cast<ZLibraryLoader *>(z_malloc0(sizeof(ZLibraryLoader)));
  if (loader == NULL) {
    z_diag_error("ZLibraryLoader::z_library_loader_new: failed to allocate memory");
    zz_library_loader_clean_handle(handle);
    return NULL;
  }
  loader->handle = reinterpret_cast<zpointer>(static_cast<uintptr_t>(handle));
  loader->last_error = NO_ERROR;
  return loader;
}

Z_API ZFuncPtr z_library_loader_get_symbol(ZLibraryLoader *loader, const char *sym) noexcept {
  if (loader == NULL || sym == NULL || loader->handle == NULL)
    return NULL;
  PFN address = NULL;
  APIRET rc = DosQueryProcAddr(zz_library_loader_module(loader), 0, sym, &address);
  if (rc != NO_ERROR) {
    loader->last_error = rc;
    return z_diag_fail<ZFuncPtr>(NULL, "ZLibraryLoader::z_library_loader_get_symbol: DosQueryProcAddr() failed");
  }
  loader->last_error = NO_ERROR;
  return reinterpret_cast<ZFuncPtr>(address);
}

Z_API void z_library_loader_free(ZLibraryLoader *loader) noexcept {
  if (loader == NULL)
    return;
  zz_library_loader_clean_handle(zz_library_loader_module(loader));
  z_free(loader);
}

Z_API char *z_library_loader_get_last_error(const ZLibraryLoader *loader) noexcept {
  if (loader == NULL)
    return NULL;
  switch (loader->last_error) {
  case NO_ERROR:
    return NULL;
  case ERROR_INVALID_HANDLE:
    return z_strdup("Invalid resource handler");
  case ERROR_INVALID_NAME:
    return z_strdup("Invalid procedure name");
  default:
    return z_strdup("Unknown error");
  }
}

Z_API zboolean z_library_loader_is_ref_counted(void) noexcept { return TRUE; }

} /* extern "C" */
