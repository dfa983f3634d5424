// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-module.cpp: modules over dlopen, dlsym and dlclose. The
 * dynamic loader counts its own references; the layer keeps one record per
 * loaded module (the loader's handle, the layer's handle and the count of
 * loads) so that every load of one module gives the same handle, and the
 * handle ends with the last free. The records form a list under one lock,
 * taken only by loading and freeing.
 */
#include "os2-module.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

struct Os2Module {
  void *dl;
  HMODULE handle;
  ULONG loads; /* under os2_module_lock */
  Os2Module *next;
};

pthread_mutex_t os2_module_lock = PTHREAD_MUTEX_INITIALIZER;
Os2Module *os2_module_list = nullptr;

/* The loader's text starts with the name of the object it failed on,
 * followed by ": " and the reason. */
void os2_module_failed_name(PSZ out, ULONG cb, const char *text, PCSZ fallback) {
  if (out == nullptr || cb == 0)
    return;
  const char *end = text == nullptr ? nullptr : strstr(text, ": ");
  const char *name = end == nullptr ? fallback : text;
  size_t length = end == nullptr ? strlen(fallback) : static_cast<size_t>(end - text);
  if (length > cb - 1)
    length = cb - 1;
  memcpy(out, name, length);
  out[length] = '\0';
}

APIRET os2_module_load_error(PCSZ name) {
  if (strchr(name, '/') == nullptr)
    return ERROR_MOD_NOT_FOUND;
  if (access(name, F_OK) != 0)
    return os2_rc_from_errno(errno, ERROR_FILE_NOT_FOUND);
  return ERROR_BAD_EXE_FORMAT;
}

}  // namespace

APIRET DosLoadModule(PSZ pszName, ULONG cbName, PCSZ pszModname, PHMODULE phmod) noexcept {
  if (pszModname == nullptr || phmod == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (*pszModname == '\0')
    return ERROR_INVALID_NAME;
  void *dl = dlopen(pszModname, RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    os2_module_failed_name(pszName, cbName, dlerror(), pszModname);
    return os2_module_load_error(pszModname);
  }
  pthread_mutex_lock(&os2_module_lock);
  for (Os2Module *module = os2_module_list; module != nullptr; module = module->next) {
    if (module->dl == dl) {
      /* The loader took a reference of its own; each free gives one
       * back. */
      module->loads++;
      *phmod = module->handle;
      pthread_mutex_unlock(&os2_module_lock);
      return NO_ERROR;
    }
  }
  auto *module = static_cast<Os2Module *>(calloc(1, sizeof(Os2Module)));
  APIRET rc = module == nullptr ? ERROR_NOT_ENOUGH_MEMORY : os2_handle_new(OS2_HANDLE_MODULE, module, &module->handle);
  if (rc != NO_ERROR) {
    pthread_mutex_unlock(&os2_module_lock);
    free(module);
    dlclose(dl);
    return rc;
  }
  module->dl = dl;
  module->loads = 1;
  module->next = os2_module_list;
  os2_module_list = module;
  *phmod = module->handle;
  pthread_mutex_unlock(&os2_module_lock);
  return NO_ERROR;
}

APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN *ppfn) noexcept {
  auto *module = static_cast<Os2Module *>(os2_handle_lookup(hmod, OS2_HANDLE_MODULE));
  if (module == nullptr)
    return ERROR_INVALID_HANDLE;
  if (ppfn == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (ordinal != 0)
    return ERROR_INVALID_ORDINAL;
  if (pszName == nullptr || *pszName == '\0')
    return ERROR_INVALID_NAME;
  void *address = dlsym(module->dl, pszName);
  if (address == nullptr)
    return ERROR_INVALID_NAME;
  *ppfn = reinterpret_cast<PFN>(address);
  return NO_ERROR;
}

APIRET DosFreeModule(HMODULE hmod) noexcept {
  pthread_mutex_lock(&os2_module_lock);
  auto *module = static_cast<Os2Module *>(os2_handle_lookup(hmod, OS2_HANDLE_MODULE));
  if (module == nullptr) {
    pthread_mutex_unlock(&os2_module_lock);
    return ERROR_INVALID_HANDLE;
  }
  void *dl = module->dl;
  if (--module->loads == 0) {
    os2_handle_close(hmod, OS2_HANDLE_MODULE, nullptr);
    for (Os2Module **link = &os2_module_list; *link != nullptr; link = &(*link)->next) {
      if (*link == module) {
        *link = module->next;
        break;
      }
    }
    free(module);
  }
  pthread_mutex_unlock(&os2_module_lock);
  /* Outside the lock: unloading runs the module's destructors, which may
   * load or free modules themselves. */
  dlclose(dl);
  return NO_ERROR;
}
