// SPDX-License-Identifier: MIT
/*
 * tests/support/zsem-helper.cpp: the other process of the semaphore tests.
 * It reads one command a line from standard input and answers each with
 * one line on standard output, "ok" or "err CODE NATIVE", so that a test
 * can drive it step by step.
 *
 * Commands:
 *   new NAME INIT create|open   z_semaphore_new; ok
 *   acquire | release           z_semaphore_acquire, z_semaphore_release; ok
 *   own                         z_semaphore_take_ownership; ok
 *   free                        z_semaphore_free; ok
 *   count PATH N                N times: acquire, add 1 to the number kept
 *                               in the file PATH, release; ok
 *   exit                        _exit(0) at once, freeing nothing
 * Names are given percent-encoded (%20 for a space, %5C for a backslash).
 */
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zcore/zcore.h>

#include <string>

namespace {

ZSemaphore *zz_sem = nullptr;

std::string zz_decode(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; p++) {
    if (p[0] == '%' && p[1] != '\0' && p[2] != '\0') {
      char hex[3] = {p[1], p[2], '\0'};
      out += static_cast<char>(strtol(hex, nullptr, 16));
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

void zz_reply(zboolean ok, ZError *error) {
  if (ok)
    printf("ok\n");
  else
    printf("err %d %d\n", z_error_get_code(error), z_error_get_native_code(error));
  z_error_free(error);
}

/* The critical section of the counting role: a read, a pause that invites
 * another process in, and a write, which loses counts unless the
 * semaphore keeps the others out. */
bool zz_count(const char *path, long n, ZError **error) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = true;
  for (long i = 0; i < n && ok; i++) {
    if (!z_semaphore_acquire(zz_sem, error)) {
      ok = false;
      break;
    }
    long value = 0;
    ok = pread(fd, &value, sizeof value, 0) == static_cast<ssize_t>(sizeof value);
    sched_yield();
    value++;
    ok = ok && pwrite(fd, &value, sizeof value, 0) == static_cast<ssize_t>(sizeof value);
    ok = z_semaphore_release(zz_sem, error) && ok;
  }
  close(fd);
  return ok;
}

void zz_run(char *line) {
  char *save = nullptr;
  const char *cmd = strtok_r(line, " \n", &save);
  const char *a1 = strtok_r(nullptr, " \n", &save);
  const char *a2 = strtok_r(nullptr, " \n", &save);
  const char *a3 = strtok_r(nullptr, " \n", &save);
  ZError *error = nullptr;
  if (cmd == nullptr) {
    printf("err 0 0\n");
  } else if (strcmp(cmd, "new") == 0 && a3 != nullptr) {
    ZSemaphoreAccessMode mode = strcmp(a3, "create") == 0 ? Z_SEM_ACCESS_CREATE : Z_SEM_ACCESS_OPEN;
    zz_sem = z_semaphore_new(zz_decode(a1).c_str(), static_cast<zint32>(strtol(a2, nullptr, 10)), mode, &error);
    zz_reply(zz_sem != nullptr, error);
  } else if (strcmp(cmd, "acquire") == 0) {
    zz_reply(z_semaphore_acquire(zz_sem, &error), error);
  } else if (strcmp(cmd, "release") == 0) {
    zz_reply(z_semaphore_release(zz_sem, &error), error);
  } else if (strcmp(cmd, "own") == 0) {
    z_semaphore_take_ownership(zz_sem);
    printf("ok\n");
  } else if (strcmp(cmd, "free") == 0) {
    z_semaphore_free(zz_sem);
    zz_sem = nullptr;
    printf("ok\n");
  } else if (strcmp(cmd, "count") == 0 && a2 != nullptr) {
    zz_reply(zz_count(zz_decode(a1).c_str(), strtol(a2, nullptr, 10), &error), error);
  } else if (strcmp(cmd, "exit") == 0) {
    _exit(0);
  } else {
    printf("err 0 0\n");
  }
  fflush(stdout);
}

}  // namespace

int main() {
  z_core_init();
  char line[1 << 16];
  while (fgets(line, sizeof line, stdin) != nullptr)
    zz_run(line);
  z_semaphore_free(zz_sem);
  z_core_shutdown();
  return 0;
}
