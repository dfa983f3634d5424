/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zmem.h: the replaceable allocator table, the allocation
 * wrappers and page-granular memory from the system.
 */
#ifndef ZCORE_ZMEM_H
#define ZCORE_ZMEM_H

#include <zcore/ztypes.h>
#include <zcore/zerror.h>

Z_BEGIN_DECLS

/** An allocator: the library copies the three pointers, so the structure
 * need not outlive the call that passes it. */
typedef struct ZMemVTable_ {
  zpointer (*malloc)(zsize n_bytes);                 /**< as malloc */
  zpointer (*realloc)(zpointer mem, zsize n_bytes); /**< as realloc */
  void (*free)(zpointer mem);                        /**< as free */
} ZMemVTable;

/** @file
 * The allocation wrappers, and every family that allocates, need an
 * installed table: call them only after z_core_init, z_core_init_full,
 * z_mem_set_vtable or z_mem_restore_vtable, and not after z_core_shutdown.
 * Called otherwise they do not crash: while no table is installed every
 * allocation returns NULL (each family then fails as it does when memory
 * runs out) and z_free does nothing, so a block made before the shutdown is
 * not given back. The first such allocation of the process prints the error
 * line "MAIN::z_malloc: the library is not initialised; call z_core_init()
 * first" (naming z_malloc, z_malloc0 or z_realloc, whichever it was); later
 * ones print nothing. */

/** Returns a block of n_bytes from the installed allocator, or NULL when it
 * fails. A size of 0 gives NULL without calling the allocator. The block
 * carries no header of the library's own; release it with z_free.
 * @param n_bytes the size
 * @return the block, or NULL */
Z_API zpointer z_malloc(zsize n_bytes) Z_NOEXCEPT;

/** As z_malloc, with every byte of the block set to zero.
 * @param n_bytes the size
 * @return the zeroed block, or NULL */
Z_API zpointer z_malloc0(zsize n_bytes) Z_NOEXCEPT;

/** Resizes mem to n_bytes and returns the block, which may have moved; NULL
 * mem allocates a new block. A size of 0 gives NULL and leaves mem allocated
 * and unchanged. On failure NULL is returned and mem is untouched.
 * @param mem the block to resize, or NULL
 * @param n_bytes the new size
 * @return the resized block, or NULL */
Z_API zpointer z_realloc(zpointer mem, zsize n_bytes) Z_NOEXCEPT;

/** Releases a block from z_malloc, z_malloc0 or z_realloc; NULL is accepted.
 * @param mem the block, or NULL */
Z_API void z_free(zpointer mem) Z_NOEXCEPT;

/** Installs a copy of table as the allocator. Returns FALSE and changes
 * nothing when table or any of its entries is NULL.
 * @param table the allocator to copy
 * @retval TRUE it is installed
 * @retval FALSE table or an entry is NULL; the old one stays */
Z_API zboolean z_mem_set_vtable(const ZMemVTable *table) Z_NOEXCEPT;

/** Installs the runtime library's malloc, realloc and free. */
Z_API void z_mem_restore_vtable(void) Z_NOEXCEPT;

/** Returns n_bytes of committed, readable and writable pages straight from
 * the system (not necessarily zeroed), or NULL with error set: a size of 0
 * gives Z_ERROR_IO_INVALID_ARGUMENT. Release them with z_mem_munmap.
 * @param n_bytes the size
 * @param error where a failure is stored, or NULL
 * @return the pages, or NULL with *error holding one of:
 * - Z_ERROR_IO_INVALID_ARGUMENT: n_bytes is 0 (native code 0), or the
 *   system refused the size
 * - Z_ERROR_IO_NO_RESOURCES: the system has no memory for it
 * - the system's code read as ZError tells for any other failure */
Z_API zpointer z_mem_mmap(zsize n_bytes, ZError **error) Z_NOEXCEPT;

/** Returns the pages at mem (an address z_mem_mmap gave) to the system:
 * n_bytes from mem on POSIX, so give the size that z_mem_mmap was asked
 * for; the whole object on the OS/2 back ends. Returns FALSE with error set
 * (the system's errno as native code on POSIX) when mem is NULL, n_bytes is
 * 0 or the system refuses; nothing is freed then.
 * @param mem the address z_mem_mmap gave
 * @param n_bytes the size it was asked for
 * @param error where a failure is stored, or NULL
 * @retval TRUE the pages are given back
 * @retval FALSE they are not; *error holds Z_ERROR_IO_INVALID_ARGUMENT for
 *   a NULL mem or a 0 size (native code 0) or a range the system refuses,
 *   else the system's code read as ZError tells */
Z_API zboolean z_mem_munmap(zpointer mem, zsize n_bytes, ZError **error) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZMEM_H */
