/* SPDX-License-Identifier: MIT */
/*
 * src/zlibraryloader-private.h: the loader record of this platform's back
 * end, which tests look into, and the loader's lifecycle hooks.
 */
#ifndef ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H
#define ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H

#include <zcore/zlibraryloader.h>

struct ZLibraryLoader_ {
  zuint32 handle;     /* the system's module handle, never 0 */
  zuint32 last_error; /* code of the last failed lookup, 0 after a good one */
};

/* Run by z_core_init and z_core_shutdown; this back end has nothing to set
 * up or tear down. */
void z_library_loader_init(void) noexcept;
void z_library_loader_shutdown(void) noexcept;

#endif /* ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H */
