/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zmutex.h: the basic lock, private to the process and owned
 * by at most one thread at a time.
 */
#ifndef ZCORE_ZMUTEX_H
#define ZCORE_ZMUTEX_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** A mutex: made by z_mutex_new, taken with z_mutex_lock or z_mutex_trylock
 * and given back with z_mutex_unlock by the thread that took it, and freed
 * by z_mutex_free when no thread holds it. */
/** Thread safety: made for sharing: any thread may lock and try it; only the
 * owner unlocks it. */
typedef struct ZMutex_ ZMutex;

/** Creates an unlocked mutex, which belongs to the caller until z_mutex_free.
 * On failure an error line is printed and NULL is returned.
 * @return the new mutex, or NULL */
Z_API ZMutex *z_mutex_new(void) Z_NOEXCEPT;

/** Waits until the calling thread owns mutex and returns TRUE. The owner may
 * lock it again and must then unlock it as often. Returns FALSE, printing an
 * error line, when the lock cannot be taken (the caller does not own it
 * then), and FALSE without a line for NULL.
 * @param mutex the mutex
 * @retval TRUE the caller owns it
 * @retval FALSE it does not */
Z_API zboolean z_mutex_lock(ZMutex *mutex) Z_NOEXCEPT;

/** Takes mutex without waiting: TRUE if the calling thread owns it now,
 * FALSE if another thread holds it, for NULL, or on any failure. Prints
 * nothing.
 * @param mutex the mutex
 * @retval TRUE the caller owns it
 * @retval FALSE it does not */
Z_API zboolean z_mutex_trylock(ZMutex *mutex) Z_NOEXCEPT;

/** Releases mutex and returns TRUE. Only the owner can: for any other thread
 * an error line is printed, FALSE is returned and the owner keeps it. FALSE
 * without a line for NULL.
 * @param mutex the mutex
 * @retval TRUE it was released
 * @retval FALSE it was not: NULL, or the caller is not the owner */
Z_API zboolean z_mutex_unlock(ZMutex *mutex) Z_NOEXCEPT;

/** Destroys mutex, which no thread may hold or wait for; NULL is accepted.
 * When the system refuses to close it an error line is printed, and the
 * object is released all the same.
 * @param mutex the mutex, or NULL */
Z_API void z_mutex_free(ZMutex *mutex) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZMUTEX_H */
