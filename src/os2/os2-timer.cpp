// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-timer.cpp: the timer over CLOCK_MONOTONIC, in nanoseconds,
 * so that its frequency (10^9) fits the interface's 32 bits.
 */
#include "os2-timer.h"

#include <errno.h>
#include <time.h>

APIRET DosTmrQueryFreq(PULONG pulTmrFreq) noexcept {
  if (pulTmrFreq == nullptr)
    return ERROR_INVALID_PARAMETER;
  *pulTmrFreq = OS2_TIMER_FREQUENCY;
  return NO_ERROR;
}

APIRET DosTmrQueryTime(PQWORD pqwTmrTime) noexcept {
  if (pqwTmrTime == nullptr)
    return ERROR_INVALID_PARAMETER;
  struct timespec now;
  if (os2_syscalls.clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return os2_rc_from_errno(errno);
  /* Unsigned arithmetic: the count wraps modulo 2^64 like the hardware
   * counter it stands for, after some 584 years. */
  uint64_t ticks = static_cast<uint64_t>(now.tv_sec) * OS2_TIMER_FREQUENCY + static_cast<uint64_t>(now.tv_nsec);
  pqwTmrTime->ulLo = static_cast<ULONG>(ticks);
  pqwTmrTime->ulHi = static_cast<ULONG>(ticks >> 32);
  return NO_ERROR;
}
