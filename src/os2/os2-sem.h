/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-sem.h: mutex and event semaphores.
 *
 * Mutex semaphores are owned by one thread at a time and count nested
 * requests by their owner. Event semaphores are posted or reset; a post
 * releases every thread waiting at that moment and the semaphore stays
 * posted until it is reset. Private semaphores (no name, no DC_SEM_SHARED)
 * belong to the calling process. A mutex semaphore may also carry a name
 * in the "\SEM32\" name space, which makes it visible to every process
 * that opens it by that name (the POSIX object /dev/shm/zcore-sem32.<rest>,
 * see os2-named.h). A named semaphore lasts while a process uses it, and
 * goes with its last user however that one ends; when its owner, a thread
 * or a whole process, ends while owning it, the next requester gets it with
 * ERROR_SEM_OWNER_DIED.
 */
#ifndef ZCORE_SRC_OS2_OS2_SEM_H
#define ZCORE_SRC_OS2_OS2_SEM_H

#include "os2-base.h"

typedef LHANDLE HMTX;
typedef LHANDLE HEV;
typedef HMTX *PHMTX;
typedef HEV *PHEV;

/* Attribute flags of the create calls. */
#define DC_SEM_SHARED 0x01u

/* The name space of named semaphores; compared without regard to case. */
#define OS2_SEM_NAME_PREFIX "\\SEM32\\"

/* Creates a mutex semaphore, owned by the calling thread when fState is
 * non-zero. pszName NULL makes a private semaphore unless flAttr has
 * DC_SEM_SHARED (then an unnamed one that other processes could open by
 * handle; this layer keeps it private to the process all the same).
 * ERROR_INVALID_NAME for a name outside "\SEM32\", ERROR_DUPLICATE_NAME when
 * the name exists, ERROR_ACCESS_DENIED when the file at the name is not one
 * this user may use (znamedfile-private.h), ERROR_INVALID_PARAMETER for unknown flags,
 * ERROR_NOT_ENOUGH_MEMORY or ERROR_TOO_MANY_HANDLES when out of room. */
APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL32 fState) noexcept;

/* Opens the named mutex semaphore pszName (*phmtx must be 0 on entry) and
 * stores a new handle to it in *phmtx. ERROR_SEM_NOT_FOUND when no such
 * name exists, ERROR_INVALID_NAME for a name outside "\SEM32\",
 * ERROR_ACCESS_DENIED as for DosCreateMutexSem. */
APIRET DosOpenMutexSem(PCSZ pszName, PHMTX phmtx) noexcept;

/* Waits until the calling thread owns the semaphore. A request by the owner
 * is counted and succeeds at once (ERROR_TOO_MANY_SEM_REQUESTS past 65535).
 * ulTimeout is in milliseconds: SEM_INDEFINITE_WAIT waits without limit,
 * SEM_IMMEDIATE_RETURN never waits. ERROR_TIMEOUT when the time ran out,
 * ERROR_INTERRUPT when a signal interrupted the wait (the request may be
 * repeated), ERROR_INVALID_HANDLE for a bad handle. ERROR_SEM_OWNER_DIED
 * when the previous owner of a named semaphore ended while owning it: the
 * caller owns it then, once. */
APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) noexcept;

/* Gives back one request of the owner; the semaphore is free once every
 * request is given back, and one waiter then gets it. ERROR_NOT_OWNER when
 * the calling thread does not own it, ERROR_INVALID_HANDLE for a bad
 * handle. */
APIRET DosReleaseMutexSem(HMTX hmtx) noexcept;

/* Closes the handle; the semaphore goes with its last handle. ERROR_SEM_BUSY,
 * closing nothing, while it is owned or a thread waits for it (for a named
 * one: when it is this process's last handle to it and a thread of this
 * process owns it). */
APIRET DosCloseMutexSem(HMTX hmtx) noexcept;

/* Reports the owner's thread identifier (0 when unowned) and its number of
 * requests (0 when unowned). ppid, ptid and pulCount may each be NULL; the
 * process identifier is the owner's process while the semaphore is owned.
 * For a named semaphore owned in another process the count is given as 1. */
APIRET DosQueryMutexSem(HMTX hmtx, PID *ppid, TID *ptid, PULONG pulCount) noexcept;

/* Creates a private event semaphore, posted when fState is non-zero.
 * ERROR_NOT_SUPPORTED for a name or DC_SEM_SHARED (shared event semaphores
 * are not provided), otherwise as DosCreateMutexSem. */
APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL32 fState) noexcept;

/* Returns at once when the semaphore is posted, otherwise waits until it is
 * posted; a post releases the wait even when the semaphore is reset again
 * before the waiter runs. Time-outs and results as DosRequestMutexSem. */
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) noexcept;

/* Posts the semaphore and releases every waiter. ERROR_ALREADY_POSTED when it
 * was posted already (the post is counted all the same), ERROR_TOO_MANY_POSTS
 * when the post count is at 65535 (nothing changes). */
APIRET DosPostEventSem(HEV hev) noexcept;

/* Resets the semaphore and stores the number of posts since the last reset
 * in *pulPostCt (which may be NULL). ERROR_ALREADY_RESET when it was not
 * posted. */
APIRET DosResetEventSem(HEV hev, PULONG pulPostCt) noexcept;

/* Stores the number of posts since the last reset (0 while reset). */
APIRET DosQueryEventSem(HEV hev, PULONG pulPostCt) noexcept;

/* Closes the semaphore. ERROR_SEM_BUSY, closing nothing, while a thread
 * waits on it. */
APIRET DosCloseEventSem(HEV hev) noexcept;

/* The identifier the semaphores record as a thread's: the system's thread
 * identifier, unique among the live threads of every process. Fetched once
 * per thread (and again in a child after fork). */
TID os2_sem_fetch_self_id() noexcept;
extern __attribute__((tls_model("initial-exec"))) thread_local TID os2_sem_self;
inline TID os2_sem_self_id() noexcept {
  TID self = os2_sem_self;
  return self != 0 ? self : os2_sem_fetch_self_id();
}

#endif /* ZCORE_SRC_OS2_OS2_SEM_H */
