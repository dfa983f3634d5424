// SPDX-License-Identifier: MIT
/*
 * src/os2/ztimeprofiler.cpp: the profiler's timer: DosTmrQueryTime for the
 * count (two 32-bit halves) and DosTmrQueryFreq for the frequency (32
 * bits, never 0).
 */
#include "os2/os2.h"
#include "zdiag.h"
#include "ztimeprofiler-private.h"

void z_time_profiler_init(void) noexcept {
  ULONG freq = 0;
  if (DosTmrQueryFreq(&freq) != NO_ERROR || freq == 0) {
    z_diag_error("ZTimeProfiler::z_time_profiler_init: DosTmrQueryFreq() failed");
    return;
  }
  z_time_profiler_set_freq_internal(freq);
}

zuint64 z_time_profiler_get_ticks_internal(void) noexcept {
  QWORD ticks;
  if (DosTmrQueryTime(&ticks) != NO_ERROR)
    return z_diag_fail<zuint64>(0, "ZTimeProfiler::z_time_profiler_get_ticks_internal: DosTmrQueryTime() failed");
  return (static_cast<zuint64>(ticks.ulHi) << 32) + ticks.ulLo;
}
