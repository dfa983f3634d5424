/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zcondvariable.h: condition variables, on which threads that
 * hold a ZMutex sleep until another thread signals a change.
 */
#ifndef ZCORE_ZCONDVARIABLE_H
#define ZCORE_ZCONDVARIABLE_H

#include <zcore/ztypes.h>
#include <zcore/zmutex.h>

Z_BEGIN_DECLS

/** A condition variable: made by z_cond_variable_new, waited on with a locked
 * ZMutex, woken by z_cond_variable_signal or z_cond_variable_broadcast, and
 * freed by z_cond_variable_free once no thread waits on it. */
/** Thread safety: any thread may wait on, signal or broadcast one condition
 * variable, each waiter holding the same mutex. */
typedef struct ZCondVariable_ ZCondVariable;

/** Creates a condition variable with nobody waiting, the caller's until
 * z_cond_variable_free. On failure an error line is printed and NULL is
 * returned.
 * @return the new condition variable, or NULL */
Z_API ZCondVariable *z_cond_variable_new(void) Z_NOEXCEPT;

/** Destroys cond, on which no thread may be waiting; NULL is accepted. A
 * refusal of the system to close it is printed as a warning, and the object
 * is released all the same.
 * @param cond the condition variable, or NULL */
Z_API void z_cond_variable_free(ZCondVariable *cond) Z_NOEXCEPT;

/** Releases mutex, which the caller must hold, sleeps until a signal or
 * broadcast given while it waits wakes it, and takes mutex again before it
 * returns, also when it returns FALSE after having waited. TRUE when woken
 * by a signal; the caller's condition may have changed again by then, so
 * callers re-check it in a loop. FALSE at once, without touching mutex,
 * when cond or mutex is NULL, and, with an error line and mutex never
 * released, when no room for one more waiter can be allocated; FALSE when
 * the sleep failed.
 * @param cond the condition variable
 * @param mutex the mutex the caller holds
 * @retval TRUE woken by a signal or broadcast; the caller holds mutex
 * @retval FALSE not woken: NULL argument or no room (mutex untouched), or
 *   a failed sleep (mutex taken again) */
Z_API zboolean z_cond_variable_wait(ZCondVariable *cond, ZMutex *mutex) Z_NOEXCEPT;

/** Wakes one thread waiting on cond, the one waiting longest; with nobody
 * waiting the signal is dropped, and a thread that starts to wait later
 * never takes it. May be called with or without the mutex held. TRUE unless
 * cond is NULL or the wake-up failed (a warning is printed then, and the
 * waiter stays waiting).
 * @param cond the condition variable
 * @retval TRUE one waiter was woken, or nobody waited
 * @retval FALSE cond is NULL, or the wake-up failed */
Z_API zboolean z_cond_variable_signal(ZCondVariable *cond) Z_NOEXCEPT;

/** Wakes every thread waiting on cond when it is called and returns without
 * waiting for them; threads that start to wait afterwards are not woken.
 * TRUE unless cond is NULL or a wake-up failed (a warning for each).
 * @param cond the condition variable
 * @retval TRUE every waiter was woken, or nobody waited
 * @retval FALSE cond is NULL, or a wake-up failed */
Z_API zboolean z_cond_variable_broadcast(ZCondVariable *cond) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZCONDVARIABLE_H */
