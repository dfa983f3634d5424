// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-sys.cpp: system values over sysconf, sleeping over nanosleep.
 */
#include "os2-sys.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

// Answers a single system value, the count of online processors, and sleeps for a given time,
// turning errno into a return code when a system call fails.
APIRET DosQuerySysInfo(ULONG first, ULONG last, PVOID buf, ULONG cb) noexcept {
  if (buf == nullptr || first > last || first != QSV_NUMPROCESSORS || last != QSV_NUMPROCESSORS)
    return ERROR_INVALID_PARAMETER;
  if (cb < sizeof(ULONG))
    return ERROR_BUFFER_OVERFLOW;
  // sysconf can return -1 without setting errno, so a stale value must not pass for its error.
  errno = 0;
  long count = os2_syscalls.sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1)
    return os2_rc_from_errno(errno, ERROR_GEN_FAILURE);
  *static_cast<ULONG *>(buf) = static_cast<ULONG>(count);
  return NO_ERROR;
}

APIRET DosSleep(ULONG msec) noexcept {
  if (msec == 0) {
    sched_yield();
    return NO_ERROR;
  }
  // 2500 ms becomes 2 s and 500000000 ns; the remainder keeps the nanoseconds below one second, as
  // nanosleep requires.
  struct timespec left = {static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
  for (;;) {
    struct timespec remain = {0, 0};
    if (os2_syscalls.nanosleep(&left, &remain) == 0)
      return NO_ERROR;
    if (errno != EINTR)
      return os2_rc_from_errno(errno);
    left = remain;
  }
}
