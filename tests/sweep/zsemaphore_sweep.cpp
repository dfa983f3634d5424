// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zsemaphore_sweep.cpp: the semaphores' workload for the
 * allocation-failure sweep, on a name unique to the run. On POSIX a
 * semaphore that could not be made or opened says why and leaves nothing
 * published; one that was made counts, is shared by a second object of the
 * name, and goes with its owner's free. On the OS/2 back ends every call
 * fails; the only block is the error record that says so, and without it
 * the result still does.
 */
#include <errno.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "zipc-private.h"
#include "zsweep.h"

#ifdef ZTEST_BACKEND_OS2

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

#else

/* Whether the semaphore of posix_name exists, asked of the system. */
static bool zz_sem_published(const std::string &posix_name) {
  sem_t *sem = sem_open(posix_name.c_str(), 0);
  if (sem == SEM_FAILED)
    return errno != ENOENT;
  sem_close(sem);
  return true;
}

ZSWEEP_WORKLOAD(semaphore) {
  static std::atomic<int> serial{0};
  const std::string name = "zsweep-sem-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" +
                           std::to_string(time(nullptr));
  char *key = z_ipc_get_platform_key((name + "_z_sem_object").c_str(), TRUE);
  if (!run.op("z_ipc_get_platform_key", key != NULL))
    return;
  const std::string posix_name = "/zcore-sem." + std::string(key);
  z_free(key);

  ZSemaphore *sems[2] = {NULL, NULL};
  const ZSemaphoreAccessMode modes[2] = {Z_SEM_ACCESS_CREATE, Z_SEM_ACCESS_OPEN};
  for (int i = 0; i < 2 && (i == 0 || sems[0] != NULL); i++) {
    ZError *error = NULL;
    sems[i] = z_semaphore_new(name.c_str(), 1, modes[i], &error);
    if (!run.op("z_semaphore_new", sems[i] != NULL)) {
      if (error != NULL)
        run.check(z_error_get_code(error) == Z_ERROR_IPC_NO_RESOURCES, "z_semaphore_new failed with another code");
      z_error_free(error);
      continue;
    }
    run.check(error == NULL, "a semaphore came with an error");
  }
  run.check(zz_sem_published(posix_name) == (sems[0] != NULL), "published without a creator, or not with one");
  if (sems[0] != NULL) {
    z_semaphore_take_ownership(sems[0]);
    ZSemaphore *other = sems[1] != NULL ? sems[1] : sems[0];
    /* Only a failure allocates here, its error record. */
    run.check(z_semaphore_acquire(sems[0], NULL) == TRUE, "z_semaphore_acquire failed");
    run.check(z_semaphore_release(other, NULL) == TRUE, "z_semaphore_release failed");
    run.check(z_semaphore_acquire(other, NULL) == TRUE, "the count was not shared");
    run.check(z_semaphore_release(sems[0], NULL) == TRUE, "z_semaphore_release failed");
  }
  ZError *error = NULL;
  run.check(z_semaphore_acquire(NULL, &error) == FALSE, "acquiring no semaphore succeeded");
  if (run.op("the error of z_semaphore_acquire", error != NULL))
    run.check(z_error_get_code(error) == Z_ERROR_IPC_INVALID_ARGUMENT, "z_semaphore_acquire reported another code");
  z_error_free(error);
  z_semaphore_free(sems[1]);
  z_semaphore_free(sems[0]);
  run.check(!zz_sem_published(posix_name), "the semaphore was left behind");
  sem_unlink(posix_name.c_str());
}

#endif
