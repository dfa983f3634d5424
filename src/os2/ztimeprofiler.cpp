// SPDX-License-Identifier: MIT
/*
 * src/os2/ztimeprofiler.cpp: the profiler's timer: DosTmrQueryTime for the
 * count (two 32-bit halves), DosTmrQueryFreq for the frequency (32 bits,
 * never 0), and the conversion of ticks into microseconds.
 */
#include "os2/os2.h"
#include "zdiag.h"
#include "ztimeprofiler-private.h"

/* Ticks per second; 1 until z_time_profiler_init calibrates it, and again
 * after shutdown. Written only by the hooks (and tests), which run while no
 * other thread uses the library. */
static zuint64 zz_time_profiler_freq = 1;

void z_time_profiler_init(void) noexcept {
  ULONG freq = 0;
  if (DosTmrQueryFreq(&freq) != NO_ERROR || freq == 0) {
    z_diag_error("ZTimeProfiler::z_time_profiler_init: DosTmrQueryFreq() failed");
    return;
  }
  zz_time_profiler_freq = freq;
}

void z_time_profiler_shutdown(void) noexcept { zz_time_profiler_freq = 1; }

zuint64 z_time_profiler_set_freq_internal(zuint64 freq) noexcept {
  zuint64 old = zz_time_profiler_freq;
  if (freq != 0 && freq <= UINT32_MAX)
    zz_time_profiler_freq = freq;
  return old;
}

zuint64 z_time_profiler_get_ticks_internal(void) noexcept {
  QWORD ticks;
  if (DosTmrQueryTime(&ticks) != NO_ERROR)
    return z_diag_fail<zuint64>(0, "ZTimeProfiler::z_time_profiler_get_ticks_internal: DosTmrQueryTime() failed");
  return (static_cast<zuint64>(ticks.ulHi) << 32) + ticks.ulLo;
}

zuint64 z_time_profiler_elapsed_usecs_internal(const ZTimeProfiler *profiler) noexcept {
  zuint64 now = z_time_profiler_get_ticks_internal();
  if (profiler->counter > now) {
    /* The timer went backwards, or could not be read: one microsecond
     * rather than 0, so that the caller sees that time has passed. */
    z_diag_warning("ZTimeProfiler::z_time_profiler_elapsed_usecs_internal: negative jitter");
    return 1;
  }
  zuint64 ticks = now - profiler->counter;
  zuint64 freq = zz_time_profiler_freq;
  /* The layer's own timer counts nanoseconds: the formula below then
   * comes to ticks / 1000, which the compiler turns into a multiplication
   * instead of two divisions. */
  if (freq == OS2_TIMER_FREQUENCY)
    return ticks / (OS2_TIMER_FREQUENCY / 1000000);
  /* Whole seconds first: ticks * 10^6 is never formed, and the remainder
   * times 10^6 stays below freq * 10^6, within 64 bits for any 32-bit
   * frequency. Only the whole seconds times 10^6 can leave 64 bits, when
   * the frequency is very low (1 while uncalibrated); such an interval is
   * reported as the largest value instead of wrapping round to a small
   * one. */
  zuint64 secs = ticks / freq;
  zuint64 rest = ticks % freq;
  zuint64 usecs;
  if (__builtin_mul_overflow(secs, static_cast<zuint64>(1000000), &usecs) ||
      __builtin_add_overflow(usecs, rest * 1000000 / freq, &usecs))
    return UINT64_MAX;
  return usecs;
}
