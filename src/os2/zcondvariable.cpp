// SPDX-License-Identifier: MIT
/*
 * src/os2/zcondvariable.cpp: ZCondVariable as a queue of waiters, each
 * asleep on an event semaphore of its own, under a private mutex semaphore
 * of the layer.
 *
 * A waiter takes a sleeping place (a ZCondWaiter, reused from the spare
 * list or made on demand), appends it to the queue and is counted, all
 * under `lock` and while it still holds the caller's mutex; then it
 * releases the caller's mutex and sleeps on the place's semaphore. A
 * signal takes the oldest place off the queue, marks it chosen and posts
 * its semaphore; a broadcast takes every place in the queue at that moment,
 * marks them chosen and posts the first, and each woken waiter posts the
 * next before it goes for the caller's mutex. So:
 *   - a signal wakes at most one waiter, and only one that was waiting when
 *     it was given (a thread that signals and then waits at once queues
 *     behind the one it woke, and cannot take that wake-up);
 *   - a broadcast wakes exactly the waiters present when it is called and
 *     never waits for anybody: later arrivals queue afresh;
 *   - a waiter sleeps until a post meant for it; nobody else is woken.
 * The window between releasing the caller's mutex and sleeping loses
 * nothing: the waiter is queued before the release, and a post made before
 * it sleeps leaves its semaphore posted, so the sleep returns at once.
 *
 * A woken waiter does not take `lock` again: it passes a broadcast on,
 * resets its semaphore and pushes its place on the spare stack. Signals and
 * broadcasts post while `lock` is held, and z_cond_variable_free takes
 * `lock` once before it closes anything, so a signaller still inside its
 * call when the waiter returns is done with the object before it goes; a
 * waiter passing a broadcast on posts to a waiter that has not returned
 * yet, so the object cannot be freed under it. Only a waiter whose sleep
 * failed takes `lock`, to leave the queue (or to find that it was chosen
 * meanwhile).
 *
 * Lock order: the caller's mutex, then `lock`; nothing else is taken under
 * `lock`.
 *
 * Relies on DosCreateMutexSem, DosRequestMutexSem (95 when interrupted),
 * DosReleaseMutexSem, DosCloseMutexSem, and on DosCreateEventSem,
 * DosWaitEventSem (0 once posted, 95 when interrupted), DosPostEventSem (0,
 * 298 and 299 are success), DosResetEventSem (0 and 300 are success),
 * DosQueryEventSem, DosCloseEventSem, and DosSleep.
 */
#include "os2/zcondvariable-os2.h"
#include "zcondvariable-private.h"

#include <zcore/zatomic.h>
#include <zcore/zmem.h>

#include "zdiag.h"

namespace {

bool zz_cond_variable_lock(ZCondVariable *cond) {
  APIRET rc;
  while ((rc = DosRequestMutexSem(cond->lock, SEM_INDEFINITE_WAIT)) == ERROR_INTERRUPT) {
  }
  return rc == NO_ERROR;
}

/* The result is not examined: the calling thread owns the semaphore. */
void zz_cond_variable_unlock(ZCondVariable *cond) { DosReleaseMutexSem(cond->lock); }

/* A new sleeping place with a reset semaphore; NULL after an error line
 * naming caller. */
ZCondWaiter *zz_cond_variable_new_waiter(const char *no_memory, const char *no_sema) {
  auto *waiter = static_cast<ZCondWaiter *>(z_malloc0(sizeof(ZCondWaiter)));
  if (waiter == NULL)
    return z_diag_fail<ZCondWaiter *>(NULL, "%s", no_memory);
  if (DosCreateEventSem(NULL, &waiter->sema, 0, FALSE) != NO_ERROR) {
    z_free(waiter);
    return z_diag_fail<ZCondWaiter *>(NULL, "%s", no_sema);
  }
  return waiter;
}

/* Closes the semaphores and frees the places of a list; FALSE if a close
 * failed. */
bool zz_cond_variable_free_list(ZCondWaiter *waiter) {
  bool ok = true;
  while (waiter != NULL) {
    ZCondWaiter *next = waiter->next; /* before the post, as in signal */
    if (DosCloseEventSem(waiter->sema) != NO_ERROR)
      ok = false;
    z_free(waiter);
    waiter = next;
  }
  return ok;
}

inline bool zz_cond_variable_post(ZCondWaiter *waiter) {
  APIRET rc = DosPostEventSem(waiter->sema);
  return rc == NO_ERROR || rc == ERROR_TOO_MANY_POSTS || rc == ERROR_ALREADY_POSTED;
}

/* Pushes a place that is no longer in use; no lock needed. */
void zz_cond_variable_push_spare(ZCondVariable *cond, ZCondWaiter *waiter) {
  ZCondWaiter *head;
  do {
    head = static_cast<ZCondWaiter *>(z_atomic_pointer_get(&cond->spare));
    waiter->next = head;
  } while (!z_atomic_pointer_compare_and_exchange(&cond->spare, head, waiter));
}

/* Pops a spare place, NULL when there is none; under lock. */
ZCondWaiter *zz_cond_variable_pop_spare(ZCondVariable *cond) {
  for (;;) {
    auto *head = static_cast<ZCondWaiter *>(z_atomic_pointer_get(&cond->spare));
    if (head == NULL || z_atomic_pointer_compare_and_exchange(&cond->spare, head, head->next))
      return head;
  }
}

/* Wakes chain, the rest of a broadcast's waiters (NULL: none). Should the
 * post fail, they go back to the front of the queue, in their order, for a
 * later wake-up. */
void zz_cond_variable_pass_on(ZCondVariable *cond, ZCondWaiter *chain) {
  if (chain == NULL || zz_cond_variable_post(chain))
    return;
  z_diag_warning("ZCondVariable::z_cond_variable_signal: DosPostEventSem() failed");
  if (!zz_cond_variable_lock(cond))
    return;
  zint32 n = 0;
  ZCondWaiter *last = chain;
  for (ZCondWaiter *w = chain; w != NULL; w = w->next) {
    z_atomic_int_set(&w->chosen, FALSE);
    last = w;
    n++;
  }
  last->next = cond->head;
  cond->head = chain;
  if (cond->tail == NULL)
    cond->tail = last;
  z_atomic_int_add(&cond->waiters_count, n);
  zz_cond_variable_unlock(cond);
}

/* Takes waiter off the queue, where it must be; under lock. */
void zz_cond_variable_unlink(ZCondVariable *cond, ZCondWaiter *waiter) {
  ZCondWaiter *prev = NULL;
  for (ZCondWaiter *w = cond->head; w != NULL; prev = w, w = w->next) {
    if (w != waiter)
      continue;
    if (prev == NULL)
      cond->head = w->next;
    else
      prev->next = w->next;
    if (cond->tail == w)
      cond->tail = prev;
    z_atomic_int_add(&cond->waiters_count, -1);
    return;
  }
}

}  // namespace

extern "C" {

Z_API ZCondVariable *z_cond_variable_new(void) noexcept {
  auto *cond = static_cast<ZCondVariable *>(z_malloc0(sizeof(ZCondVariable)));
  if (cond == NULL)
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to allocate memory");
  if (DosCreateMutexSem(NULL, &cond->lock, 0, FALSE) != NO_ERROR) {
    z_free(cond);
    return z_diag_fail<ZCondVariable *>(NULL, "ZCondVariable::z_cond_variable_new: failed to initialize");
  }
  /* One place made now, so that a single waiter never allocates. */
  cond->spare = zz_cond_variable_new_waiter("ZCondVariable::z_cond_variable_new: failed to allocate memory",
                                            "ZCondVariable::z_cond_variable_new: failed to initialize");
  if (cond->spare == NULL) {
    DosCloseMutexSem(cond->lock);
    z_free(cond);
    return NULL;
  }
  return cond;
}

Z_API void z_cond_variable_free(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return;
  /* A signaller may still be inside its call, done with the waiters but
   * not with the lock: passing through the lock waits for it. Nobody may be
   * waiting; places still queued are released all the same. */
  if (zz_cond_variable_lock(cond))
    zz_cond_variable_unlock(cond);
  bool closed = zz_cond_variable_free_list(cond->spare);
  closed = zz_cond_variable_free_list(cond->head) && closed;
  if (!closed)
    z_diag_warning("ZCondVariable::z_cond_variable_free: DosCloseEventSem() failed");
  if (DosCloseMutexSem(cond->lock) != NO_ERROR)
    z_diag_warning("ZCondVariable::z_cond_variable_free: DosCloseMutexSem() failed");
  z_free(cond);
}

Z_API zboolean z_cond_variable_wait(ZCondVariable *cond, ZMutex *mutex) noexcept {
  if (cond == NULL || mutex == NULL)
    return FALSE;
  /* Queued while the caller still holds its mutex: a signaller that takes
   * the mutex afterwards finds this waiter. */
  if (!zz_cond_variable_lock(cond))
    return z_diag_fail<zboolean>(FALSE, "ZCondVariable::z_cond_variable_wait: DosRequestMutexSem() failed");
  ZCondWaiter *self = zz_cond_variable_pop_spare(cond);
  if (self == NULL) {
    self = zz_cond_variable_new_waiter("ZCondVariable::z_cond_variable_wait: failed to allocate memory",
                                       "ZCondVariable::z_cond_variable_wait: DosCreateEventSem() failed");
    if (self == NULL) {
      zz_cond_variable_unlock(cond);
      return FALSE;
    }
  }
  self->next = NULL;
  z_atomic_int_set(&self->chosen, FALSE);
  if (cond->tail != NULL)
    cond->tail->next = self;
  else
    cond->head = self;
  cond->tail = self;
  z_atomic_int_inc(&cond->waiters_count);
  zz_cond_variable_unlock(cond);

  /* The caller's mutex is its own business: a failing unlock or lock has
   * printed its line, and the wait goes on as the caller asked. */
  z_mutex_unlock(mutex);
  APIRET rc;
  /* An interrupted sleep stays in the queue and simply sleeps again. */
  while ((rc = DosWaitEventSem(self->sema, SEM_INDEFINITE_WAIT)) == ERROR_INTERRUPT) {
  }

  /* A successful sleep was ended by the post meant for this waiter. A
   * failed one must leave the queue, or a later signal would go to nobody;
   * but one that was chosen meanwhile has its post coming (the chooser or
   * the waiter before it in a broadcast sends it, or puts it back in the
   * queue if that post fails), and waits for it, looking every millisecond,
   * so that no post arrives after its place was reused. The lock fails only
   * for a semaphore that is gone, that is, a condition variable freed under
   * its waiter. */
  zboolean woken = rc == NO_ERROR ? TRUE : FALSE;
  while (!woken) {
    if (!zz_cond_variable_lock(cond)) {
      z_diag_error("ZCondVariable::z_cond_variable_wait: DosRequestMutexSem() failed");
      z_mutex_lock(mutex);
      return FALSE;
    }
    bool chosen = z_atomic_int_get(&self->chosen) != 0;
    if (!chosen)
      zz_cond_variable_unlink(cond, self);
    zz_cond_variable_unlock(cond);
    if (!chosen)
      break;
    ULONG posts = 0;
    if (DosQueryEventSem(self->sema, &posts) == NO_ERROR && posts != 0)
      woken = TRUE;
    else
      DosSleep(1);
  }
  /* Woken by a broadcast: the next waiter of the same broadcast is woken
   * from here, so that the broadcaster makes one wake-up, not one per
   * waiter, and the woken threads meet at the caller's mutex one after the
   * other. */
  if (woken)
    zz_cond_variable_pass_on(cond, self->next);
  ULONG post_count;
  APIRET reset = DosResetEventSem(self->sema, &post_count);
  if (reset != NO_ERROR && reset != ERROR_ALREADY_RESET)
    z_diag_warning("ZCondVariable::z_cond_variable_wait: DosResetEventSem() failed");
  zz_cond_variable_push_spare(cond, self);
  z_mutex_lock(mutex);
  return woken;
}

Z_API zboolean z_cond_variable_signal(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return FALSE;
  if (z_atomic_int_get(&cond->waiters_count) <= 0)
    return TRUE;
  if (!zz_cond_variable_lock(cond))
    return z_diag_fail<zboolean>(FALSE, "ZCondVariable::z_cond_variable_signal: DosRequestMutexSem() failed");
  zboolean result = TRUE;
  ZCondWaiter *waiter = cond->head;
  if (waiter != NULL) {
    /* Cut off before the post, so that the waiter wakes nobody else. */
    ZCondWaiter *next = waiter->next;
    waiter->next = NULL;
    z_atomic_int_set(&waiter->chosen, TRUE);
    if (zz_cond_variable_post(waiter)) {
      cond->head = next;
      if (next == NULL)
        cond->tail = NULL;
      z_atomic_int_add(&cond->waiters_count, -1);
    } else {
      z_atomic_int_set(&waiter->chosen, FALSE);
      waiter->next = next;
      /* The waiter stays first in the queue for the next signal. */
      result = FALSE;
    }
  }
  zz_cond_variable_unlock(cond);
  if (!result)
    z_diag_warning("ZCondVariable::z_cond_variable_signal: DosPostEventSem() failed");
  return result;
}

Z_API zboolean z_cond_variable_broadcast(ZCondVariable *cond) noexcept {
  if (cond == NULL)
    return FALSE;
  if (z_atomic_int_get(&cond->waiters_count) <= 0)
    return TRUE;
  if (!zz_cond_variable_lock(cond))
    return z_diag_fail<zboolean>(FALSE, "ZCondVariable::z_cond_variable_broadcast: DosRequestMutexSem() failed");
  /* Exactly the places queued now, woken one after the other: this call
   * wakes the first, each woken one the next (see the end of the wait). A
   * failed first post leaves them all queued. */
  ZCondWaiter *chain = cond->head;
  if (chain == NULL) {
    zz_cond_variable_unlock(cond);
    return TRUE;
  }
  zint32 n = 0;
  for (ZCondWaiter *w = chain; w != NULL; w = w->next) {
    z_atomic_int_set(&w->chosen, TRUE);
    n++;
  }
  bool posted = zz_cond_variable_post(chain);
  if (posted) {
    cond->head = NULL;
    cond->tail = NULL;
    z_atomic_int_add(&cond->waiters_count, -n);
  } else {
    for (ZCondWaiter *w = chain; w != NULL; w = w->next)
      z_atomic_int_set(&w->chosen, FALSE);
  }
  zz_cond_variable_unlock(cond);
  if (!posted)
    z_diag_warning("ZCondVariable::z_cond_variable_signal: DosPostEventSem() failed");
  return posted ? TRUE : FALSE;
}

} /* extern "C" */

zint32 z_cond_variable_waiting_internal(ZCondVariable *cond) noexcept {
  return z_atomic_int_get(&cond->waiters_count);
}

void z_cond_variable_init(void) noexcept {}
void z_cond_variable_shutdown(void) noexcept {}
