/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-shm.h: named shared memory (DosAllocSharedMem,
 * DosGetNamedSharedMem) and the query of a memory region (DosQueryMem).
 * DosFreeMem (os2-mem.h) gives up shared memory as well as private.
 *
 * A segment named "\SHAREMEM\<rest>" is the POSIX shared memory object
 * /dev/shm/zcore-sharemem.<rest'>, where <rest'> is <rest> lower-cased
 * with each backslash made a '.' (os2-named.h has the rule and the
 * lifetime): "\SHAREMEM\0a1b..." is /dev/shm/zcore-sharemem.0a1b... A
 * segment lives while a process uses it, and goes with its last user,
 * whether that user frees it or ends, SIGKILL included. Each process maps
 * a segment once, at one address, however often it asks for it.
 */
#ifndef ZCORE_SRC_OS2_OS2_SHM_H
#define ZCORE_SRC_OS2_OS2_SHM_H

#include "os2-base.h"
#include "os2-mem.h"

/* More allocation and query flags. */
#define OBJ_GETTABLE 0x0100u
#define OBJ_GIVEABLE 0x0200u
#define PAG_SHARED 0x2000u
#define PAG_FREE 0x4000u
#define PAG_BASE 0x10000u

/* The name space of named shared memory; compared without regard to case. */
#define OS2_SHM_NAME_PREFIX "\\SHAREMEM\\"

/* Creates the segment pszName of cb bytes, committed and zero-filled, and
 * maps it at *ppb, writable when flag has PAG_WRITE (always committed,
 * with or without PAG_COMMIT). The size is kept to the byte: DosQueryMem
 * reports cb, not whole pages. ERROR_ALREADY_EXISTS when a process (this
 * one included) uses the name already, checked before cb, so that cb 0
 * tells whether the name exists; then ERROR_INVALID_PARAMETER for cb 0,
 * unknown flags or none of PAG_READ, PAG_WRITE, PAG_EXECUTE;
 * ERROR_INVALID_NAME for a name outside "\SHAREMEM\", ERROR_NOT_SUPPORTED
 * for no name (unnamed giveable memory is not provided),
 * ERROR_NOT_ENOUGH_MEMORY when the system refuses or cannot reserve all
 * cb bytes (no segment is left then: a created segment never faults when
 * touched), ERROR_ACCESS_DENIED when the file at the name is not one this
 * user may use (znamedfile-private.h; it is left as it was). */
APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) noexcept;

/* Maps the existing segment pszName at *ppb, writable when flag has
 * PAG_WRITE. ERROR_FILE_NOT_FOUND when no process uses the name,
 * ERROR_INVALID_NAME for a name outside "\SHAREMEM\",
 * ERROR_INVALID_PARAMETER for flags other than PAG_READ and PAG_WRITE,
 * ERROR_ACCESS_DENIED as for DosAllocSharedMem. */
APIRET DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag) noexcept;

/* Reports on the memory object that contains pb: in *pcb the bytes from pb
 * to the object's end, no more than *pcb asked for (0 asks for all of
 * them), and in *pFlag its attributes: PAG_COMMIT, PAG_READ, PAG_WRITE
 * when writable, PAG_SHARED for shared memory, PAG_BASE when pb is the
 * base. ERROR_INVALID_ADDRESS when pb lies in no object of the layer,
 * ERROR_INVALID_PARAMETER for a NULL pcb or pFlag. */
APIRET DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_SHM_H */
