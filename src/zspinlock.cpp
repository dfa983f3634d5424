// SPDX-License-Identifier: MIT
/*
 * src/zspinlock.cpp: ZSpinLock as a real spinlock on one atomic word, with
 * the results and ownership rules of the mutex-based build.
 *
 * The word holds 0 while the lock is free and the holder's identity while
 * it is held: the address of a thread-local byte, which no two live threads
 * share. A free lock is taken with one compare-and-exchange and given back
 * with one store. A thread that finds it held reads the word until it looks
 * free (test and test-and-set), with a pause between reads, and gives up its
 * time slice between rounds once the holder has kept it for a while. The
 * holder may lock again; `nested` counts those extra locks (read and written
 * by the holder alone).
 *
 * Failures carry the mutex's messages, so that both builds print the same
 * lines for the same misuse.
 *
 * Race detectors see a lock as an acquire and an unlock as a release
 * through the spinlock's address (src/zannotate.h); the holder word itself
 * is read without order on purpose and kept out of their checks.
 */
#include <zcore/zspinlock.h>

#include <sched.h>

#include <zcore/zmem.h>

#include <atomic>
#include <new>

#include "zannotate.h"
#include "zdiag.h"
#include "zspinlock-private.h"

struct ZSpinLock_ {
  std::atomic<zuintptr> holder;
  zuint32 nested;
};

namespace {

__attribute__((tls_model("initial-exec"))) thread_local char zz_spinlock_self_byte;

/* The same limit as the mutex semaphore's count of nested requests. */
constexpr zuint32 kMaxNested = 0xffffu;
constexpr int kPausesPerRound = 64;
constexpr int kRoundsBeforeYield = 4;

inline zuintptr zz_spinlock_self() { return reinterpret_cast<zuintptr>(&zz_spinlock_self_byte); }

inline bool zz_spinlock_try_take(ZSpinLock *spinlock, zuintptr self) {
  zuintptr expected = 0;
  return spinlock->holder.compare_exchange_strong(expected, self, std::memory_order_acquire,
                                                  std::memory_order_relaxed);
}

/* A lock by the holder itself: counted, as the mutex semaphore counts it. */
zboolean zz_spinlock_nest(ZSpinLock *spinlock, bool report) {
  if (spinlock->nested == kMaxNested) {
    if (report)
      z_diag_error("ZMutex::z_mutex_lock: DosRequestMutexSem() failed");
    return FALSE;
  }
  spinlock->nested++;
  return TRUE;
}

__attribute__((noinline)) zboolean zz_spinlock_lock_slow(ZSpinLock *spinlock, zuintptr self) {
  if (spinlock->holder.load(std::memory_order_relaxed) == self)
    return zz_spinlock_nest(spinlock, true);
  for (int round = 0;; round++) {
    for (int i = 0; i < kPausesPerRound; i++) {
      if (spinlock->holder.load(std::memory_order_relaxed) == 0 && zz_spinlock_try_take(spinlock, self)) {
        z_annotate_acquire(spinlock);
        return TRUE;
      }
      z_spinlock_pause_internal();
    }
    if (round >= kRoundsBeforeYield)
      sched_yield();
  }
}

}  // namespace

extern "C" {

Z_API ZSpinLock *z_spinlock_new(void) noexcept {
  auto *spinlock = static_cast<ZSpinLock *>(z_malloc0(sizeof(ZSpinLock)));
  if (spinlock == NULL)
    return z_diag_fail<ZSpinLock *>(NULL, "ZSpinLock::z_spinlock_new: failed to allocate memory");
  new (&spinlock->holder) std::atomic<zuintptr>(0);
  z_annotate_ignore(spinlock, sizeof(ZSpinLock));
  return spinlock;
}

Z_API zboolean z_spinlock_lock(ZSpinLock *spinlock) noexcept {
  if (spinlock == NULL)
    return FALSE;
  zuintptr self = zz_spinlock_self();
  if (zz_spinlock_try_take(spinlock, self)) {
    z_annotate_acquire(spinlock);
    return TRUE;
  }
  return zz_spinlock_lock_slow(spinlock, self);
}

Z_API zboolean z_spinlock_trylock(ZSpinLock *spinlock) noexcept {
  if (spinlock == NULL)
    return FALSE;
  zuintptr self = zz_spinlock_self();
  if (zz_spinlock_try_take(spinlock, self)) {
    z_annotate_acquire(spinlock);
    return TRUE;
  }
  if (spinlock->holder.load(std::memory_order_relaxed) == self)
    return zz_spinlock_nest(spinlock, false);
  return FALSE;
}

Z_API zboolean z_spinlock_unlock(ZSpinLock *spinlock) noexcept {
  if (spinlock == NULL)
    return FALSE;
  /* Only the holder can read its own identity here. */
  if (spinlock->holder.load(std::memory_order_relaxed) != zz_spinlock_self())
    return z_diag_fail<zboolean>(FALSE, "ZMutex::z_mutex_unlock: DosReleaseMutexSem() failed");
  if (spinlock->nested != 0) {
    spinlock->nested--;
    return TRUE;
  }
  z_annotate_release(spinlock);
  spinlock->holder.store(0, std::memory_order_release);
  return TRUE;
}

Z_API void z_spinlock_free(ZSpinLock *spinlock) noexcept {
  if (spinlock == NULL)
    return;
  spinlock->holder.~atomic();
  z_free(spinlock);
}

} /* extern "C" */
