// SPDX-License-Identifier: MIT
/*
 * src/posix/zlibraryloader.cpp: ZLibraryLoader on dlopen (one reference
 * per load, every symbol bound at once), dlsym and dlclose. A library is
 * loaded from the file named and from no other: a name without a slash is
 * a file in the current directory, never one of the system's library
 * search path.
 */
#include <zcore/zlibraryloader.h>

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include <zcore/zfile.h>
#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "posix/zposix-calls.h"
#include "zdiag.h"
#include "zlibraryloader-private.h"

static void zz_library_loader_clean_handle(void *handle) {
  if (z_posix_calls.dlclose(handle) != 0)
    z_diag_error("ZLibraryLoader::zz_library_loader_clean_handle: DosFreeModule() failed");
}

/* dlopen with the path as it is, or with "./" before a bare name: dlopen
 * would look a name without a slash up along the library path, and load
 * another file than the one z_file_is_exists found. */
static void *zz_library_loader_open(const char *path, bool *out_of_memory) {
  constexpr int mode = RTLD_NOW | RTLD_LOCAL;
  if (strchr(path, '/') != NULL)
    return z_posix_calls.dlopen(path, mode);
  size_t length = strlen(path);
  auto *local = static_cast<char *>(z_malloc(static_cast<zsize>(length + 3)));
  if (local == NULL) {
    *out_of_memory = true;
    return NULL;
  }
  memcpy(local, "./", 2);
  memcpy(local + 2, path, length + 1);
  void *handle = z_posix_calls.dlopen(local, mode);
  z_free(local);
  return handle;
}

void z_library_loader_init(void) noexcept {}

void z_library_loader_shutdown(void) noexcept {}

extern "C" {

Z_API ZLibraryLoader *z_library_loader_new(const char *path) noexcept {
  if (path == NULL)
    return NULL;
  bool out_of_memory = false;
  void *handle = zz_library_loader_open(path, &out_of_memory);
  if (out_of_memory)
    return z_diag_fail<ZLibraryLoader *>(NULL, "ZLibraryLoader::z_library_loader_new: failed to allocate memory");
  if (handle == NULL) {
    /* A name that is no file is refused without a word (the empty name
     * too). The test comes after the load, which looks at no other file
     * than this one, so that a load that works costs no second call. */
    if (!z_file_is_exists(path))
      return NULL;
    return z_diag_fail<ZLibraryLoader *>(NULL, "ZLibraryLoader::z_library_loader_new: DosLoadModule() failed");
  }
  auto *loader = static_cast<ZLibraryLoader *>(z_malloc0(sizeof(ZLibraryLoader)));
  if (loader == NULL) {
    z_diag_error("ZLibraryLoader::z_library_loader_new: failed to allocate memory");
    zz_library_loader_clean_handle(handle);
    return NULL;
  }
  loader->handle = handle;
  loader->last_error = 0;
  return loader;
}

Z_API ZFuncPtr z_library_loader_get_symbol(ZLibraryLoader *loader, const char *sym) noexcept {
  if (loader == NULL || sym == NULL || loader->handle == NULL)
    return NULL;
  void *address = z_posix_calls.dlsym(loader->handle, sym);
  if (address == NULL) {
    /* dlsym gives no number: a name it cannot find is ENOENT here. Its
     * text is read to clear it, so that it does not linger for the
     * thread's next dlerror. */
    (void)dlerror();
    loader->last_error = ENOENT;
    return z_diag_fail<ZFuncPtr>(NULL, "ZLibraryLoader::z_library_loader_get_symbol: DosQueryProcAddr() failed");
  }
  loader->last_error = 0;
  return reinterpret_cast<ZFuncPtr>(address);
}

Z_API void z_library_loader_free(ZLibraryLoader *loader) noexcept {
  if (loader == NULL)
    return;
  zz_library_loader_clean_handle(loader->handle);
  z_free(loader);
}

Z_API char *z_library_loader_get_last_error(const ZLibraryLoader *loader) noexcept {
  if (loader == NULL)
    return NULL;
  switch (loader->last_error) {
  case 0:
    return NULL;
  case EBADF:
    return z_strdup("Invalid resource handler");
  case ENOENT:
    return z_strdup("Invalid procedure name");
  default:
    return z_strdup("Unknown error");
  }
}

Z_API zboolean z_library_loader_is_ref_counted(void) noexcept { return TRUE; }

} /* extern "C" */
