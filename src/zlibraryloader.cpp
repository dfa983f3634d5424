// SPDX-License-Identifier: MIT
/*
 * src/zlibraryloader.cpp: what ZLibraryLoader shares on every platform:
 * the checks of the callers' arguments, the loader record's allocation
 * and freeing, and the texts handed out for the last failed lookup. The
 * back end (src/<platform>/zlibraryloader.cpp, through
 * zlibraryloader-private.h) loads, looks up and releases.
 */
#include <zcore/zlibraryloader.h>

#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "zdiag.h"
#include "zlibraryloader-private.h"

void z_library_loader_init(void) noexcept {}

void z_library_loader_shutdown(void) noexcept {}

extern "C" {

Z_API ZLibraryLoader *z_library_loader_new(const char *path) noexcept {
  if (path == NULL)
    return NULL;
  zpointer handle = z_library_loader_open_internal(path);
  if (handle == NULL)
    return NULL;
  auto *loader = static_cast<ZLibraryLoader *>(z_malloc0(sizeof(ZLibraryLoader)));
  if (loader == NULL) {
    z_diag_error("ZLibraryLoader::z_library_loader_new: failed to allocate memory");
    z_library_loader_close_internal(handle);
    return NULL;
  }
  loader->handle = handle;
  loader->last_error = 0;
  return loader;
}

Z_API ZFuncPtr z_library_loader_get_symbol(ZLibraryLoader *loader, const char *sym) noexcept {
  if (loader == NULL || sym == NULL || loader->handle == NULL)
    return NULL;
  return z_library_loader_get_symbol_internal(loader, sym);
}

Z_API void z_library_loader_free(ZLibraryLoader *loader) noexcept {
  if (loader == NULL)
    return;
  z_library_loader_close_internal(loader->handle);
  z_free(loader);
}

Z_API char *z_library_loader_get_last_error(const ZLibraryLoader *loader) noexcept {
  if (loader == NULL || loader->last_error == 0)
    return NULL;
  return z_strdup(z_library_loader_get_last_error_internal(loader->last_error));
}

Z_API zboolean z_library_loader_is_ref_counted(void) noexcept { return TRUE; }

} /* extern "C" */
