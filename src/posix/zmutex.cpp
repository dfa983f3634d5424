// SPDX-License-Identifier: MIT
/*
 * src/posix/zmutex.cpp: ZMutex on a pthread_mutex_t of the default kind,
 * with the owner kept beside it.
 *
 * The owner word holds 0 while the mutex is free and the holder's identity
 * while it is held: the address of a thread-local byte, which no two live
 * threads share. It lets an unlock by any other thread fail with the
 * mutex's message instead of reaching pthread (where it would be undefined
 * for this kind, and a report under ThreadSanitizer), and lets the owner
 * lock again, counted in `nested` (read and written by the owner alone), as
 * the OS/2 mutex semaphore allows. The word is written only by the thread
 * that holds the pthread mutex; other threads only compare it with their
 * own identity, which it can never equal, so relaxed accesses are enough.
 *
 * Because the locking itself is pthread's, ThreadSanitizer (in a program
 * built with it, through its interceptors) and Helgrind or DRD see every
 * lock and unlock as the synchronisation it is.
 *
 * Relies on pthread_mutex_init (through z_posix_calls), pthread_mutex_lock,
 * pthread_mutex_trylock, pthread_mutex_unlock and pthread_mutex_destroy.
 */
#include <zcore/zmutex.h>

#include <zcore/zmem.h>

#include "posix/zposix-calls.h"
#include "posix/zmutex-private.h"
#include "zannotate.h"
#include "zdiag.h"

__attribute__((tls_model("initial-exec"))) thread_local char z_mutex_self_byte;

namespace {

/* The same limit as the mutex semaphore's count of nested requests. */
constexpr zuint32 kMaxNested = 0xffffu;

inline zuintptr zz_mutex_self() { return z_mutex_self(); }

inline void zz_mutex_take(ZMutex *mutex, zuintptr self) {
  mutex->owner.store(self, std::memory_order_relaxed);
}

/* A lock by the owner itself; report says whether a refusal prints. */
zboolean zz_mutex_nest(ZMutex *mutex, bool report) {
  if (mutex->nested == kMaxNested) {
    if (report)
      z_diag_error("ZMutex::z_mutex_lock: DosRequestMutexSem() failed");
    return FALSE;
  }
  mutex->nested++;
  return TRUE;
}

}  // namespace

extern "C" {

Z_API ZMutex *z_mutex_new(void) noexcept {
  auto *mutex = static_cast<ZMutex *>(z_malloc0(sizeof(ZMutex)));
  if (mutex == NULL)
    return z_diag_fail<ZMutex *>(NULL, "ZMutex::z_mutex_new: failed to allocate memory");
  if (z_posix_calls.pthread_mutex_init(&mutex->hdl, NULL) != 0) {
    z_free(mutex);
    return z_diag_fail<ZMutex *>(NULL, "ZMutex::z_mutex_new: DosCreateMutexSem() failed");
  }
  new (&mutex->owner) std::atomic<zuintptr>(0);
  /* Compared without order by other threads on purpose (see above). */
  z_annotate_ignore(&mutex->owner, sizeof mutex->owner);
  return mutex;
}

Z_API zboolean z_mutex_lock(ZMutex *mutex) noexcept {
  if (mutex == NULL)
    return FALSE;
  zuintptr self = zz_mutex_self();
  if (__builtin_expect(mutex->owner.load(std::memory_order_relaxed) == self, 0))
    return zz_mutex_nest(mutex, true);
  /* pthread_mutex_lock is never interrupted: a signal handler runs and the
   * wait goes on. */
  if (__builtin_expect(pthread_mutex_lock(&mutex->hdl) != 0, 0))
    return z_diag_fail<zboolean>(FALSE, "ZMutex::z_mutex_lock: DosRequestMutexSem() failed");
  zz_mutex_take(mutex, self);
  return TRUE;
}

Z_API zboolean z_mutex_trylock(ZMutex *mutex) noexcept {
  if (mutex == NULL)
    return FALSE;
  zuintptr self = zz_mutex_self();
  if (mutex->owner.load(std::memory_order_relaxed) == self)
    return zz_mutex_nest(mutex, false);
  if (pthread_mutex_trylock(&mutex->hdl) != 0)
    return FALSE;
  zz_mutex_take(mutex, self);
  return TRUE;
}

Z_API zboolean z_mutex_unlock(ZMutex *mutex) noexcept {
  if (mutex == NULL)
    return FALSE;
  if (__builtin_expect(mutex->owner.load(std::memory_order_relaxed) != zz_mutex_self(), 0))
    return z_diag_fail<zboolean>(FALSE, "ZMutex::z_mutex_unlock: DosReleaseMutexSem() failed");
  if (__builtin_expect(mutex->nested != 0, 0)) {
    mutex->nested--;
    return TRUE;
  }
  mutex->owner.store(0, std::memory_order_relaxed);
  /* The caller owns this mutex of the default kind: pthread has nothing to
   * refuse, and the result needs no look. */
  pthread_mutex_unlock(&mutex->hdl);
  return TRUE;
}

Z_API void z_mutex_free(ZMutex *mutex) noexcept {
  if (mutex == NULL)
    return;
  /* Destroying a held pthread mutex is undefined: a held one is refused as
   * the semaphore's close is, and only the memory goes. */
  if (mutex->owner.load(std::memory_order_relaxed) != 0 || pthread_mutex_destroy(&mutex->hdl) != 0)
    z_diag_error("ZMutex::z_mutex_free: DosCloseMutexSem() failed");
  mutex->owner.~atomic();
  z_free(mutex);
}

} /* extern "C" */

