/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-mem.h: private memory objects.
 */
#ifndef ZCORE_SRC_OS2_OS2_MEM_H
#define ZCORE_SRC_OS2_OS2_MEM_H

#include "os2-base.h"

/* Allocation flags. */
#define PAG_READ 0x0001u
#define PAG_WRITE 0x0002u
#define PAG_EXECUTE 0x0004u
#define PAG_GUARD 0x0008u
#define PAG_COMMIT 0x0010u
#define OBJ_TILE 0x0040u
#define OBJ_ANY 0x0400u
#define PAG_DEFAULT (PAG_READ | PAG_WRITE | PAG_EXECUTE)

/* Allocates a private object of cb bytes, rounded up to whole pages, and
 * stores its base in *ppb. Objects asked for with PAG_COMMIT are committed
 * and accessible as the PAG_ flags say; at least one of PAG_READ, PAG_WRITE
 * and PAG_EXECUTE is required. ERROR_INVALID_PARAMETER for cb 0 or flags
 * outside those above, ERROR_NOT_ENOUGH_MEMORY when the system refuses. */
APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) noexcept;

/* Frees the whole object whose base is pb, private or named shared memory
 * (os2-shm.h; this process then gives up its use of the segment).
 * ERROR_INVALID_ADDRESS, freeing nothing, when pb is not the base of a
 * live object. */
APIRET DosFreeMem(PVOID pb) noexcept;

/* Reports the private object that contains addr: its base, length and
 * protection (PROT_ bits). False when addr lies in none. */
bool os2_mem_query(const void *addr, void **base, size_t *length, int *prot) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_MEM_H */
