/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-module.h: dynamic link modules: loading, looking up entry
 * points by name, and freeing.
 */
#ifndef ZCORE_SRC_OS2_OS2_MODULE_H
#define ZCORE_SRC_OS2_OS2_MODULE_H

#include "os2-base.h"

typedef LHANDLE HMODULE;
typedef HMODULE *PHMODULE;
/* An entry point, to be cast to its real type before it is called. */
typedef APIRET (*PFN)(void);

/* Loads the module at pszModname (a path, or a bare name that the system's
 * library search finds) and stores its handle in *phmod. Loading a module
 * that is loaded already gives the same handle and counts one more use;
 * the module stays loaded until DosFreeModule has been called once for
 * every load. On failure the name of the object that could not be loaded
 * is written to pszName (at most cbName bytes with the NUL) when pszName
 * is not NULL, and the code is ERROR_FILE_NOT_FOUND or ERROR_ACCESS_DENIED
 * for a path that cannot be reached, ERROR_MOD_NOT_FOUND for a bare name
 * that is not found, ERROR_BAD_EXE_FORMAT for a file the system does not
 * take as a library (or whose own libraries are missing). */
APIRET DosLoadModule(PSZ pszName, ULONG cbName, PCSZ pszModname, PHMODULE phmod) noexcept;

/* Looks the entry point up by name (ordinal 0) and stores it in *ppfn.
 * ERROR_INVALID_HANDLE for a handle that is not a loaded module,
 * ERROR_INVALID_NAME for a name the module does not export (also the
 * empty name), ERROR_INVALID_ORDINAL for any other ordinal, since shared
 * objects here have none. */
APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN *ppfn) noexcept;

/* Gives back one use of the module; the last unloads it and ends the
 * handle. ERROR_INVALID_HANDLE for a handle that is not a loaded module. */
APIRET DosFreeModule(HMODULE hmod) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_MODULE_H */
