// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zlibraryloader_sweep.cpp: the library loader's workload for
 * the allocation-failure sweep, on the small library built beside the
 * tests (ZTEST_LOADABLE_PATH). A loader that could not be allocated says so
 * and leaves the library unloaded; one that was made finds functions; the
 * reason of a failed lookup is a new text, NULL only when memory ran out.
 */
#include <dlfcn.h>
#include <string.h>

#include "zsweep-support.h"
#include "zsweep.h"

static bool zz_loader_is_loaded() {
  void *dl = dlopen(ZTEST_LOADABLE_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (dl == nullptr)
    return false;
  dlclose(dl);
  return true;
}

ZSWEEP_WORKLOAD(library_loader) {
  int descriptors = zsweep_open_descriptors();
  ZLibraryLoader *loaders[2];
  for (ZLibraryLoader *&loader : loaders) {
    loader = z_library_loader_new(ZTEST_LOADABLE_PATH);
    if (!run.op_printing("z_library_loader_new", loader != NULL))
      continue;
    ZFuncPtr fn = z_library_loader_get_symbol(loader, "ztest_loadable_answer");
    run.check(fn != NULL && reinterpret_cast<int (*)(void)>(fn)() == 4242, "the known function was not found");
    run.check(z_library_loader_get_last_error(loader) == NULL, "a good lookup left a reason");
    run.check(z_library_loader_get_symbol(loader, "ztest_loadable_missing") == NULL, "a missing function was found");
    char *reason = z_library_loader_get_last_error(loader);
    if (run.op("z_library_loader_get_last_error", reason != NULL))
      run.check(strcmp(reason, "Invalid procedure name") == 0, "the reason is another text");
    z_free(reason);
  }
  run.check(zz_loader_is_loaded() == (loaders[0] != NULL || loaders[1] != NULL),
            "the library is loaded without a loader, or not loaded with one");
  for (ZLibraryLoader *loader : loaders)
    z_library_loader_free(loader);
  run.check(!zz_loader_is_loaded(), "the library stayed loaded");
  run.check(zsweep_open_descriptors() == descriptors, "a descriptor was left open");
}
