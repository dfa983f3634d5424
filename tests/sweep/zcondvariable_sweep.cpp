/*
 * tests/sweep/zcondvariable_sweep.cpp: the condition variable's and
 * read-write lock's workloads for the allocation-failure sweep, each with a
 * second thread.
 */
#include "zsweep.h"

struct ZzWaiter {
  ZMutex *mutex;
  ZCondVariable *cond;
  bool ready = false;
  bool woke = false;
  bool wait_failed = false;
};

static zpointer zz_waiter(zpointer arg) {
  auto *w = static_cast<ZzWaiter *>(arg);
  z_mutex_lock(w->mutex);
  while (!w->ready)
    if (!z_cond_variable_wait(w->cond, w->mutex)) {
      w->wait_failed = true;
      break;
    }
  w->woke = w->ready;
  z_mutex_unlock(w->mutex);
  return NULL;
}

ZSWEEP_WORKLOAD(condition_variable) {
  ZzWaiter w;
  w.mutex = z_mutex_new();
  w.cond = z_cond_variable_new();
  run.op("z_cond_variable_new and z_mutex_new", w.mutex != NULL && w.cond != NULL);
  if (w.mutex != NULL && w.cond != NULL) {
    ZUThread *thread = z_uthread_create(zz_waiter, &w, TRUE);
    if (run.op("z_uthread_create", thread != NULL)) {
      z_mutex_lock(w.mutex);
      w.ready = true;
      run.check(z_cond_variable_broadcast(w.cond) == TRUE, "broadcast failed");
      z_mutex_unlock(w.mutex);
      z_uthread_join(thread);
      z_uthread_unref(thread);
      run.check(!w.wait_failed && w.woke, "the waiter did not see the broadcast");
    }
    run.check(z_cond_variable_signal(w.cond) == TRUE, "a signal to nobody failed");
  }
  z_cond_variable_free(w.cond);
  z_mutex_free(w.mutex);
}

static zpointer zz_reader(zpointer arg) {
  auto *lock = static_cast<ZRWLock *>(arg);
  bool ok = z_rwlock_reader_lock(lock) && z_rwlock_reader_unlock(lock);
  return ok ? arg : NULL;
}

ZSWEEP_WORKLOAD(rwlock) {
  ZRWLock *lock = z_rwlock_new();
  if (!run.op("z_rwlock_new", lock != NULL))
    return;
  run.check(z_rwlock_reader_lock(lock) == TRUE && z_rwlock_reader_trylock(lock) == TRUE, "readers cannot share");
  run.check(z_rwlock_writer_trylock(lock) == FALSE, "a writer entered beside readers");
  run.check(z_rwlock_reader_unlock(lock) == TRUE && z_rwlock_reader_unlock(lock) == TRUE, "readers cannot leave");
  run.check(z_rwlock_writer_lock(lock) == TRUE, "a free lock refused a writer");
  ZUThread *thread = z_uthread_create(zz_reader, lock, TRUE);
  bool started = run.op("z_uthread_create", thread != NULL);
  run.check(z_rwlock_writer_unlock(lock) == TRUE, "the writer cannot leave");
  if (started) {
    z_uthread_join(thread);
    z_uthread_unref(thread);
  }
  run.check(z_rwlock_writer_trylock(lock) == TRUE && z_rwlock_writer_unlock(lock) == TRUE, "the lock was left held");
  z_rwlock_free(lock);
}
