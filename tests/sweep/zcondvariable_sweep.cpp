// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zcondvariable_sweep.cpp: the condition variable's workload
 * for the allocation-failure sweep, with a waiting thread.
 */
#include "zsweep.h"

// Starts one thread that waits for a flag and checks that a broadcast lets it finish. The two
// threads share a ZzWaiter on the workload's stack: ready is written and read under mutex, while
// woke and wait_failed are read only after the join.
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
  // The flag is tested before the first wait, so a broadcast sent before this thread gets the
  // mutex is not missed.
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
  run.op_printing("z_cond_variable_new and z_mutex_new", w.mutex != NULL && w.cond != NULL);
  if (w.mutex != NULL && w.cond != NULL) {
    ZUThread *thread = z_uthread_create(zz_waiter, &w, TRUE);
    if (run.op_printing("z_uthread_create", thread != NULL)) {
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
  // Either pointer may be NULL here, when only one of the two could be made.
  z_cond_variable_free(w.cond);
  z_mutex_free(w.mutex);
}
