/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2.h: the library's own emulation of the OS/2 control program
 * interface (DOSCALLS) over POSIX, reached through this one header.
 *
 * What may go in here: the interface's own types, constants, return codes
 * and function names, for the subset that the back ends call, plus the few
 * os2_* helpers the layer shares between its areas (the handle table, the
 * errno translation, the system-call table that tests override). Nothing
 * here knows zcore's types, allocates through z_malloc or prints.
 *
 * The layer is split by area, one header and one source file each:
 *   os2-base.h    types, return codes, handles, errno, system calls
 *   os2-mem.h     memory objects (DosAllocMem, DosFreeMem)
 *   os2-named.h   objects named for every process, by the interface's names
 *                 (their files: src/znamedfile-private.h, shared with the
 *                 POSIX back end of shared memory)
 *   os2-shm.h     named shared memory (DosAllocSharedMem, DosQueryMem, ...)
 *   os2-sem.h     mutex and event semaphores
 *   os2-sys.h     system values and sleeping (DosQuerySysInfo, DosSleep)
 *   os2-thread.h  threads (_beginthread, DosWaitThread, DosSetPriority, ...)
 *   os2-tls.h     thread-local memory (DosAllocThreadLocalMemory, ...)
 *   os2-file.h    paths, directories and directory searches (DosQueryPathInfo, DosFindFirst, ...)
 *   os2-module.h  dynamic link modules (DosLoadModule, DosQueryProcAddr, DosFreeModule)
 *   os2-timer.h   the high-resolution timer (DosTmrQueryTime, DosTmrQueryFreq)
 * Later areas (semaphores, threads, thread-local memory, modules, files)
 * add their header to the list below.
 */
#ifndef ZCORE_SRC_OS2_OS2_H
#define ZCORE_SRC_OS2_OS2_H

#include "os2-base.h"
#include "os2-mem.h"
#include "os2-named.h"
#include "os2-shm.h"
#include "os2-sem.h"
#include "os2-sys.h"
#include "os2-thread.h"
#include "os2-tls.h"
#include "os2-file.h"
#include "os2-module.h"
#include "os2-timer.h"

#endif /* ZCORE_SRC_OS2_OS2_H */
