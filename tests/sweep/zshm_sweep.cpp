// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zshm_sweep.cpp: the shared memory segments' and the ring
 * buffer's workloads for the allocation-failure sweep, on names unique to
 * the run. A segment or buffer that could not be made says why and leaves
 * nothing published; one that was made works fully, and a second object of
 * the name shares it; once everything is freed, nothing of the name is
 * left in /dev/shm.
 */
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "zipc-private.h"
#include "zsweep.h"

/* A name no other run or program uses. */
static std::string zz_shm_unique(const char *what) {
  static std::atomic<int> serial{0};
  return "zsweep-" + std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" +
         std::to_string(time(nullptr));
}

/* Whether either object the name publishes is there, by its key. */
static bool zz_shm_published(const char *key) {
  struct stat st;
  return stat(("/dev/shm/zcore-sharemem." + std::string(key)).c_str(), &st) == 0 ||
         stat(("/dev/shm/zcore-sem32." + std::string(key)).c_str(), &st) == 0;
}

/* The key of name, as the segment calls derive it; NULL when memory ran
 * out for it. */
static char *zz_shm_key(ZSweepRun &run, const std::string &name) {
  char *key = z_ipc_get_platform_key((name + "_z_shm_object").c_str(), FALSE);
  run.op("z_ipc_get_platform_key", key != NULL);
  return key;
}

/* A constructor that failed: its error says so (when its record could be
 * made), with the code of a failure for want of memory; a key that could
 * not be derived is reported as an invalid argument. */
static void zz_shm_check_failure(ZSweepRun &run, ZError *error) {
  if (error != NULL)
    run.check(z_error_get_code(error) == Z_ERROR_IPC_NO_RESOURCES ||
                  z_error_get_code(error) == Z_ERROR_IPC_INVALID_ARGUMENT,
              "a constructor failed with another code");
  z_error_free(error);
}

ZSWEEP_WORKLOAD(shared_memory) {
  const std::string name = zz_shm_unique("shm");
  char *key = zz_shm_key(run, name);
  if (key == NULL)
    return;
  ZShm *shms[2] = {NULL, NULL};
  for (ZShm *&shm : shms) {
    ZError *error = NULL;
    shm = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, &error);
    if (!run.op("z_shm_new", shm != NULL)) {
      zz_shm_check_failure(run, error);
      continue;
    }
    run.check(error == NULL, "a segment came with an error");
    run.check(z_shm_get_address(shm) != NULL && z_shm_get_size(shm) == 64, "the segment has another size");
  }
  run.check(zz_shm_published(key) == (shms[0] != NULL || shms[1] != NULL),
            "the segment is published without an object, or not published with one");
  if (shms[0] != NULL && shms[1] != NULL)
    run.check(z_shm_get_address(shms[0]) == z_shm_get_address(shms[1]), "one process mapped a segment twice");
  for (ZShm *shm : shms) {
    if (shm == NULL)
      continue;
    auto *bytes = static_cast<char *>(z_shm_get_address(shm));
    run.check(z_shm_lock(shm, NULL), "z_shm_lock failed");
    run.check(bytes[0] == 0 || bytes[0] == 'x', "the segment holds other bytes");
    bytes[0] = 'x';
    run.check(z_shm_unlock(shm, NULL), "z_shm_unlock failed");
  }
  for (ZShm *shm : shms)
    z_shm_free(shm);
  run.check(!zz_shm_published(key), "the segment was left behind");
  z_free(key);
}

ZSWEEP_WORKLOAD(shared_memory_buffer) {
  const std::string name = zz_shm_unique("ring");
  char *key = zz_shm_key(run, name);
  if (key == NULL)
    return;
  /* The second opener takes the capacity the first gave; without a first
   * there is none to take. */
  ZShmBuffer *bufs[2] = {NULL, NULL};
  for (int i = 0; i < 2 && (i == 0 || bufs[0] != NULL); i++) {
    ZError *error = NULL;
    ZShmBuffer *buf = bufs[i] = z_shm_buffer_new(name.c_str(), i == 0 ? 16 : 0, &error);
    if (!run.op("z_shm_buffer_new", buf != NULL)) {
      zz_shm_check_failure(run, error);
      continue;
    }
    run.check(error == NULL, "a buffer came with an error");
  }
  run.check(zz_shm_published(key) == (bufs[0] != NULL || bufs[1] != NULL),
            "the buffer is published without an object, or not published with one");
  ZShmBuffer *writer = bufs[0] != NULL ? bufs[0] : bufs[1];
  ZShmBuffer *reader = bufs[1] != NULL ? bufs[1] : bufs[0];
  if (writer != NULL) {
    /* Only a failure allocates here, its error record. */
    run.check(z_shm_buffer_write(writer, "abc", 3, NULL) == 3, "z_shm_buffer_write failed");
    run.check(z_shm_buffer_get_used_space(reader, NULL) == 3, "the reader sees another amount");
    char out[8] = {0};
    run.check(z_shm_buffer_read(reader, out, sizeof out, NULL) == 3 && memcmp(out, "abc", 3) == 0,
              "z_shm_buffer_read gave other bytes");
    run.check(z_shm_buffer_get_free_space(writer, NULL) == 16, "the buffer has another capacity");
    ZError *error = NULL;
    run.check(z_shm_buffer_read(reader, NULL, 1, &error) == -1, "a read into no storage succeeded");
    if (run.op("the error of z_shm_buffer_read", error != NULL))
      run.check(z_error_get_code(error) == Z_ERROR_IPC_INVALID_ARGUMENT, "z_shm_buffer_read gave another code");
    z_error_free(error);
  }
  for (ZShmBuffer *buf : bufs)
    z_shm_buffer_free(buf);
  run.check(!zz_shm_published(key), "the buffer was left behind");
  z_free(key);
}
