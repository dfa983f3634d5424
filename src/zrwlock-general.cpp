// SPDX-License-Identifier: MIT
/*
 * src/zrwlock-general.cpp: ZRWLock from two count words changed by atomic
 * operations, one ZMutex and two ZCondVariables, one for waiting readers
 * and one for waiting writers. Written once for every platform.
 *
 * Readers take and drop their hold with one compare-and-exchange on
 * active_threads while no writer holds the lock; they go to the mutex only
 * to sleep while a writer holds it, and the last reader to leave takes it
 * only to wake a waiting writer. Writers do all their work under the mutex.
 * Every change to either word is an atomic operation, the ones made under
 * the mutex included, so the mutex guards the sleeping and waking alone.
 *
 * Who changes what:
 *   - the writer field of active_threads is set and cleared only under the
 *     mutex (by a compare-and-exchange from 0, and by clearing the field);
 *     so a reader that holds the mutex and sees no writer can step the
 *     reader count without racing a writer, only other readers;
 *   - the reader field of active_threads is stepped by readers, with or
 *     without the mutex, and never while a writer holds the lock;
 *   - waiting_threads is changed only under the mutex, and read without it
 *     by a leaving reader.
 *
 * No wake-up is lost:
 *   - A writer that finds the lock held counts itself in waiting_threads
 *     under the mutex, and only then tries active_threads again before it
 *     sleeps. A leaving reader steps active_threads first and reads
 *     waiting_threads afterwards. All four accesses are sequentially
 *     consistent, so either the writer's retry sees the reader gone (and the
 *     writer takes the lock without sleeping), or the reader sees the writer
 *     counted. In the second case the last reader takes the mutex before it
 *     signals: the writer held the mutex from counting itself until its wait
 *     released it, and the condition variable counts its waiter before that
 *     release, so the signal finds the writer asleep or about to sleep, or
 *     finds it already through.
 *   - A reader that finds a writer counts itself and re-checks the writer
 *     field under the mutex; the writer clears the field and looks for
 *     waiting readers under the mutex too, so the two never miss each other.
 *   - A woken writer that finds new readers in (readers may overtake a
 *     waiting writer) sleeps again; the last of those readers wakes it.
 *
 * Lock order: the internal mutex first; the condition-variable calls made
 * under it take no other lock of the library (only the atomic layer's and
 * the condition variable's own).
 * Signals and broadcasts are given while the mutex is held; a woken thread
 * re-checks its condition once it holds the mutex again.
 *
 * Each count field holds at most 32767. A request that would step a field
 * past that is refused (FALSE and an error line) rather than let the count
 * wrap into its neighbour.
 */
#include "zrwlock-private.h"

#include "zannotate.h"

#include <zcore/zatomic.h>
#include <zcore/zmem.h>

#include <atomic>

#include "zdiag.h"

namespace {

inline zuint32 zz_rwlock_readers(zuint32 word) { return word & Z_RWLOCK_READER_MASK; }
inline zuint32 zz_rwlock_writers(zuint32 word) { return (word & Z_RWLOCK_WRITER_MASK) >> Z_RWLOCK_WRITER_SHIFT; }

constexpr zuint32 zz_rwlock_one_reader = 1u;
constexpr zuint32 zz_rwlock_one_writer = 1u << Z_RWLOCK_WRITER_SHIFT;

/* The words' atomic operations, all sequentially consistent. The native
 * build's are the processor's own, inline on the readers' path; the
 * simulated build goes through the atomic layer's lock. */
#ifdef ZCORE_ATOMIC_SIM
inline zuint32 zz_rwlock_load(const zuint32 *word) {
  return static_cast<zuint32>(z_atomic_int_get(reinterpret_cast<const zint32 *>(word)));
}
/* On failure *expected gets the word as it is now. */
inline bool zz_rwlock_cas(zuint32 *word, zuint32 *expected, zuint32 desired) {
  if (z_atomic_int_compare_and_exchange(reinterpret_cast<zint32 *>(word), static_cast<zint32>(*expected),
                                        static_cast<zint32>(desired)))
    return true;
  *expected = zz_rwlock_load(word);
  return false;
}
inline void zz_rwlock_add(zuint32 *word, zuint32 delta) {
  z_atomic_int_add(reinterpret_cast<zint32 *>(word), static_cast<zint32>(delta));
}
inline void zz_rwlock_and(zuint32 *word, zuint32 mask) { z_atomic_int_and(word, mask); }
#else
inline zuint32 zz_rwlock_load(const zuint32 *word) {
  return std::atomic_ref<zuint32>(*const_cast<zuint32 *>(word)).load();
}
inline bool zz_rwlock_cas(zuint32 *word, zuint32 *expected, zuint32 desired) {
  return std::atomic_ref<zuint32>(*word).compare_exchange_strong(*expected, desired);
}
inline void zz_rwlock_add(zuint32 *word, zuint32 delta) { std::atomic_ref<zuint32>(*word).fetch_add(delta); }
inline void zz_rwlock_and(zuint32 *word, zuint32 mask) { std::atomic_ref<zuint32>(*word).fetch_and(mask); }
#endif

/* Releases the internal mutex at the end of an operation: FALSE, with the
 * operation's line, when that fails. */
zboolean zz_rwlock_release(ZRWLock *lock, const char *line) {
  if (z_mutex_unlock(lock->mutex))
    return TRUE;
  z_diag_error("%s", line);
  return FALSE;
}

/* Refuses a request that would overflow a count: releases the mutex and
 * prints the line. */
zboolean zz_rwlock_refuse(ZRWLock *lock, const char *line, const char *unlock_line) {
  z_diag_error("%s", line);
  zz_rwlock_release(lock, unlock_line);
  return FALSE;
}

/* What a reader's attempt to enter found. */
enum ZzRWLockEntry { zz_rwlock_entered, zz_rwlock_writer_holds, zz_rwlock_full };

/* Adds a reader unless a writer holds the lock. A full reader count is
 * refused with full_line. */
inline ZzRWLockEntry zz_rwlock_enter_reader(ZRWLock *lock, const char *full_line) {
  zuint32 seen = zz_rwlock_load(&lock->active_threads);
  for (;;) {
    if (zz_rwlock_writers(seen) != 0)
      return zz_rwlock_writer_holds;
    if (zz_rwlock_readers(seen) == Z_RWLOCK_MAX_COUNT) {
      z_diag_error("%s", full_line);
      return zz_rwlock_full;
    }
    if (zz_rwlock_cas(&lock->active_threads, &seen, seen + zz_rwlock_one_reader))
      return zz_rwlock_entered;
  }
}

/* The reader's path while a writer holds the lock: under the mutex, sleep
 * until no writer holds it, then enter. */
__attribute__((noinline)) zboolean zz_rwlock_reader_lock_slow(ZRWLock *lock) {
  static const char kUnlockLine[] = "ZRWLock::z_rwlock_reader_lock: z_mutex_unlock() failed";
  static const char kFullLine[] = "ZRWLock::z_rwlock_reader_lock: too many readers";
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_reader_lock: z_mutex_lock() failed");
  zboolean wait_ok = TRUE;
  if (zz_rwlock_writers(zz_rwlock_load(&lock->active_threads)) != 0) {
    if (zz_rwlock_readers(zz_rwlock_load(&lock->waiting_threads)) == Z_RWLOCK_MAX_COUNT)
      return zz_rwlock_refuse(lock, "ZRWLock::z_rwlock_reader_lock: too many waiting readers", kUnlockLine);
    zz_rwlock_add(&lock->waiting_threads, zz_rwlock_one_reader);
    while (zz_rwlock_writers(zz_rwlock_load(&lock->active_threads)) != 0) {
      wait_ok = z_cond_variable_wait(lock->read_cv, lock->mutex);
      if (!wait_ok) {
        z_diag_error("ZRWLock::z_rwlock_reader_lock: z_cond_variable_wait() failed");
        break;
      }
    }
    zz_rwlock_add(&lock->waiting_threads, 0u - zz_rwlock_one_reader);
  }
  if (wait_ok) {
    /* No writer can come in while the mutex is held: only other readers
     * move the word now. */
    if (zz_rwlock_enter_reader(lock, kFullLine) != zz_rwlock_entered) {
      zz_rwlock_release(lock, kUnlockLine);
      return FALSE;
    }
  }
  if (!zz_rwlock_release(lock, kUnlockLine))
    return FALSE;
  return wait_ok;
}

/* The last reader has left and a writer waits: wake one under the mutex. */
__attribute__((noinline)) zboolean zz_rwlock_wake_writer(ZRWLock *lock) {
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_reader_unlock: z_mutex_lock() failed");
  zboolean signal_ok = z_cond_variable_signal(lock->write_cv);
  if (!signal_ok)
    z_diag_error("ZRWLock::z_rwlock_reader_unlock: z_cond_variable_signal() failed");
  if (!zz_rwlock_release(lock, "ZRWLock::z_rwlock_reader_unlock: z_mutex_unlock() failed(2)"))
    return FALSE;
  return signal_ok;
}

}  // namespace

extern "C" {

Z_API ZRWLock *z_rwlock_new(void) noexcept {
  auto *lock = static_cast<ZRWLock *>(z_malloc0(sizeof(ZRWLock)));
  if (lock == NULL)
    return z_diag_fail<ZRWLock *>(NULL, "ZRWLock::z_rwlock_new: failed to allocate memory");
  lock->mutex = z_mutex_new();
  if (lock->mutex == NULL) {
    z_free(lock);
    return z_diag_fail<ZRWLock *>(NULL, "ZRWLock::z_rwlock_new: failed to allocate mutex");
  }
  lock->read_cv = z_cond_variable_new();
  if (lock->read_cv == NULL) {
    z_mutex_free(lock->mutex);
    z_free(lock);
    return z_diag_fail<ZRWLock *>(NULL, "ZRWLock::z_rwlock_new: failed to allocate condition variable for read");
  }
  lock->write_cv = z_cond_variable_new();
  if (lock->write_cv == NULL) {
    z_cond_variable_free(lock->read_cv);
    z_mutex_free(lock->mutex);
    z_free(lock);
    return z_diag_fail<ZRWLock *>(NULL, "ZRWLock::z_rwlock_new: failed to allocate condition variable for write");
  }
  /* Changed by atomic instructions, read without the mutex on purpose. */
  z_annotate_ignore(&lock->active_threads, sizeof lock->active_threads);
  z_annotate_ignore(&lock->waiting_threads, sizeof lock->waiting_threads);
  return lock;
}

/* For race detectors (src/zannotate.h), which cannot see readers that
 * enter and leave without the mutex: taking the lock in either role
 * acquires through its address, leaving it releases. */

Z_API zboolean z_rwlock_reader_lock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  switch (zz_rwlock_enter_reader(lock, "ZRWLock::z_rwlock_reader_lock: too many readers")) {
  case zz_rwlock_entered:
    z_annotate_acquire(lock);
    return TRUE;
  case zz_rwlock_full:
    return FALSE;
  case zz_rwlock_writer_holds:
    break;
  }
  zboolean entered = zz_rwlock_reader_lock_slow(lock);
  if (entered)
    z_annotate_acquire(lock);
  return entered;
}

Z_API zboolean z_rwlock_reader_trylock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  /* Never waits, not even for the mutex: a writer in the word is the
   * answer. */
  if (zz_rwlock_enter_reader(lock, "ZRWLock::z_rwlock_reader_trylock: too many readers") != zz_rwlock_entered)
    return FALSE;
  z_annotate_acquire(lock);
  return TRUE;
}

Z_API zboolean z_rwlock_reader_unlock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  z_annotate_release(lock);
  zuint32 seen = zz_rwlock_load(&lock->active_threads);
  do {
    /* No reader holds it: nothing changes. */
    if (zz_rwlock_readers(seen) == 0)
      return TRUE;
  } while (!zz_rwlock_cas(&lock->active_threads, &seen, seen - zz_rwlock_one_reader));
  /* Read after the step above: see the comment at the top. */
  if (zz_rwlock_readers(seen) != 1 || zz_rwlock_writers(zz_rwlock_load(&lock->waiting_threads)) == 0)
    return TRUE;
  return zz_rwlock_wake_writer(lock);
}

Z_API zboolean z_rwlock_writer_lock(ZRWLock *lock) noexcept {
  static const char kUnlockLine[] = "ZRWLock::z_rwlock_writer_lock: z_mutex_unlock() failed";
  if (lock == NULL)
    return FALSE;
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_writer_lock: z_mutex_lock() failed");
  zboolean wait_ok = TRUE;
  zuint32 free_word = 0;
  if (!zz_rwlock_cas(&lock->active_threads, &free_word, zz_rwlock_one_writer)) {
    if (zz_rwlock_writers(zz_rwlock_load(&lock->waiting_threads)) == Z_RWLOCK_MAX_COUNT)
      return zz_rwlock_refuse(lock, "ZRWLock::z_rwlock_writer_lock: too many waiting writers", kUnlockLine);
    /* Counted before the word is tried again, so that a reader leaving
     * after the try sees this writer and wakes it. */
    zz_rwlock_add(&lock->waiting_threads, zz_rwlock_one_writer);
    for (;;) {
      free_word = 0;
      if (zz_rwlock_cas(&lock->active_threads, &free_word, zz_rwlock_one_writer))
        break;
      wait_ok = z_cond_variable_wait(lock->write_cv, lock->mutex);
      if (!wait_ok) {
        z_diag_error("ZRWLock::z_rwlock_writer_lock: z_cond_variable_wait() failed");
        break;
      }
    }
    zz_rwlock_add(&lock->waiting_threads, 0u - zz_rwlock_one_writer);
  }
  if (wait_ok)
    z_annotate_acquire(lock);
  if (!zz_rwlock_release(lock, kUnlockLine))
    return FALSE;
  return wait_ok;
}

Z_API zboolean z_rwlock_writer_trylock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_writer_trylock: z_mutex_lock() failed");
  zuint32 free_word = 0;
  if (!zz_rwlock_cas(&lock->active_threads, &free_word, zz_rwlock_one_writer)) {
    zz_rwlock_release(lock, "ZRWLock::z_rwlock_writer_trylock: z_mutex_unlock() failed(1)");
    return FALSE;
  }
  z_annotate_acquire(lock);
  return zz_rwlock_release(lock, "ZRWLock::z_rwlock_writer_trylock: z_mutex_unlock() failed(2)");
}

Z_API zboolean z_rwlock_writer_unlock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_writer_unlock: z_mutex_lock() failed");
  z_annotate_release(lock);
  zz_rwlock_and(&lock->active_threads, ~Z_RWLOCK_WRITER_MASK);
  zboolean signal_ok = TRUE;
  zuint32 waiting = zz_rwlock_load(&lock->waiting_threads);
  /* A waiting writer is preferred; readers are woken only when none waits. */
  if (zz_rwlock_writers(waiting) != 0) {
    if (!z_cond_variable_signal(lock->write_cv)) {
      z_diag_error("ZRWLock::z_rwlock_writer_unlock: z_cond_variable_signal() failed");
      signal_ok = FALSE;
    }
  } else if (zz_rwlock_readers(waiting) != 0) {
    if (!z_cond_variable_broadcast(lock->read_cv)) {
      z_diag_error("ZRWLock::z_rwlock_writer_unlock: z_cond_variable_broadcast() failed");
      signal_ok = FALSE;
    }
  }
  if (!zz_rwlock_release(lock, "ZRWLock::z_rwlock_writer_unlock: z_mutex_unlock() failed"))
    return FALSE;
  return signal_ok;
}

Z_API void z_rwlock_free(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return;
  /* Read without the mutex: nobody may use the lock any more, and the
   * warnings only report a caller's mistake. */
  if (zz_rwlock_load(&lock->active_threads) != 0)
    z_diag_warning("ZRWLock::z_rwlock_free: destroying while active threads are present");
  if (zz_rwlock_load(&lock->waiting_threads) != 0)
    z_diag_warning("ZRWLock::z_rwlock_free: destroying while waiting threads are present");
  z_mutex_free(lock->mutex);
  z_cond_variable_free(lock->read_cv);
  z_cond_variable_free(lock->write_cv);
  z_free(lock);
}

} /* extern "C" */

void z_rwlock_init(void) noexcept {}
void z_rwlock_shutdown(void) noexcept {}
