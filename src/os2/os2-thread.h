/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-thread.h: threads: the runtime's thread start, end and
 * identifier (_beginthread, _endthread, _gettid), waiting for a thread
 * (DosWaitThread), the information blocks (DosGetInfoBlocks) and thread
 * priorities (DosSetPriority).
 *
 * Every thread that the layer sees gets a thread identifier from the
 * handle table, never 0: threads started by _beginthread at their start,
 * other threads on their first call here. An identifier stops existing
 * when its thread ends, and stale identifiers are refused, never mistaken
 * for a newer thread.
 *
 * A priority is a class and a level 0..31 kept per thread, and mapped onto
 * Linux per-thread scheduling: idle-time to SCHED_IDLE, regular and
 * foreground-server to SCHED_OTHER with a nice value below the thread's
 * starting one as the level rises, time-critical to SCHED_RR. A change the
 * system refuses (raising priority without the privilege) is refused here
 * with a non-zero code and leaves class and level as they were.
 */
#ifndef ZCORE_SRC_OS2_OS2_THREAD_H
#define ZCORE_SRC_OS2_OS2_THREAD_H

#include "os2-base.h"

/* The thread information block and its second part. */
typedef struct _TIB2 {
  ULONG tib2_ultid;         /* thread identifier */
  ULONG tib2_ulpri;         /* priority: class in bits 8..15, level in bits 0..4 */
  ULONG tib2_version;
  USHORT tib2_usMCCount;
  USHORT tib2_fMCForceFlag;
} TIB2, *PTIB2;

typedef struct _TIB {
  PVOID tib_pexchain;
  PVOID tib_pstack;
  PVOID tib_pstacklimit;
  PTIB2 tib_ptib2;
  ULONG tib_version;
  ULONG tib_ordinal;
} TIB, *PTIB;

/* The process information block. */
typedef struct _PIB {
  ULONG pib_ulpid;
  ULONG pib_ulppid;
  ULONG pib_hmte;
  PSZ pib_pchcmd;
  PSZ pib_pchenv;
  ULONG pib_flstatus;
  ULONG pib_ultype;
} PIB, *PPIB;

/* DosWaitThread options. */
#define DCWW_WAIT 0u
#define DCWW_NOWAIT 1u

/* DosSetPriority scopes, classes and the range of the level delta. */
#define PRTYS_PROCESS 0u
#define PRTYS_PROCESSTREE 1u
#define PRTYS_THREAD 2u
#define PRTYC_NOCHANGE 0u
#define PRTYC_IDLETIME 1u
#define PRTYC_REGULAR 2u
#define PRTYC_TIMECRITICAL 3u
#define PRTYC_FOREGROUNDSERVER 4u
#define PRTYD_MINIMUM (-31)
#define PRTYD_MAXIMUM 31

/* Starts a thread running start(arg) with a stack of stack_size bytes (0:
 * the system's default; smaller sizes than the system's minimum are raised
 * to it). stack must be NULL: the layer does not run threads on a caller's
 * stack. The thread inherits the caller's class and level, and starts with
 * room for every thread-local word allocated so far (see os2-tls.h). Returns the new
 * thread's identifier, or 0 with errno set when no thread was started. */
int _beginthread(void (*start)(void *arg), void *stack, unsigned stack_size, void *arg) noexcept;

/* Ends the calling thread. For a thread started by _beginthread the start
 * routine's frames are left without running anything in them, as when the
 * start routine returns; any other thread ends as with pthread_exit. */
[[noreturn]] void _endthread(void) noexcept;

/* The calling thread's identifier; 0 only when the layer cannot record the
 * thread (out of memory). */
int _gettid(void) noexcept;

/* Waits until the thread *ptid has ended (DCWW_WAIT), or only checks
 * (DCWW_NOWAIT: ERROR_THREAD_NOT_TERMINATED while it runs). Any number of
 * threads may wait for one thread, also one after another; for a thread
 * started by _beginthread, 0 comes once it has fully ended, its thread-local
 * destructors included. ERROR_INVALID_THREADID when no thread with that
 * identifier exists (any more); ERROR_INVALID_PARAMETER for a NULL ptid, an
 * unknown option or the calling thread's own identifier. */
APIRET DosWaitThread(PTID ptid, ULONG option) noexcept;

/* Stores the calling thread's information block in *pptib and a process
 * information block in *pppib; either may be NULL. The blocks belong to the
 * calling thread and stay valid until it ends. ERROR_NOT_ENOUGH_MEMORY when
 * the thread cannot be recorded. */
APIRET DosGetInfoBlocks(PTIB *pptib, PPIB *pppib) noexcept;

/* Sets the priority of thread id (0: the calling thread) to class cls
 * (PRTYC_NOCHANGE keeps the class) and its level plus delta, clamped to
 * 0..31. Only the scope PRTYS_THREAD is supported (ERROR_INVALID_SCOPE
 * otherwise); ERROR_INVALID_PCLASS, ERROR_INVALID_PDELTA for values out of
 * range, ERROR_INVALID_THREADID for an unknown thread, and the system's
 * refusal (ERROR_ACCESS_DENIED without the privilege) translated from
 * errno. */
APIRET DosSetPriority(ULONG scope, ULONG cls, LONG delta, ULONG id) noexcept;

/* The layer's own addition: the class and level of thread id (0: the
 * calling thread) in the form of tib2_ulpri, which the real platform only
 * gives a thread for itself. ERROR_INVALID_THREADID for an unknown thread. */
APIRET os2_thread_query_priority(ULONG id, PULONG pulpri) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_THREAD_H */
