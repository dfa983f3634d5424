/* SPDX-License-Identifier: MIT */
/*
 * src/zuthread-private.h: the thread record's common part and the key,
 * shared by the front end (src/zuthread.cpp) and the back end
 * (src/posix/zuthread.cpp or src/os2/zuthread.cpp), and the functions
 * between them.
 */
#ifndef ZCORE_SRC_ZUTHREAD_PRIVATE_H
#define ZCORE_SRC_ZUTHREAD_PRIVATE_H

#include <zcore/zatomic.h>
#include <zcore/zuthread.h>

#include <atomic>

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

/* The key's slot word, read and published atomically. The native build's
 * atomic operations are the processor's own, so the read on every use of a
 * key is made here, inline; the simulated build goes through its lock. */
#ifdef ZCORE_ATOMIC_SIM
inline zpointer z_uthread_load_slot(ZUThreadKey *key) noexcept { return z_atomic_pointer_get(&key->key); }
inline void z_uthread_publish_slot(ZUThreadKey *key, zpointer slot) noexcept { z_atomic_pointer_set(&key->key, slot); }
#else
inline zpointer z_uthread_load_slot(ZUThreadKey *key) noexcept {
  return std::atomic_ref<zpointer>(key->key).load(std::memory_order_acquire);
}
inline void z_uthread_publish_slot(ZUThreadKey *key, zpointer slot) noexcept {
  std::atomic_ref<zpointer>(key->key).store(slot, std::memory_order_release);
}
#endif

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

/* Back end: thread-local values. A key's slot word (key->key) is NULL
 * until the key is first used, then the back end's name of its slot. Each
 * of these takes the slot word with z_uthread_load_slot and, while it is
 * NULL, from z_uthread_local_alloc_slot_internal; they return FALSE, after
 * an error line, when the key's slot cannot be set up, and then read or
 * store nothing. */
zpointer z_uthread_get_local_internal(ZUThreadKey *key) noexcept; /* NULL without a slot */
zboolean z_uthread_peek_local_internal(ZUThreadKey *key, zpointer *value) noexcept;
zboolean z_uthread_set_local_internal(ZUThreadKey *key, zpointer value) noexcept;

/* Back end: slots, under the front end's storage lock. A new slot word is
 * never NULL; NULL, after an error line, when no slot is left. Freeing
 * gives back the slot that was just allocated, with an error line if the
 * platform refuses. */
zpointer z_uthread_slot_new_internal(void) noexcept;
void z_uthread_slot_free_internal(zpointer slot) noexcept;
/* The calling thread's value of a slot, and clearing it. */
zpointer z_uthread_slot_get_internal(zpointer slot) noexcept;
void z_uthread_slot_clear_internal(zpointer slot) noexcept;
/* The one slot that the library's own key keeps for the life of the
 * process: the first call allocates it, every later one returns the same.
 * NULL, after an error line, when it cannot be allocated (a later call
 * tries again). Called while no other thread uses the library. */
zpointer z_uthread_slot_lasting_internal(void) noexcept;

/* Front end, for the back end's first use of a key: gives key its slot
 * (and its destructor record, if it has a destroy function) under the
 * storage lock, unless another thread was faster, and returns the slot
 * word; NULL, after an error line, on failure. */
zpointer z_uthread_local_alloc_slot_internal(ZUThreadKey *key) noexcept;

/* Back end lifecycle: what the platform part sets up (at initialisation)
 * and, at shutdown, clearing every thread's value of the library's own
 * slot, whose records belong to the cycle that ends. */
void z_uthread_init_internal(void) noexcept;
void z_uthread_shutdown_internal(void) noexcept;

#endif /* ZCORE_SRC_ZUTHREAD_PRIVATE_H */
