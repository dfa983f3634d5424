// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zsemaphore_sweep.cpp: the semaphores' workload for the
 * allocation-failure sweep. Every call fails here; the only block is the
 * error record that says so, and without it the result still does.
 */
#include "zsweep.h"

ZSWEEP_WORKLOAD(semaphore) {
  ZError *error = NULL;
  run.check(z_semaphore_new("zsweep", 1, Z_SEM_ACCESS_CREATE, &error) == NULL, "a semaphore was made");
  if (run.op("the error of z_semaphore_new", error != NULL))
    run.check(z_error_get_code(error) == Z_ERROR_IPC_NOT_IMPLEMENTED, "z_semaphore_new reported another code");
  z_error_free(error);
  error = NULL;
  run.check(z_semaphore_acquire(NULL, &error) == FALSE, "acquiring no semaphore succeeded");
  if (run.op("the error of z_semaphore_acquire", error != NULL))
    run.check(z_error_get_code(error) == Z_ERROR_IPC_NOT_IMPLEMENTED, "z_semaphore_acquire reported another code");
  z_error_free(error);
}
