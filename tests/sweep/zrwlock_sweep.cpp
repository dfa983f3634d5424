// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zrwlock_sweep.cpp: the read-write lock's workload for the
 * allocation-failure sweep, with a reader thread waiting for the writer.
 */
#include "zsweep.h"

// One lock is taken through two shared read holds, a refused writer and then a held writer. Under
// that writer a thread running zz_reader is started, so its read lock cannot succeed until the
// writer leaves. The unlock must therefore come before the join, or both threads would wait
// forever.
static zpointer zz_reader(zpointer arg) {
  auto *lock = static_cast<ZRWLock *>(arg);
  bool ok = z_rwlock_reader_lock(lock) && z_rwlock_reader_unlock(lock);
  return ok ? arg : NULL;
}

ZSWEEP_WORKLOAD(rwlock) {
  ZRWLock *lock = z_rwlock_new();
  if (!run.op_printing("z_rwlock_new", lock != NULL))
    return;
  run.check(z_rwlock_reader_lock(lock) == TRUE && z_rwlock_reader_trylock(lock) == TRUE, "readers cannot share");
  run.check(z_rwlock_writer_trylock(lock) == FALSE, "a writer entered beside readers");
  run.check(z_rwlock_reader_unlock(lock) == TRUE && z_rwlock_reader_unlock(lock) == TRUE, "readers cannot leave");
  run.check(z_rwlock_writer_lock(lock) == TRUE, "a free lock refused a writer");
  ZUThread *thread = z_uthread_create(zz_reader, lock, TRUE);
  bool started = run.op_printing("z_uthread_create", thread != NULL);
  // This runs even when no thread was started, or the last writer trylock would find the lock
  // held.
  run.check(z_rwlock_writer_unlock(lock) == TRUE, "the writer cannot leave");
  if (started) {
    z_uthread_join(thread);
    z_uthread_unref(thread);
  }
  run.check(z_rwlock_writer_trylock(lock) == TRUE && z_rwlock_writer_unlock(lock) == TRUE, "the lock was left held");
  z_rwlock_free(lock);
}
