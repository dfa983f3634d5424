/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zmain.h: bringing the library up and down.
 */
#ifndef ZCORE_ZMAIN_H
#define ZCORE_ZMAIN_H

#include <zcore/ztypes.h>
#include <zcore/zmem.h>

Z_BEGIN_DECLS

/** Initialises the library: installs the runtime's allocator unless a table
 * was installed already, then runs every family's start-up step. Does nothing
 * while the library is initialised. Call it before any other family, while no
 * other thread uses the library. */
Z_API void z_core_init(void) Z_NOEXCEPT;

/** Installs vtable as the allocator (as z_mem_set_vtable does), then
 * initialises as z_core_init does. A refused table prints an error line and
 * initialisation goes on with the allocator installed before, or with the
 * runtime's.
 * @param vtable the allocator table to install (see z_mem_set_vtable) */
Z_API void z_core_init_full(const ZMemVTable *vtable) Z_NOEXCEPT;

/** Runs every family's shutdown step in reverse order and forgets the
 * allocator table. Does nothing while the library is not initialised.
 * Afterwards allocations fail and z_free does nothing until the next
 * initialisation (see zmem.h). */
Z_API void z_core_shutdown(void) Z_NOEXCEPT;

/** Returns the version text "0.0.4": static, at the same address every time,
 * available before initialisation. Do not free it.
 * @return the version text */
Z_API const char *z_core_version(void) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZMAIN_H */
