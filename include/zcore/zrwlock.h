/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zrwlock.h: read-write locks: any number of readers at once,
 * or one writer alone.
 *
 * A reader waits only while a writer holds the lock, so readers may overtake
 * a waiting writer. A writer waits while anybody holds it. The last reader
 * to leave wakes one waiting writer; a leaving writer wakes one waiting
 * writer if there is one, otherwise every waiting reader. The lock is
 * neither re-entrant nor upgradable, and it does not know its holders: an
 * unlock from any thread changes the counts. At most 32767 threads can hold
 * it for reading, and at most 32767 can wait in each role; a lock or
 * trylock beyond that returns FALSE with an error line.
 *
 * No call here takes a ZError: each tells a failure by its result, with an
 * error line where it says so.
 */
#ifndef ZCORE_ZRWLOCK_H
#define ZCORE_ZRWLOCK_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** A read-write lock: made by z_rwlock_new, held by many readers or one
 * writer through the reader and writer lock calls, and freed by
 * z_rwlock_free when nobody holds it. */
/** Thread safety: made for sharing: any thread may take it for reading or
 * writing; only a holder releases it. */
typedef struct ZRWLock_ ZRWLock;

/** Creates a free lock, the caller's until z_rwlock_free. On failure an
 * error line is printed and NULL is returned, with nothing left allocated.
 * @return the new lock, or NULL */
Z_API ZRWLock *z_rwlock_new(void) Z_NOEXCEPT;

/** Waits while a writer holds lock, then holds it for reading: TRUE. FALSE
 * for NULL, and FALSE with an error line when the wait failed (the caller
 * does not hold the lock then) or when the lock's internal mutex failed.
 * @param lock the lock
 * @retval TRUE the caller holds it for reading
 * @retval FALSE it does not */
Z_API zboolean z_rwlock_reader_lock(ZRWLock *lock) Z_NOEXCEPT;

/** Holds lock for reading if no writer does: TRUE; FALSE at once otherwise
 * and for NULL.
 * @param lock the lock
 * @retval TRUE the caller holds it for reading
 * @retval FALSE it does not */
Z_API zboolean z_rwlock_reader_trylock(ZRWLock *lock) Z_NOEXCEPT;

/** Gives back one reader's hold (TRUE with nothing changed when no reader
 * holds it). The last reader wakes one waiting writer. FALSE for NULL, and
 * FALSE with an error line when the wake-up or the internal mutex failed;
 * the hold is given back all the same.
 * @param lock the lock
 * @retval TRUE the hold was given back cleanly
 * @retval FALSE NULL lock, or a failed wake-up */
Z_API zboolean z_rwlock_reader_unlock(ZRWLock *lock) Z_NOEXCEPT;

/** Waits while anybody holds lock, then holds it for writing: TRUE. Failures
 * as z_rwlock_reader_lock.
 * @param lock the lock
 * @retval TRUE the caller holds it for writing
 * @retval FALSE it does not */
Z_API zboolean z_rwlock_writer_lock(ZRWLock *lock) Z_NOEXCEPT;

/** Holds lock for writing if nobody holds it: TRUE; FALSE at once otherwise
 * and for NULL.
 * @param lock the lock
 * @retval TRUE the caller holds it for writing
 * @retval FALSE it does not */
Z_API zboolean z_rwlock_writer_trylock(ZRWLock *lock) Z_NOEXCEPT;

/** Gives back the writer's hold and wakes one waiting writer, or if none
 * waits every waiting reader. FALSE for NULL, and FALSE with an error line
 * when a wake-up or the internal mutex failed; the hold is given back all
 * the same.
 * @param lock the lock
 * @retval TRUE the hold was given back cleanly
 * @retval FALSE NULL lock, or a failed wake-up */
Z_API zboolean z_rwlock_writer_unlock(ZRWLock *lock) Z_NOEXCEPT;

/** Destroys lock; NULL is accepted. Nobody may hold or wait for it: a
 * warning is printed if somebody does, and everything is released all the
 * same.
 * @param lock the lock, or NULL */
Z_API void z_rwlock_free(ZRWLock *lock) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZRWLOCK_H */
