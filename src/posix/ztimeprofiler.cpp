// SPDX-License-Identifier: MIT
/*
 * src/posix/ztimeprofiler.cpp: the profiler's timer: CLOCK_MONOTONIC read
 * with clock_gettime, counted in nanoseconds, so the frequency is 10^9
 * ticks per second.
 */
#include <time.h>

#include "posix/zposix-calls.h"
#include "zdiag.h"
#include "ztimeprofiler-private.h"

void z_time_profiler_init(void) noexcept { z_time_profiler_set_freq_internal(1000000000u); }

zuint64 z_time_profiler_get_ticks_internal(void) noexcept {
  struct timespec now;
  if (z_posix_calls.clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return z_diag_fail<zuint64>(0, "ZTimeProfiler::z_time_profiler_get_ticks_internal: DosTmrQueryTime() failed");
  return static_cast<zuint64>(now.tv_sec) * 1000000000u + static_cast<zuint64>(now.tv_nsec);
}
