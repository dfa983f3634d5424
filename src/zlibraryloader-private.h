/* SPDX-License-Identifier: MIT */
/*
 * src/zlibraryloader-private.h: the loader record, which each back end
 * fills and tests look into, the loader's lifecycle hooks, and what the
 * front end (src/zlibraryloader.cpp) asks of its back end. The front end
 * checks the callers' arguments and allocates and frees the record; the
 * back end loads, looks up and releases, and prints its own failures.
 */
#ifndef ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H
#define ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H

#include <zcore/zlibraryloader.h>

struct ZLibraryLoader_ {
  /* The system's handle of the loaded library, never 0: dlopen's on
   * POSIX, the module handle (a 32-bit number) on the OS/2 back end. */
  zpointer handle;
  /* The reason of the last failed lookup, 0 after a good one: an errno
   * value on POSIX (ENOENT: no such name), the return code of
   * DosQueryProcAddr on the OS/2 back end. */
  zuint32 last_error;
};

/* Run by z_core_init and z_core_shutdown; no back end has anything to set
 * up or tear down. */
void z_library_loader_init(void) noexcept;
void z_library_loader_shutdown(void) noexcept;

/* Loads the library in the file path (not NULL) and returns the system's
 * handle of it; NULL, after printing why unless the file does not exist,
 * when it cannot. */
zpointer z_library_loader_open_internal(const char *path) noexcept;

/* Releases a handle that z_library_loader_open_internal returned, printing
 * a failure. */
void z_library_loader_close_internal(zpointer handle) noexcept;

/* Looks sym (not NULL) up in the loader's library (its handle not NULL),
 * and sets last_error: 0 when found, the reason otherwise (printed too). */
ZFuncPtr z_library_loader_get_symbol_internal(ZLibraryLoader *loader, const char *sym) noexcept;

/* The text of a last_error other than 0, a static string. */
const char *z_library_loader_get_last_error_internal(zuint32 last_error) noexcept;

#endif /* ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H */
