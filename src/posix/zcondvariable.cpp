// SPDX-License-Identifier: MIT
/*
 * src/posix/zcondvariable.cpp: ZCondVariable on a pthread_cond_t, on which
 * waiters sleep with the caller's own pthread mutex, and one atomic word of
 * counts that keeps the results of the OS/2 back end.
 *
 * The word holds three fields: the threads waiting and not yet released,
 * the threads released and not yet returned, and a generation, one more for
 * every signal or broadcast that released anybody. A waiter, while it still
 * holds the caller's mutex, counts itself and notes the generation; then
 * pthread_cond_wait releases the mutex and sleeps. A signal moves one
 * waiter from waiting to released and starts a new generation before it
 * wakes a sleeper; a broadcast moves all of them. A woken waiter returns
 * only when a release is left and it noted an older generation than the
 * present one, that is, it was waiting when the release was given. So:
 *   - a signal releases at most one waiter, and only one that was waiting
 *     when it was given: a thread that signals and then waits at once notes
 *     the new generation, and cannot take the release it gave;
 *   - a broadcast releases exactly the waiters present when it is called and
 *     waits for nobody;
 *   - a signal given with nobody waiting (nor released) is dropped (one
 *     read);
 *   - wake-ups the platform allows without a signal, and releases taken by
 *     another eligible waiter first, send a waiter back to sleep.
 * A waiter that wakes and finds a release left that is not its own to take
 * (it came later) passes the wake-up on with another pthread_cond_signal: a
 * platform whose signal may reach a thread that began to wait after it
 * would otherwise leave the eligible waiter asleep (glibc does not do so).
 * The window between counting and sleeping loses nothing to a signaller
 * that holds the caller's mutex, which cannot run in it. One that does not
 * may release a waiter there, whose pthread_cond_signal then wakes nobody:
 * the release stays counted, and every later signal or broadcast, also one
 * that finds nobody waiting, wakes sleepers again while releases are left,
 * so that such a waiter returns at the next one, as a pthread waiter would.
 *
 * The woken thread takes the caller's mutex again inside pthread_cond_wait,
 * as a plain pthread waiter does, so a hand-over costs what pthread's costs.
 * The mutex's owner word and nesting are handed over around the sleep: the
 * waiter gives up every level it holds and gets them all back.
 *
 * A signaller counts itself in `signalling` from before it changes the
 * word until its pthread call is done, and z_cond_variable_free waits for
 * that count to reach 0: a waiter may return (its release taken) before the
 * signaller's pthread_cond_signal, and its caller may then free the object.
 *
 * Relies on pthread_cond_init and pthread_cond_wait (through
 * z_posix_calls), pthread_cond_signal, _broadcast and _destroy, and
 * sched_yield.
 */
#include "zcondvariable-private.h"

#include <pthread.h>
#include <sched.h>

#include <zcore/zmem.h>

#include <atomic>

#include "posix/zposix-calls.h"
#include "posix/zmutex-private.h"
#include "zannotate.h"
#include "zdiag.h"

namespace {

/* The fields of the word. */
constexpr unsigned kCountBits = 20;
constexpr zuint64 kCountMask = (zuint64{1} << kCountBits) - 1;
constexpr zuint64 kOneWaiting = 1;
constexpr zuint64 kOneReleased = zuint64{1} << kCountBits;
constexpr zuint64 kOneGeneration = zuint64{1} << (2 * kCountBits);

inline zuint32 zz_cond_waiting(zuint64 word) { return static_cast<zuint32>(word & kCountMask); }
inline zuint32 zz_cond_released(zuint64 word) { return static_cast<zuint32>((word >> kCountBits) & kCountMask); }
inline zuint64 zz_cond_generation(zuint64 word) { return word >> (2 * kCountBits); }

}  // namespace

struct ZCondVariable_ {
  pthread_cond_t cond;
  std::atomic<zuint64> counts;
  std::atomic<zint32> signalling;
};

namespace {

/* Releases up to `most` waiters (all when 0); the number released. */
zuint32 zz_cond_release(ZCondVariable *cond, zuint32 most) {
  zuint64 word = cond->counts.load(std::memory_order_relaxed);
  for (;;) {
    zuint32 waiting = zz_cond_waiting(word);
    if (waiting == 0)
      return 0;
    zuint32 n = most == 0 || most > waiting ? waiting : most;
    if (cond->counts.compare_exchange_weak(word, word - n * kOneWaiting + n * kOneReleased + kOneGeneration,
                                           std::memory_order_acq_rel, std::memory_order_relaxed))
      return n;
  }
}

/* Gives a release back as waiting, after a wake-up that could not be
 * sent. */
void zz_cond_unrelease(ZCondVariable *cond, zuint32 n) {
  zuint64 word = cond->counts.load(std::memory_order_relaxed);
  while (zz_cond_released(word) >= n &&
         !cond->counts.compare_exchange_weak(word, word + n * kOneWaiting - n * kOneReleased,
                                             std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
}

}  // namespace

extern "C" {

Z_API ZCondVariable *z_cond_variable_new(void) noexcept {
  auto *cond = static_cast<ZCondVariable *>(z_malloc0(sizeof(ZCondVariable)));
  if (cond == NULL)
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to allocate memory");
  if (z_posix_calls.pthread_cond_init(&cond->cond, NULL) != 0) {
    z_free(cond);
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to initialize");
  }
  new (&cond->counts) std::atomic<zuint64>(0);
  new (&cond->signalling) std::atomic<zint32>(0);
  /* Changed and read only by atomic instructions. */
  z_annotate_ignore(&cond->counts, sizeof cond->counts);
  z_annotate_ignore(&cond->signalling, sizeof cond->signalling);
  return cond;
}

Z_API void z_cond_variable_free(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return;
  /* A signaller may still be inside its pthread call. */
  while (cond->signalling.load(std::memory_order_acquire) != 0)
    sched_yield();
  if (pthread_cond_destroy(&cond->cond) != 0)
    z_diag_warning("ZCondVariable::z_cond_variable_free: DosCloseEventSem() failed");
  cond->counts.~atomic();
  cond->signalling.~atomic();
  z_free(cond);
}

Z_API zboolean z_cond_variable_wait(ZCondVariable *cond, ZMutex *mutex) noexcept {
  if (cond == NULL || mutex == NULL)
    return FALSE;
  /* The caller must hold the mutex, which pthread_cond_wait releases: a
   * caller that does not hold it gets the mutex's own line, and the wait
   * fails, leaving the mutex as it was. */
  zuintptr self = z_mutex_self();
  if (mutex->owner.load(std::memory_order_relaxed) != self)
    return z_diag_fail<zboolean>(FALSE, "ZMutex::z_mutex_unlock: DosReleaseMutexSem() failed");
  zuint64 word = cond->counts.load(std::memory_order_relaxed);
  do {
    if (zz_cond_waiting(word) + zz_cond_released(word) >= kCountMask - 1)
      return z_diag_fail<zboolean>(FALSE, "ZCondVariable::z_cond_variable_wait: failed to allocate memory");
  } while (!cond->counts.compare_exchange_weak(word, word + kOneWaiting, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
  zuint64 noted = zz_cond_generation(word);

  zuint32 nested = mutex->nested;
  mutex->nested = 0;
  mutex->owner.store(0, std::memory_order_relaxed);
  zboolean woken = FALSE;
  for (;;) {
    int rc = z_posix_calls.pthread_cond_wait(&cond->cond, &mutex->hdl);
    word = cond->counts.load(std::memory_order_acquire);
    bool done = false;
    for (;;) {
      if (zz_cond_released(word) > 0 && zz_cond_generation(word) != noted) {
        if (cond->counts.compare_exchange_weak(word, word - kOneReleased, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
          woken = TRUE;
          done = true;
          break;
        }
        continue;
      }
      if (rc == 0)
        break;
      /* A failed sleep that has no release of its own leaves as if it had
       * not waited. */
      if (cond->counts.compare_exchange_weak(word, word - kOneWaiting, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
        done = true;
        break;
      }
    }
    if (done)
      break;
    if (zz_cond_released(word) > 0)
      pthread_cond_signal(&cond->cond);
  }
  mutex->owner.store(self, std::memory_order_relaxed);
  mutex->nested = nested;
  return woken;
}

Z_API zboolean z_cond_variable_signal(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return FALSE;
  if (cond->counts.load(std::memory_order_relaxed) % kOneGeneration == 0)
    return TRUE;
  cond->signalling.fetch_add(1, std::memory_order_acq_rel);
  zboolean result = TRUE;
  zuint32 n = zz_cond_release(cond, 1);
  if (pthread_cond_signal(&cond->cond) != 0 && n != 0) {
    zz_cond_unrelease(cond, 1);
    result = FALSE;
  }
  cond->signalling.fetch_sub(1, std::memory_order_acq_rel);
  if (!result)
    z_diag_warning("ZCondVariable::z_cond_variable_signal: DosPostEventSem() failed");
  return result;
}

Z_API zboolean z_cond_variable_broadcast(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return FALSE;
  if (cond->counts.load(std::memory_order_relaxed) % kOneGeneration == 0)
    return TRUE;
  cond->signalling.fetch_add(1, std::memory_order_acq_rel);
  zboolean result = TRUE;
  zuint32 n = zz_cond_release(cond, 0);
  if (pthread_cond_broadcast(&cond->cond) != 0 && n != 0) {
    zz_cond_unrelease(cond, n);
    result = FALSE;
  }
  cond->signalling.fetch_sub(1, std::memory_order_acq_rel);
  if (!result)
    z_diag_warning("ZCondVariable::z_cond_variable_signal: DosPostEventSem() failed");
  return result;
}

} /* extern "C" */

zint32 z_cond_variable_waiting_internal(ZCondVariable *cond) noexcept {
  return static_cast<zint32>(zz_cond_waiting(cond->counts.load(std::memory_order_relaxed)));
}

void z_cond_variable_init(void) noexcept {}
void z_cond_variable_shutdown(void) noexcept {}
