/* SPDX-License-Identifier: MIT */
/*
 * src/posix/zshm-lock.h: the lock of a shared memory segment as the POSIX
 * back end (src/posix/zshm.cpp) keeps it: a record in the lock's file that
 * every process of the segment maps, and the operations on it, defined in
 * src/posix/zshm-unix.cpp (a robust process-shared pthread mutex, whose
 * size depends on the ABI).
 */
#ifndef ZCORE_SRC_POSIX_ZSHM_LOCK_H
#define ZCORE_SRC_POSIX_ZSHM_LOCK_H

#include <stddef.h>

/* The size in bytes of the lock's file. */
size_t z_shm_lock_record_size_internal() noexcept;

/* Makes a fresh record at addr (zero-filled, not yet reachable by another
 * process); arg is an int that receives 0 or the errno value of a
 * failure. A ZNamedFileInit. */
void z_shm_lock_init_internal(void *addr, void *arg) noexcept;

/* NULL when the record of size bytes at addr, made by another process, is
 * one this process can use; otherwise the message that says why not. */
const char *z_shm_lock_refusal_internal(const void *addr, size_t size) noexcept;

/* Waits without time limit until the calling thread holds the lock. 0, or
 * EOWNERDEAD when the previous holder ended while holding it (the caller
 * holds it then all the same), or another errno value (EDEADLK when the
 * caller holds it already), the lock not taken. */
int z_shm_lock_take_internal(void *addr) noexcept;

/* Gives the lock back: 0, or EPERM when the calling thread does not hold
 * it (nothing changes then). */
int z_shm_lock_give_internal(void *addr) noexcept;

/* Whether a thread of this process holds the lock. */
bool z_shm_lock_held_here_internal(void *addr) noexcept;

#endif /* ZCORE_SRC_POSIX_ZSHM_LOCK_H */
