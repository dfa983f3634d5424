// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zmutex_sweep.cpp: the mutex's workload for the
 * allocation-failure sweep.
 */
#include "zsweep.h"

// Three mutexes are kept until the end, so a failed creation can fall between good ones. The ones
// made go through lock and trylock, each followed by an unlock because trylock needs a free mutex.
ZSWEEP_WORKLOAD(mutex) {
  ZMutex *mutexes[3];
  for (ZMutex *&m : mutexes) {
    m = z_mutex_new();
    if (!run.op_printing("z_mutex_new", m != NULL))
      continue;
    run.check(z_mutex_lock(m) == TRUE, "a new mutex cannot be locked");
    run.check(z_mutex_unlock(m) == TRUE, "a locked mutex cannot be unlocked");
    run.check(z_mutex_trylock(m) == TRUE, "a free mutex cannot be tried");
    run.check(z_mutex_unlock(m) == TRUE, "a tried mutex cannot be unlocked");
  }
  for (ZMutex *m : mutexes)
    z_mutex_free(m);
}
