/* SPDX-License-Identifier: MIT */
/*
 * src/zuthread-private.h: the thread record's common part and the key,
 * shared by the front end (src/zuthread.cpp) and the back end
 * (src/posix/zuthread.cpp or src/os2/zuthread.cpp), and the functions
 * between them.
 */
#ifndef ZCORE_SRC_ZUTHREAD_PRIVATE_H
#define ZCORE_SRC_ZUTHREAD_PRIVATE_H

#include <zcore/zuthread.h>

/* The whole record of a thread the library did not start, and the first
 * member of the back end's record of one it started. */
struct ZUThreadBase {
  zint32 ref_count; /* changed only by atomic operations */
  zint32 ret_code;
  zboolean ours;
  zboolean joinable;
  zpointer (*func)(zpointer data);
  zpointer data;
  ZUThreadPriority prio; /* last applied; Z_UTHREAD_PRIORITY_INHERIT until then */
};

struct ZUThreadKey_ {
  zpointer key; /* the back end's slot, NULL until first use; atomic */
  void (*free_func)(zpointer data);
};

inline ZUThreadBase *z_uthread_base(ZUThread *thread) noexcept { return reinterpret_cast<ZUThreadBase *>(thread); }

/* Lifecycle hooks, run by z_core_init and z_core_shutdown. */
void z_uthread_init(void) noexcept;
void z_uthread_shutdown(void) noexcept;

/* Back end: threads. */

/* Allocates a record with base.joinable set and starts a thread that runs
 * proxy(record), then applies prio. NULL, with an error line, on failure. */
ZUThread *z_uthread_create_internal(zpointer (*proxy)(zpointer data), zboolean joinable, ZUThreadPriority prio,
                                    zsize stack_size) noexcept;
/* Destroys the calling thread's thread-local values and ends it. */
[[noreturn]] void z_uthread_exit_internal(void) noexcept;
/* Waits until thread has ended; an error line when the wait fails. */
void z_uthread_wait_internal(ZUThread *thread) noexcept;
/* Frees the record of a thread the library started. */
void z_uthread_free_internal(ZUThread *thread) noexcept;
/* Applies prio (at most Z_UTHREAD_PRIORITY_TIMECRITICAL) to thread, a
 * record of a thread the library started, or to the calling thread when
 * thread is NULL. FALSE, with a warning, when refused. */
zboolean z_uthread_set_priority_internal(ZUThread *thread, ZUThreadPriority prio) noexcept;
zint32 z_uthread_ideal_count_internal(void) noexcept;
zint32 z_uthread_sleep_internal(zuint32 msec) noexcept;
void z_uthread_yield_internal(void) noexcept;
zpointer z_uthread_current_id_internal(void) noexcept;

/* Back end: thread-local values. Each returns FALSE, after an error line,
 * when the key's slot cannot be set up, and then reads or stores nothing. */
zpointer z_uthread_get_local_internal(ZUThreadKey *key) noexcept; /* NULL without a slot */
zboolean z_uthread_peek_local_internal(ZUThreadKey *key, zpointer *value) noexcept;
zboolean z_uthread_set_local_internal(ZUThreadKey *key, zpointer value) noexcept;

/* Back end: gives key, the library's own key, the one slot that it keeps
 * for the life of the process: the first call allocates it, every later
 * initialisation binds the same one again. Registers key's destroy
 * function for this cycle. FALSE, after an error line, when the slot cannot
 * be allocated (a later initialisation tries again). */
zboolean z_uthread_local_bind_lasting_internal(ZUThreadKey *key) noexcept;

/* Back end lifecycle: the storage lock; at shutdown also the calling
 * thread's values, the destructor records, and every thread's value of the
 * library's own slot, whose records belong to the cycle that ends. */
void z_uthread_init_internal(void) noexcept;
void z_uthread_shutdown_internal(void) noexcept;

#endif /* ZCORE_SRC_ZUTHREAD_PRIVATE_H */
