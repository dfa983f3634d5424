/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zuthread.h: threads and thread-local storage keys.
 *
 * A thread started by the library has a reference-counted record, the
 * ZUThread handle; any other thread gets one when it asks for its current
 * thread. A key names one pointer-sized value that every thread holds
 * separately; a key's destroy function runs on a thread's non-NULL value
 * when that thread ends through the library.
 */
#ifndef ZCORE_ZUTHREAD_H
#define ZCORE_ZUTHREAD_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** A thread's record: z_uthread_create or z_uthread_create_full starts the
 * thread and hands the caller one reference; z_uthread_join waits for its
 * exit code; the last z_uthread_unref frees the record. */
/** Thread safety: any thread may take and drop references (they are counted
 * atomically); one thread joins it. */
typedef struct ZUThread_ ZUThread;
/** A thread-local key: made by z_uthread_local_new with the function that
 * destroys its values, read and written per thread with z_uthread_get_local,
 * z_uthread_set_local and z_uthread_replace_local, and freed by
 * z_uthread_local_free. */
/** Thread safety: made for sharing: every thread reads and writes its own
 * value; free the key only when no thread uses it. */
typedef struct ZUThreadKey_ ZUThreadKey;

/** Thread priorities, from the lowest to the highest. */
/** In C++ the type is pinned to 32 signed bits, so that any int a C caller
 * passes is a value of the type, which the functions can then refuse. */
#ifdef __cplusplus
typedef enum ZUThreadPriority_ : zint32 {
#else
typedef enum ZUThreadPriority_ {
#endif
  Z_UTHREAD_PRIORITY_INHERIT = 0,
  Z_UTHREAD_PRIORITY_IDLE = 1,
  Z_UTHREAD_PRIORITY_LOWEST = 2,
  Z_UTHREAD_PRIORITY_LOW = 3,
  Z_UTHREAD_PRIORITY_NORMAL = 4,
  Z_UTHREAD_PRIORITY_HIGH = 5,
  Z_UTHREAD_PRIORITY_HIGHEST = 6,
  Z_UTHREAD_PRIORITY_TIMECRITICAL = 7
} ZUThreadPriority;

/** Starts a thread running func(data) (its result is not used) with the
 * priority prio and a stack of stack_size bytes (0: the system's default).
 * Returns the thread's record with one reference for the caller, who drops
 * it with z_uthread_unref. NULL, with no thread started and nothing left
 * allocated, for a NULL func, before z_core_init, when z_core_init could not
 * set the thread layer up, and on failure (an error line says which).
 * Everything the new thread needs is allocated before it starts, so a
 * thread that was started always works fully. The priority is applied as
 * z_uthread_set_priority does; a refused one does not fail the call: a
 * warning is printed and the thread runs with the caller's priority.
 * @param func the thread's function
 * @param data its argument
 * @param joinable whether z_uthread_join may wait for it
 * @param prio the priority; a value outside the enumeration is ignored
 *   without a warning, and the thread runs with the caller's priority
 * @param stack_size the stack's size in bytes, or 0
 * @return the thread's record, or NULL */
Z_API ZUThread *z_uthread_create_full(zpointer (*func)(zpointer data), zpointer data, zboolean joinable,
                                      ZUThreadPriority prio, zsize stack_size) Z_NOEXCEPT;

/** As z_uthread_create_full with Z_UTHREAD_PRIORITY_INHERIT and stack 0.
 * @param func the thread's function
 * @param data its argument
 * @param joinable whether z_uthread_join may wait for it
 * @return the thread's record, or NULL */
Z_API ZUThread *z_uthread_create(zpointer (*func)(zpointer data), zpointer data, zboolean joinable) Z_NOEXCEPT;

/** Ends the calling thread, a thread started by the library, with code as
 * its exit code, after destroying its thread-local values. Returns, doing
 * nothing but print a warning, on any other thread.
 * @param code the exit code */
Z_API void z_uthread_exit(zint32 code) Z_NOEXCEPT;

/** Waits until thread has ended and returns its exit code (0 unless it
 * ended through z_uthread_exit). Any number of threads may join a thread,
 * also after it ended. -1 at once for NULL and for a thread created not
 * joinable. Joining does not drop a reference.
 * @param thread the thread
 * @return its exit code, or -1 */
Z_API zint32 z_uthread_join(ZUThread *thread) Z_NOEXCEPT;

/** The calling thread's record, borrowed (no reference is added). A thread
 * the library did not start gets a record of its own on its first call,
 * which cannot be joined. NULL before z_core_init and when the record
 * cannot be made (an error line is printed).
 * @return the borrowed record, or NULL */
Z_API ZUThread *z_uthread_current(void) Z_NOEXCEPT;

/** The number of processors; 1, with a warning, when it cannot be read.
 * @return the count, at least 1 */
Z_API zint32 z_uthread_ideal_count(void) Z_NOEXCEPT;

/** Adds a reference to thread; NULL is ignored.
 * @param thread the record, or NULL */
Z_API void z_uthread_ref(ZUThread *thread) Z_NOEXCEPT;

/** Drops a reference; the last one frees the record. NULL is ignored.
 * @param thread the record, or NULL */
Z_API void z_uthread_unref(ZUThread *thread) Z_NOEXCEPT;

/** Sleeps msec milliseconds; 0 on success, -1 on failure. On POSIX a
 * signal caught meanwhile does not shorten the sleep.
 * @param msec the milliseconds
 * @retval 0 the time has passed
 * @retval -1 the system refused the sleep */
Z_API zint32 z_uthread_sleep(zuint32 msec) Z_NOEXCEPT;

/** Gives up the rest of the calling thread's time slice. */
Z_API void z_uthread_yield(void) Z_NOEXCEPT;

/** Sets the priority of thread: TRUE when applied or recorded. FALSE for
 * NULL, for a value above Z_UTHREAD_PRIORITY_TIMECRITICAL, for the record
 * of a thread the library did not start unless it is the calling thread's
 * own, and, with a warning, when the system refuses.
 *
 * On POSIX systems (the default build) the priorities map onto what the
 * system grants an unprivileged process. On Linux: IDLE is SCHED_IDLE;
 * LOWEST and LOW raise the thread's nice value by 15 and 5 over that of the
 * thread that initialised the library, NORMAL is that value, HIGH and
 * HIGHEST lower it by 5 and 15, TIMECRITICAL is SCHED_RR; INHERIT copies
 * the calling thread's policy and nice value. Elsewhere the levels are
 * spread over SCHED_OTHER's static priorities and TIMECRITICAL is
 * SCHED_RR. Where the system grants the process nothing of the request
 * (lowering a nice value again, or a real-time policy, without the
 * privilege; a level the policy does not offer), the request is recorded
 * only: the call returns TRUE, the thread's record holds the priority, and
 * the thread runs as before. Only other refusals give FALSE and the
 * warning. With the OS/2 back ends a refused request always gives FALSE
 * and the warning.
 * @param thread the record
 * @param prio the priority
 * @retval TRUE applied, or recorded only
 * @retval FALSE NULL thread, a value outside the enumeration, another
 *   thread's foreign record, or a refusal (with a warning) */
Z_API zboolean z_uthread_set_priority(ZUThread *thread, ZUThreadPriority prio) Z_NOEXCEPT;

/** The calling thread's identifier as an opaque pointer-sized value.
 * @return the identifier */
Z_API zpointer z_uthread_current_id(void) Z_NOEXCEPT;

/** Creates a key, the caller's until z_uthread_local_free, whose values are
 * handed to free_func (may be NULL) when destroyed. NULL, with an error
 * line, when out of memory. The number of keys is bounded by memory alone;
 * the thread-local storage behind a key, set up on its first use, stays
 * allocated for the life of the process.
 * @param free_func what destroys a thread's value, or NULL
 * @return the new key, or NULL */
Z_API ZUThreadKey *z_uthread_local_new(void (*free_func)(zpointer data)) Z_NOEXCEPT;

/** Frees key; NULL is accepted. Values that threads still hold are not
 * destroyed now, but still are when those threads end through the
 * library.
 * @param key the key, or NULL */
Z_API void z_uthread_local_free(ZUThreadKey *key) Z_NOEXCEPT;

/** The calling thread's value of key; NULL when it has none, for a NULL key,
 * and when the key's storage cannot be set up (an error line says why).
 * @param key the key
 * @return the value, or NULL */
Z_API zpointer z_uthread_get_local(ZUThreadKey *key) Z_NOEXCEPT;

/** Stores value as the calling thread's value of key, without destroying
 * the value it replaces. Does nothing for a NULL key, or when the key's
 * storage cannot be set up.
 * @param key the key
 * @param value the new value */
Z_API void z_uthread_set_local(ZUThreadKey *key, zpointer value) Z_NOEXCEPT;

/** As z_uthread_set_local, but first hands the value it replaces to the
 * key's destroy function, when there is one, the old value is not NULL and
 * it is not value itself.
 * @param key the key
 * @param value the new value */
Z_API void z_uthread_replace_local(ZUThreadKey *key, zpointer value) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZUTHREAD_H */
