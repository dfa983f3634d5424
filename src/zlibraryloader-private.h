/* SPDX-License-Identifier: MIT */
/*
 * src/zlibraryloader-private.h: the loader record, which each back end
 * fills and tests look into, and the loader's lifecycle hooks.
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

#endif /* ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H */
