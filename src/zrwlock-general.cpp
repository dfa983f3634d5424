/*
 * src/zrwlock-general.cpp: ZRWLock from one ZMutex, which guards two count
 * words, and two ZCondVariables, one for waiting readers and one for
 * waiting writers. Written once for every platform.
 *
 * Lock order: the internal mutex first; the condition-variable calls made
 * under it take no other lock of the library (only the atomic layer's).
 * Signals and broadcasts are given while the mutex is held; a woken thread
 * re-checks its condition once it holds the mutex again.
 *
 * Each count field holds at most 32767. A request that would step a field
 * past that is refused (FALSE and an error line) rather than let the count
 * wrap into its neighbour.
 */
#include "zrwlock-private.h"

#include <zcore/zmem.h>

#include "zdiag.h"

namespace {

inline zuint32 zz_rwlock_readers(zuint32 word) { return word & Z_RWLOCK_READER_MASK; }
inline zuint32 zz_rwlock_writers(zuint32 word) { return (word & Z_RWLOCK_WRITER_MASK) >> Z_RWLOCK_WRITER_SHIFT; }
inline void zz_rwlock_set_readers(zuint32 &word, zuint32 n) {
  word = (word & 0xFFFF8000u) | (n & Z_RWLOCK_READER_MASK);
}
inline void zz_rwlock_set_writers(zuint32 &word, zuint32 n) {
  word = (word & 0xC0007FFFu) | ((n << Z_RWLOCK_WRITER_SHIFT) & Z_RWLOCK_WRITER_MASK);
}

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
  return lock;
}

Z_API zboolean z_rwlock_reader_lock(ZRWLock *lock) noexcept {
  static const char kUnlockLine[] = "ZRWLock::z_rwlock_reader_lock: z_mutex_unlock() failed";
  if (lock == NULL)
    return FALSE;
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_reader_lock: z_mutex_lock() failed");
  zboolean wait_ok = TRUE;
  if (zz_rwlock_writers(lock->active_threads) != 0) {
    zuint32 waiting = zz_rwlock_readers(lock->waiting_threads);
    if (waiting == Z_RWLOCK_MAX_COUNT)
      return zz_rwlock_refuse(lock, "ZRWLock::z_rwlock_reader_lock: too many waiting readers", kUnlockLine);
    zz_rwlock_set_readers(lock->waiting_threads, waiting + 1);
    while (zz_rwlock_writers(lock->active_threads) != 0) {
      wait_ok = z_cond_variable_wait(lock->read_cv, lock->mutex);
      if (!wait_ok) {
        z_diag_error("ZRWLock::z_rwlock_reader_lock: z_cond_variable_wait() failed");
        break;
      }
    }
    zz_rwlock_set_readers(lock->waiting_threads, zz_rwlock_readers(lock->waiting_threads) - 1);
  }
  if (wait_ok) {
    zuint32 readers = zz_rwlock_readers(lock->active_threads);
    if (readers == Z_RWLOCK_MAX_COUNT)
      return zz_rwlock_refuse(lock, "ZRWLock::z_rwlock_reader_lock: too many readers", kUnlockLine);
    zz_rwlock_set_readers(lock->active_threads, readers + 1);
  }
  if (!zz_rwlock_release(lock, kUnlockLine))
    return FALSE;
  return wait_ok;
}

Z_API zboolean z_rwlock_reader_trylock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  /* The guard is taken with a blocking lock: trylock does not wait for the
   * read-write lock, but may wait briefly for its mutex. */
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_reader_trylock: z_mutex_lock() failed");
  if (zz_rwlock_writers(lock->active_threads) != 0) {
    zz_rwlock_release(lock, "ZRWLock::z_rwlock_reader_trylock: z_mutex_unlock() failed(1)");
    return FALSE;
  }
  zuint32 readers = zz_rwlock_readers(lock->active_threads);
  if (readers == Z_RWLOCK_MAX_COUNT)
    return zz_rwlock_refuse(lock, "ZRWLock::z_rwlock_reader_trylock: too many readers",
                            "ZRWLock::z_rwlock_reader_trylock: z_mutex_unlock() failed(1)");
  zz_rwlock_set_readers(lock->active_threads, readers + 1);
  return zz_rwlock_release(lock, "ZRWLock::z_rwlock_reader_trylock: z_mutex_unlock() failed(2)");
}

Z_API zboolean z_rwlock_reader_unlock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_reader_unlock: z_mutex_lock() failed");
  zuint32 readers = zz_rwlock_readers(lock->active_threads);
  if (readers == 0) {
    zz_rwlock_release(lock, "ZRWLock::z_rwlock_reader_unlock: z_mutex_unlock() failed(1)");
    return TRUE;
  }
  zz_rwlock_set_readers(lock->active_threads, readers - 1);
  zboolean signal_ok = TRUE;
  if (readers == 1 && zz_rwlock_writers(lock->waiting_threads) != 0)
    signal_ok = z_cond_variable_signal(lock->write_cv);
  if (!signal_ok)
    z_diag_error("ZRWLock::z_rwlock_reader_unlock: z_cond_variable_signal() failed");
  if (!zz_rwlock_release(lock, "ZRWLock::z_rwlock_reader_unlock: z_mutex_unlock() failed(2)"))
    return FALSE;
  return signal_ok;
}

Z_API zboolean z_rwlock_writer_lock(ZRWLock *lock) noexcept {
  static const char kUnlockLine[] = "ZRWLock::z_rwlock_writer_lock: z_mutex_unlock() failed";
  if (lock == NULL)
    return FALSE;
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_writer_lock: z_mutex_lock() failed");
  zboolean wait_ok = TRUE;
  if (lock->active_threads != 0) {
    zuint32 waiting = zz_rwlock_writers(lock->waiting_threads);
    if (waiting == Z_RWLOCK_MAX_COUNT)
      return zz_rwlock_refuse(lock, "ZRWLock::z_rwlock_writer_lock: too many waiting writers", kUnlockLine);
    zz_rwlock_set_writers(lock->waiting_threads, waiting + 1);
    while (lock->active_threads != 0) {
      wait_ok = z_cond_variable_wait(lock->write_cv, lock->mutex);
      if (!wait_ok) {
        z_diag_error("ZRWLock::z_rwlock_writer_lock: z_cond_variable_wait() failed");
        break;
      }
    }
    zz_rwlock_set_writers(lock->waiting_threads, zz_rwlock_writers(lock->waiting_threads) - 1);
  }
  if (wait_ok)
    zz_rwlock_set_writers(lock->active_threads, 1);
  if (!zz_rwlock_release(lock, kUnlockLine))
    return FALSE;
  return wait_ok;
}

Z_API zboolean z_rwlock_writer_trylock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_writer_trylock: z_mutex_lock() failed");
  if (lock->active_threads != 0) {
    zz_rwlock_release(lock, "ZRWLock::z_rwlock_writer_trylock: z_mutex_unlock() failed(1)");
    return FALSE;
  }
  zz_rwlock_set_writers(lock->active_threads, 1);
  return zz_rwlock_release(lock, "ZRWLock::z_rwlock_writer_trylock: z_mutex_unlock() failed(2)");
}

Z_API zboolean z_rwlock_writer_unlock(ZRWLock *lock) noexcept {
  if (lock == NULL)
    return FALSE;
  if (!z_mutex_lock(lock->mutex))
    return z_diag_fail<zboolean>(FALSE, "ZRWLock::z_rwlock_writer_unlock: z_mutex_lock() failed");
  zz_rwlock_set_writers(lock->active_threads, 0);
  zboolean signal_ok = TRUE;
  /* A waiting writer is preferred; readers are woken only when none waits. */
  if (zz_rwlock_writers(lock->waiting_threads) != 0) {
    if (!z_cond_variable_signal(lock->write_cv)) {
      z_diag_error("ZRWLock::z_rwlock_writer_unlock: z_cond_variable_signal() failed");
      signal_ok = FALSE;
    }
  } else if (zz_rwlock_readers(lock->waiting_threads) != 0) {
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
  if (lock->active_threads != 0)
    z_diag_warning("ZRWLock::z_rwlock_free: destroying while active threads are present");
  if (lock->waiting_threads != 0)
    z_diag_warning("ZRWLock::z_rwlock_free: destroying while waiting threads are present");
  z_mutex_free(lock->mutex);
  z_cond_variable_free(lock->read_cv);
  z_cond_variable_free(lock->write_cv);
  z_free(lock);
}

} /* extern "C" */

void z_rwlock_init(void) noexcept {}
void z_rwlock_shutdown(void) noexcept {}
