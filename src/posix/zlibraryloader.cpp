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

#include "posix/zposix-calls.h"
#include "zdiag.h"
#include "zlibraryloader-private.h"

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

zpointer z_library_loader_open_internal(const char *path) noexcept {
  bool out_of_memory = false;
  void *handle = zz_library_loader_open(path, &out_of_memory);
  if (out_of_memory)
    return z_diag_fail<zpointer>(NULL, "ZLibraryLoader::z_library_loader_new: failed to allocate memory");
  if (handle == NULL) {
    /* A name that is no file is refused without a word (the empty name
     * too). The test comes after the load, which looks at no other file
     * than this one, so that a load that works costs no second call. */
    if (!z_file_is_exists(path))
      return NULL;
    return z_diag_fail<zpointer>(NULL, "ZLibraryLoader::z_library_loader_new: DosLoadModule() failed");
  }
  return handle;
}

void z_library_loader_close_internal(zpointer handle) noexcept {
  if (z_posix_calls.dlclose(handle) != 0)
    z_diag_error("ZLibraryLoader::zz_library_loader_clean_handle: DosFreeModule() failed");
}

ZFuncPtr z_library_loader_get_symbol_internal(ZLibraryLoader *loader, const char *sym) noexcept {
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

const char *z_library_loader_get_last_error_internal(zuint32 last_error) noexcept {
  switch (last_error) {
  case EBADF:
    return "Invalid resource handler";
  case ENOENT:
    return "Invalid procedure name";
  default:
    return "Unknown error";
  }
}
