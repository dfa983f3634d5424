// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zatomic_sweep.cpp: the atomic operations' and spinlock's
 * workload for the allocation-failure sweep (with atomic operations
 * simulated, both rest on mutexes).
 */
#include "zsweep.h"

// Takes one integer through a chain of atomic operations in which each check relies on the value
// the step before left, exchanges a pointer into an empty slot, then makes two spinlocks and uses
// each from this one thread.
ZSWEEP_WORKLOAD(atomic_spinlock) {
  zint32 counter = 0;
  z_atomic_int_set(&counter, 5);
  z_atomic_int_inc(&counter);
  // The add returns the value from before it: 5 becomes 6, the add gives 6 and leaves 8, the
  // exchange turns 8 into 1, and the decrement reaches 0.
  run.check(z_atomic_int_add(&counter, 2) == 6, "atomic add returned another old value");
  run.check(z_atomic_int_compare_and_exchange(&counter, 8, 1) == TRUE, "compare-and-exchange missed");
  run.check(z_atomic_int_dec_and_test(&counter) == TRUE, "decrement to 0 not seen");
  void *slot = NULL;
  run.check(z_atomic_pointer_compare_and_exchange(&slot, NULL, &counter) == TRUE, "pointer exchange missed");
  run.check(z_atomic_pointer_get(&slot) == &counter, "pointer not stored");

  ZSpinLock *locks[2];
  for (ZSpinLock *&s : locks) {
    // s refers to the array's element, so a failed creation leaves NULL there and the freeing loop
    // never reads an unset pointer.
    s = z_spinlock_new();
    if (!run.op_printing("z_spinlock_new", s != NULL))
      continue;
    run.check(z_spinlock_lock(s) == TRUE, "a new spinlock cannot be locked");
    run.check(z_spinlock_unlock(s) == TRUE, "a held spinlock cannot be unlocked");
    run.check(z_spinlock_trylock(s) == TRUE, "a free spinlock cannot be tried");
    run.check(z_spinlock_unlock(s) == TRUE, "a tried spinlock cannot be unlocked");
  }
  for (ZSpinLock *s : locks)
    z_spinlock_free(s);
}
