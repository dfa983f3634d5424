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
 * Pending signals are counted rather than flagged: with two threads asleep,
 * two signals release both. A waiter that takes a signal while others are
 * still pending posts the semaphore again, because the waiters it raced with
 * may have reset the post meant for them before they went back to sleep.
 *
 * Relies on DosCreateEventSem, DosWaitEventSem (0 once posted, 95 when
 * interrupted), DosPostEventSem (0, 298 and 299 are success),
 * DosResetEventSem (0 and 300 are success) and DosCloseEventSem.
 */
#include "zcondvariable-private.h"

#include <zcore/zatomic.h>
#include <zcore/zmem.h>

#include "zdiag.h"

namespace {

/* Adds a pending signal unless every waiter has one already. */
void zz_cond_variable_add_signal(ZCondVariable *cond) {
  for (;;) {
    zint32 pending = z_atomic_int_get(&cond->signaled);
    if (pending >= z_atomic_int_get(&cond->waiters_count))
      return;
    if (z_atomic_int_compare_and_exchange(&cond->signaled, pending, pending + 1))
      return;
  }
}

/* Takes one pending signal; FALSE when there is none. */
bool zz_cond_variable_take_signal(ZCondVariable *cond) {
  for (;;) {
    zint32 pending = z_atomic_int_get(&cond->signaled);
    if (pending <= 0)
      return false;
    if (z_atomic_int_compare_and_exchange(&cond->signaled, pending, pending - 1)) {
      /* The result is not examined: a failed post leaves the remaining
       * signals pending for the next post or the next waiter. */
      if (pending > 1)
        DosPostEventSem(cond->waiters_sema);
      return true;
    }
  }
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
      ULONG post_count;
      APIRET reset = DosResetEventSem(cond->waiters_sema, &post_count);
      if (reset != NO_ERROR && reset != ERROR_ALREADY_RESET)
        z_diag_warning("ZCondVariable::z_cond_variable_wait: DosResetEventSem() failed");
      if (zz_cond_variable_take_signal(cond))
        break;
    }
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
