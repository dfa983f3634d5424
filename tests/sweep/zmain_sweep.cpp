// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zmain_sweep.cpp: the lifecycle's workload for the
 * allocation-failure sweep: a failure inside initialisation, which returns
 * nothing, leaves no block behind, and the next shutdown and init retry it.
 */
#include "zsweep.h"

static zpointer zz_exit_seven(zpointer) {
  z_uthread_exit(7);
  return NULL;
}

ZSWEEP_WORKLOAD(lifecycle) {
  run.restart();
  bool failed_before = run.failed_yet();
  run.restart();
  /* What the last start could not set up only the next one retries, so a
   * failure there excuses any later one; a failure in the start before must
   * have been mended by this one. */
  bool failed_in_last_start = !failed_before && run.failed_yet();
  run.begin();
  ZMutex *mutex = z_mutex_new();
  if (run.op("z_mutex_new after a new start", mutex != NULL || failed_in_last_start) && mutex != NULL)
    run.check(z_mutex_lock(mutex) == TRUE && z_mutex_unlock(mutex) == TRUE, "the mutex does not work");
  z_mutex_free(mutex);
  ZUThread *thread = z_uthread_create(zz_exit_seven, NULL, TRUE);
  if (run.op("z_uthread_create after a new start", thread != NULL || failed_in_last_start) && thread != NULL)
    run.check(z_uthread_join(thread) == 7, "a created thread did not end with its exit code");
  z_uthread_unref(thread);
}
