/*
 * src/zcondvariable-os2.cpp: ZCondVariable from an event semaphore of the
 * layer and two atomic counters.
 *
 * A waiter is counted in waiters_count before it releases the caller's
 * mutex and leaves the count before it takes the mutex back. A signal adds
 * one to `signaled` (never beyond the number of waiters, so signals with
 * nobody left to take them do not pile up) and posts the semaphore. A post
 * releases every sleeper; each resets the semaphore and tries to take one
 * pending signal, and those that find none sleep again.
 *
 * The window between releasing the mutex and sleeping loses nothing: the
 * waiter is counted before the release, so a signaller that takes the mutex
 * afterwards sees it, and a post made before the waiter sleeps leaves the
 * semaphore posted, so the sleep returns at once.
 *
 * Pending signals are counted rather than flagged, so that with two threads
 * asleep two signals release both. A signal may only be taken by a thread
 * that was already waiting when it was given: every counted signal steps
 * `generation`, and a waiter takes a signal only once the generation has
 * moved on from the one it saw when it began to wait. Without that a thread
 * that signals and then waits at once (two threads handing a turn back and
 * forth) would find the semaphore still posted and take its own signal,
 * leaving the thread it meant to wake asleep for good.
 *
 * A woken waiter that may not take (or finds nothing left) resets the
 * semaphore; if signals are still pending for others it posts it again and
 * yields, because the waiters those signals are for may be just about to
 * sleep and must find it posted. A waiter that takes the last pending
 * signal resets the semaphore, and posts it again if another signal came in
 * meanwhile.
 *
 * Relies on DosCreateEventSem, DosWaitEventSem (0 once posted, 95 when
 * interrupted), DosPostEventSem (0, 298 and 299 are success),
 * DosResetEventSem (0 and 300 are success) and DosCloseEventSem.
 */
#include "zcondvariable-private.h"

#include <zcore/zatomic.h>
#include <zcore/zmem.h>

#include "zdiag.h"

#include <sched.h>

namespace {

inline zuint32 zz_cond_variable_unreleased(zuint32 word) { return word & Z_COND_VARIABLE_WAITER_MASK; }
inline zuint32 zz_cond_variable_pending(zuint32 word) { return word >> 16; }

/* Changes the signal word with fn (which returns false to leave it alone);
 * returns whether it was changed. */
template <typename Fn>
bool zz_cond_variable_update(ZCondVariable *cond, Fn fn) {
  for (;;) {
    zuint32 old = (zuint32)z_atomic_int_get((const zint32 *)&cond->signaled);
    zuint32 next = old;
    if (!fn(old, next))
      return false;
    if (z_atomic_int_compare_and_exchange((zint32 *)&cond->signaled, (zint32)old, (zint32)next))
      return true;
  }
}

/* Adds a pending signal unless every unreleased waiter has one already;
 * the generation steps once it is counted. */
bool zz_cond_variable_add_signal(ZCondVariable *cond) {
  bool added = zz_cond_variable_update(cond, [](zuint32 old, zuint32 &next) {
    if (zz_cond_variable_pending(old) >= zz_cond_variable_unreleased(old))
      return false;
    next = old + Z_COND_VARIABLE_SIGNAL;
    return true;
  });
  if (added)
    z_atomic_int_inc(&cond->generation);
  return added;
}

/* Takes one pending signal, which releases the caller; false when there is
 * none. */
bool zz_cond_variable_take_signal(ZCondVariable *cond) {
  return zz_cond_variable_update(cond, [](zuint32 old, zuint32 &next) {
    if (zz_cond_variable_pending(old) == 0)
      return false;
    next = old - Z_COND_VARIABLE_SIGNAL - Z_COND_VARIABLE_WAITER;
    return true;
  });
}

/* A waiter leaving without a signal of its own: it no longer counts as
 * unreleased, and if a signal was meant for it (eligible) one goes with it,
 * so that the signals never outnumber the waiters that can take them. */
void zz_cond_variable_leave(ZCondVariable *cond, bool eligible) {
  zz_cond_variable_update(cond, [eligible](zuint32 old, zuint32 &next) {
    next = old - Z_COND_VARIABLE_WAITER;
    if (zz_cond_variable_pending(old) > 0 && (eligible || zz_cond_variable_pending(old) >= zz_cond_variable_unreleased(old)))
      next -= Z_COND_VARIABLE_SIGNAL;
    return true;
  });
}

inline bool zz_cond_variable_any_pending(ZCondVariable *cond) {
  return zz_cond_variable_pending((zuint32)z_atomic_int_get((const zint32 *)&cond->signaled)) > 0;
}

/* Resets the semaphore; a failure other than "already reset" is only
 * reported, and the wait goes on. */
void zz_cond_variable_reset(ZCondVariable *cond) {
  ULONG post_count;
  APIRET rc = DosResetEventSem(cond->waiters_sema, &post_count);
  if (rc != NO_ERROR && rc != ERROR_ALREADY_RESET)
    z_diag_warning("ZCondVariable::z_cond_variable_wait: DosResetEventSem() failed");
}

inline bool zz_cond_variable_post_ok(APIRET rc) {
  return rc == NO_ERROR || rc == ERROR_TOO_MANY_POSTS || rc == ERROR_ALREADY_POSTED;
}

}  // namespace

extern "C" {

Z_API ZCondVariable *z_cond_variable_new(void) noexcept {
  auto *cond = static_cast<ZCondVariable *>(z_malloc0(sizeof(ZCondVariable)));
  if (cond == NULL)
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to allocate memory");
  if (DosCreateEventSem(NULL, &cond->waiters_sema, 0, FALSE) != NO_ERROR) {
    z_free(cond);
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to initialize");
  }
  return cond;
}

Z_API void z_cond_variable_free(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return;
  if (DosCloseEventSem(cond->waiters_sema) != NO_ERROR)
    z_diag_warning("ZCondVariable::z_cond_variable_free: DosCloseEventSem() failed");
  z_free(cond);
}

Z_API zboolean z_cond_variable_wait(ZCondVariable *cond, ZMutex *mutex) noexcept {
  if (cond == NULL || mutex == NULL)
    return FALSE;
  /* Read while the caller holds the mutex. An interrupted sleep waits
   * afresh but has been waiting all along: it keeps what it saw and stays
   * counted as unreleased. */
  const zint32 seen = z_atomic_int_get(&cond->generation);
  z_atomic_int_add((zint32 *)&cond->signaled, (zint32)Z_COND_VARIABLE_WAITER);
  APIRET rc;
  do {
    z_atomic_int_inc(&cond->waiters_count);
    /* The caller's mutex is its own business: a failing unlock or lock has
     * printed its line, and the wait goes on as the caller asked. */
    z_mutex_unlock(mutex);
    for (;;) {
      rc = DosWaitEventSem(cond->waiters_sema, SEM_INDEFINITE_WAIT);
      if (rc != NO_ERROR)
        break;
      if (z_atomic_int_get(&cond->generation) != seen && zz_cond_variable_take_signal(cond)) {
        zz_cond_variable_reset(cond);
        if (zz_cond_variable_any_pending(cond))
          DosPostEventSem(cond->waiters_sema);
        break;
      }
      zz_cond_variable_reset(cond);
      if (zz_cond_variable_any_pending(cond)) {
        /* The result is not examined: a failed post leaves the signals
         * pending for the next post. */
        DosPostEventSem(cond->waiters_sema);
        sched_yield();
      }
    }
    if (rc != NO_ERROR && rc != ERROR_INTERRUPT)
      zz_cond_variable_leave(cond, z_atomic_int_get(&cond->generation) != seen);
    z_atomic_int_add(&cond->waiters_count, -1);
    z_mutex_lock(mutex);
    /* An interrupted sleep starts the whole wait afresh. */
  } while (rc == ERROR_INTERRUPT);
  return rc == NO_ERROR ? TRUE : FALSE;
}

Z_API zboolean z_cond_variable_signal(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return FALSE;
  if (z_atomic_int_get(&cond->waiters_count) <= 0)
    return TRUE;
  /* With every waiter already released the post only hurries them. */
  zz_cond_variable_add_signal(cond);
  if (zz_cond_variable_post_ok(DosPostEventSem(cond->waiters_sema)))
    return TRUE;
  z_diag_warning("ZCondVariable::z_cond_variable_signal: DosPostEventSem() failed");
  return FALSE;
}

Z_API zboolean z_cond_variable_broadcast(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return FALSE;
  /* Waiters leave the count before they take their mutex back, so a
   * broadcaster holding that mutex does not keep them from leaving. */
  zboolean result = TRUE;
  while (z_atomic_int_get(&cond->waiters_count) != 0)
    if (!z_cond_variable_signal(cond))
      result = FALSE;
  return result;
}

} /* extern "C" */

void z_cond_variable_init(void) noexcept {}
void z_cond_variable_shutdown(void) noexcept {}
