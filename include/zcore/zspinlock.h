/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zspinlock.h: a lock for short critical sections, with the
 * ownership rules of ZMutex.
 *
 * No call here takes a ZError: each tells a failure by its result, with an
 * error line where it says so.
 */
#ifndef ZCORE_ZSPINLOCK_H
#define ZCORE_ZSPINLOCK_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** A spinlock for short critical sections: made by z_spinlock_new, taken
 * with z_spinlock_lock or z_spinlock_trylock, given back with
 * z_spinlock_unlock, and freed by z_spinlock_free. */
/** Thread safety: made for sharing: any thread may lock and try it; only the
 * owner unlocks it. */
typedef struct ZSpinLock_ ZSpinLock;

/** Creates an unlocked spinlock, the caller's until z_spinlock_free. On
 * failure an error line is printed and NULL is returned.
 * @return the new spinlock, or NULL */
Z_API ZSpinLock *z_spinlock_new(void) Z_NOEXCEPT;

/** Waits until the calling thread holds spinlock; TRUE then. The holder may
 * lock it again and must then unlock it as often. FALSE for NULL, and FALSE
 * with the mutex's error line when the lock cannot be taken.
 * @param spinlock the spinlock
 * @retval TRUE the caller holds it
 * @retval FALSE it does not */
Z_API zboolean z_spinlock_lock(ZSpinLock *spinlock) Z_NOEXCEPT;

/** Takes spinlock without waiting: TRUE if the calling thread holds it now,
 * FALSE if another thread does or for NULL. Prints nothing.
 * @param spinlock the spinlock
 * @retval TRUE the caller holds it
 * @retval FALSE it does not */
Z_API zboolean z_spinlock_trylock(ZSpinLock *spinlock) Z_NOEXCEPT;

/** Releases spinlock; TRUE if released. Only the holder can: any other thread
 * gets FALSE and the mutex's unlock error line, and the holder keeps it.
 * FALSE for NULL.
 * @param spinlock the spinlock
 * @retval TRUE it was released
 * @retval FALSE it was not */
Z_API zboolean z_spinlock_unlock(ZSpinLock *spinlock) Z_NOEXCEPT;

/** Destroys spinlock, which no thread may hold or wait for; NULL is
 * accepted.
 * @param spinlock the spinlock, or NULL */
Z_API void z_spinlock_free(ZSpinLock *spinlock) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZSPINLOCK_H */
