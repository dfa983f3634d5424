// SPDX-License-Identifier: MIT
/*
 * src/zspinlock-sim.cpp: ZSpinLock as a ZMutex under another name, for the
 * builds that simulate atomic operations. A thread that finds the lock taken
 * sleeps in the mutex instead of spinning; results, messages and ownership
 * are the mutex's.
 */
#include <zcore/zspinlock.h>

#include <zcore/zmem.h>
#include <zcore/zmutex.h>

#include "zdiag.h"

struct ZSpinLock_ {
  ZMutex *mutex;
};

extern "C" {

Z_API ZSpinLock *z_spinlock_new(void) noexcept {
  auto *spinlock = static_cast<ZSpinLock *>(z_malloc0(sizeof(ZSpinLock)));
  if (spinlock == NULL)
    return z_diag_fail<ZSpinLock *>(NULL, "ZSpinLock::z_spinlock_new: failed to allocate memory");
  spinlock->mutex = z_mutex_new();
  if (spinlock->mutex == NULL) {
    z_free(spinlock);
    return z_diag_fail<ZSpinLock *>(NULL, "ZSpinLock::z_spinlock_new: z_mutex_new() failed");
  }
  return spinlock;
}

Z_API zboolean z_spinlock_lock(ZSpinLock *spinlock) noexcept {
  return spinlock == NULL ? FALSE : z_mutex_lock(spinlock->mutex);
}

Z_API zboolean z_spinlock_trylock(ZSpinLock *spinlock) noexcept {
  return spinlock == NULL ? FALSE : z_mutex_trylock(spinlock->mutex);
}

Z_API zboolean z_spinlock_unlock(ZSpinLock *spinlock) noexcept {
  return spinlock == NULL ? FALSE : z_mutex_unlock(spinlock->mutex);
}

Z_API void z_spinlock_free(ZSpinLock *spinlock) noexcept {
  if (spinlock == NULL)
    return;
  z_mutex_free(spinlock->mutex);
  z_free(spinlock);
}

} /* extern "C" */
