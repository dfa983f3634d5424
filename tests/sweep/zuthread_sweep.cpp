// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zuthread_sweep.cpp: the threads' and thread-local keys'
 * workloads for the allocation-failure sweep. A thread the library started
 * must work fully: its exit code reaches the joiner and its thread-local
 * values are destroyed when it ends.
 */
#include <atomic>

#include "zsweep.h"

// Atomic because the destroy function runs on the ending thread while the workload's thread reads
// the count.
static std::atomic<int> zz_destroyed{0};

static void zz_destroy(zpointer value) {
  zz_destroyed++;
  z_free(value);
}

// Lives on the workload's stack for one round; the join there keeps it valid for as long as the
// thread uses it.
struct ZzThreadJob {
  ZUThreadKey *key;
  std::atomic<bool> stored{false};
};

static zpointer zz_thread_body(zpointer arg) {
  auto *job = static_cast<ZzThreadJob *>(arg);
  zpointer value = z_malloc(16);
  if (value != NULL) {
    // The value is read back to see whether it was stored. Once stored it belongs to the key's
    // destroy function; otherwise the thread frees it itself.
    z_uthread_set_local(job->key, value);
    if (z_uthread_get_local(job->key) == value)
      job->stored = true;
    else
      z_free(value);
  }
  // Ends the thread with the code the joiner expects, so the return below is there for the
  // signature.
  z_uthread_exit(7);
  return NULL;
}

ZSWEEP_WORKLOAD(threads) {
  zz_destroyed = 0;
  ZUThreadKey *key = z_uthread_local_new(zz_destroy);
  if (!run.op_printing("z_uthread_local_new", key != NULL))
    return;
  for (int i = 0; i < 3; i++) {
    ZzThreadJob job;
    job.key = key;
    // Earlier rounds have added to the count, so this round is judged by the difference.
    int destroyed_before = zz_destroyed;
    ZUThread *thread = z_uthread_create(zz_thread_body, &job, TRUE);
    if (!run.op_printing("z_uthread_create", thread != NULL))
      continue;
    // The join must come before job.stored and the count are read, since the thread changes both.
    run.check(z_uthread_join(thread) == 7, "a created thread did not end with its exit code");
    if (job.stored)
      run.check(zz_destroyed == destroyed_before + 1, "the thread's local value was not destroyed");
    z_uthread_unref(thread);
  }
  ZUThread *self = z_uthread_current();
  if (run.op_printing("z_uthread_current", self != NULL))
    run.check(z_uthread_join(self) == -1, "a thread the library did not start was joined");
  z_uthread_local_free(key);
}

ZSWEEP_WORKLOAD(thread_local_keys) {
  zz_destroyed = 0;
  static int values[4];
  ZUThreadKey *keys[4];
  for (int i = 0; i < 4; i++) {
    keys[i] = z_uthread_local_new(NULL);
    if (!run.op_printing("z_uthread_local_new", keys[i] != NULL))
      continue;
    z_uthread_set_local(keys[i], &values[i]);
    if (run.op("z_uthread_set_local", z_uthread_get_local(keys[i]) == &values[i])) {
      // The key already holds a value here, and run.check accepts no failure of the replacement.
      // The last key, i = 3, gets values[0].
      z_uthread_replace_local(keys[i], &values[(i + 1) % 4]);
      run.check(z_uthread_get_local(keys[i]) == &values[(i + 1) % 4], "a replaced value was not stored");
    }
  }
  // Entries whose creation failed are NULL and are passed on too.
  for (ZUThreadKey *k : keys)
    z_uthread_local_free(k);
}
