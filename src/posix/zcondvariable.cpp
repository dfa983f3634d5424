/*
 * src/posix/zcondvariable.cpp: ZCondVariable on a pthread_cond_t and a
 * pthread mutex of its own, with counts that keep the results of the OS/2
 * back end.
 *
 * A waiter is counted in `waiting` and notes the generation, under `lock`
 * and while it still holds the caller's mutex; then it releases the caller's
 * mutex and sleeps on `cond` with `lock`. A signal, under `lock`, moves one
 * waiter from `waiting` to `released` and starts a new generation; a
 * broadcast moves all of them. A woken waiter returns only when a release is
 * left and it noted an older generation than the present one, that is, it
 * was waiting when the release was given. So:
 *   - a signal releases at most one waiter, and only one that was waiting
 *     when it was given: a thread that signals and then waits at once notes
 *     the new generation, and cannot take the release it gave;
 *   - a broadcast releases exactly the waiters present when it is called and
 *     waits for nobody;
 *   - a signal given with nobody waiting is dropped (one read, no lock);
 *   - wake-ups the platform allows without a signal, and releases taken by
 *     another eligible waiter first, send a waiter back to sleep.
 * A waiter that wakes, finds a release left that is not its own to take
 * (it came later), passes the wake-up on with another pthread_cond_signal:
 * a platform whose signal may reach a thread that began to wait after it
 * would otherwise leave the eligible waiter asleep. (glibc never does so.)
 * The window between releasing the caller's mutex and sleeping loses
 * nothing: the waiter holds `lock` from being counted until
 * pthread_cond_wait releases it, and signals are given under `lock`.
 *
 * A wait that fails after it was counted leaves the counts as if it had not
 * waited, unless a release is there for it: then it has been woken and says
 * so. Either way it holds the caller's mutex again when it returns.
 *
 * Lock order: the caller's mutex, then `lock`; nothing else is taken under
 * `lock`.
 *
 * Relies on pthread_mutex_init, pthread_cond_init and pthread_cond_wait
 * (through z_posix_calls), pthread_mutex_lock and _unlock,
 * pthread_cond_signal and _broadcast, and the destroy calls.
 */
#include "zcondvariable-private.h"

#include <pthread.h>

#include <zcore/zmem.h>
#include <zcore/zmutex.h>

#include <atomic>

#include "posix/posix-calls.h"
#include "zannotate.h"
#include "zdiag.h"

struct ZCondVariable_ {
  pthread_mutex_t lock; /* guards the counts; what the sleepers wait with */
  pthread_cond_t cond;
  zuint64 generation; /* under lock: one more for every signal or broadcast that released anybody */
  /* Waiting and not yet released: changed under lock, read without it so
   * that a signal with nobody waiting costs one read. */
  std::atomic<zint32> waiting;
  zint32 released; /* under lock: released and not yet returned */
};

extern "C" {

Z_API ZCondVariable *z_cond_variable_new(void) noexcept {
  auto *cond = static_cast<ZCondVariable *>(z_malloc0(sizeof(ZCondVariable)));
  if (cond == NULL)
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to allocate memory");
  if (z_posix_calls.pthread_mutex_init(&cond->lock, NULL) != 0) {
    z_free(cond);
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to initialize");
  }
  if (z_posix_calls.pthread_cond_init(&cond->cond, NULL) != 0) {
    pthread_mutex_destroy(&cond->lock);
    z_free(cond);
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to initialize");
  }
  new (&cond->waiting) std::atomic<zint32>(0);
  /* Read without the lock on purpose, by signals that find nobody. */
  z_annotate_ignore(&cond->waiting, sizeof cond->waiting);
  return cond;
}

Z_API void z_cond_variable_free(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return;
  /* A signaller may still be inside its call, done with the counts but not
   * with the lock: passing through the lock waits for it. */
  pthread_mutex_lock(&cond->lock);
  pthread_mutex_unlock(&cond->lock);
  if (pthread_cond_destroy(&cond->cond) != 0)
    z_diag_warning("ZCondVariable::z_cond_variable_free: DosCloseEventSem() failed");
  if (pthread_mutex_destroy(&cond->lock) != 0)
    z_diag_warning("ZCondVariable::z_cond_variable_free: DosCloseMutexSem() failed");
  cond->waiting.~atomic();
  z_free(cond);
}

Z_API zboolean z_cond_variable_wait(ZCondVariable *cond, ZMutex *mutex) noexcept {
  if (cond == NULL || mutex == NULL)
    return FALSE;
  /* Counted while the caller still holds its mutex: a signaller that takes
   * the mutex afterwards finds this waiter. */
  if (pthread_mutex_lock(&cond->lock) != 0)
    return z_diag_fail<zboolean>(FALSE, "ZCondVariable::z_cond_variable_wait: DosRequestMutexSem() failed");
  zuint64 noted = cond->generation;
  cond->waiting.store(cond->waiting.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  /* The caller's mutex is its own business: a failing unlock or lock has
   * printed its line, and the wait goes on as the caller asked. */
  z_mutex_unlock(mutex);
  zboolean woken;
  for (;;) {
    int rc = z_posix_calls.pthread_cond_wait(&cond->cond, &cond->lock);
    bool eligible = cond->generation != noted;
    if (cond->released > 0 && eligible) {
      cond->released--;
      woken = TRUE;
      break;
    }
    if (rc != 0) {
      cond->waiting.store(cond->waiting.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
      woken = FALSE;
      break;
    }
    if (cond->released > 0)
      pthread_cond_signal(&cond->cond);
  }
  pthread_mutex_unlock(&cond->lock);
  z_mutex_lock(mutex);
  return woken;
}

Z_API zboolean z_cond_variable_signal(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return FALSE;
  if (cond->waiting.load(std::memory_order_relaxed) <= 0)
    return TRUE;
  if (pthread_mutex_lock(&cond->lock) != 0)
    return z_diag_fail<zboolean>(FALSE, "ZCondVariable::z_cond_variable_signal: DosRequestMutexSem() failed");
  zboolean result = TRUE;
  zint32 waiting = cond->waiting.load(std::memory_order_relaxed);
  if (waiting > 0) {
    if (pthread_cond_signal(&cond->cond) == 0) {
      cond->waiting.store(waiting - 1, std::memory_order_relaxed);
      cond->released++;
      cond->generation++;
    } else {
      result = FALSE; /* the waiters stay waiting, for the next signal */
    }
  }
  pthread_mutex_unlock(&cond->lock);
  if (!result)
    z_diag_warning("ZCondVariable::z_cond_variable_signal: DosPostEventSem() failed");
  return result;
}

Z_API zboolean z_cond_variable_broadcast(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return FALSE;
  if (cond->waiting.load(std::memory_order_relaxed) <= 0)
    return TRUE;
  if (pthread_mutex_lock(&cond->lock) != 0)
    return z_diag_fail<zboolean>(FALSE, "ZCondVariable::z_cond_variable_broadcast: DosRequestMutexSem() failed");
  zboolean result = TRUE;
  zint32 waiting = cond->waiting.load(std::memory_order_relaxed);
  if (waiting > 0) {
    if (pthread_cond_broadcast(&cond->cond) == 0) {
      cond->waiting.store(0, std::memory_order_relaxed);
      cond->released += waiting;
      cond->generation++;
    } else {
      result = FALSE;
    }
  }
  pthread_mutex_unlock(&cond->lock);
  if (!result)
    z_diag_warning("ZCondVariable::z_cond_variable_signal: DosPostEventSem() failed");
  return result;
}

} /* extern "C" */

zint32 z_cond_variable_waiting_internal(ZCondVariable *cond) noexcept {
  return cond->waiting.load(std::memory_order_relaxed);
}

void z_cond_variable_init(void) noexcept {}
void z_cond_variable_shutdown(void) noexcept {}
