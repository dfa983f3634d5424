// SPDX-License-Identifier: MIT
/*
 * src/ztimeprofiler.cpp: the profiler object, the timer's frequency and the
 * conversion of ticks into microseconds; reading the timer and learning its
 * frequency are the back ends'.
 */
#include <zcore/ztimeprofiler.h>

#include <zcore/zmem.h>

#include "zdiag.h"
#include "ztimeprofiler-private.h"

/* Ticks per second; 1 until z_time_profiler_init calibrates it, and again
 * after shutdown. Written only by the hooks (and tests), which run while no
 * other thread uses the library. */
static zuint64 zz_time_profiler_freq = 1;

void z_time_profiler_shutdown(void) noexcept { zz_time_profiler_freq = 1; }

zuint64 z_time_profiler_set_freq_internal(zuint64 freq) noexcept {
  zuint64 old = zz_time_profiler_freq;
  if (freq != 0 && freq <= UINT32_MAX)
    zz_time_profiler_freq = freq;
  return old;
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
  /* A timer that counts nanoseconds (the POSIX clock, and the layer's):
   * the formula below then comes to ticks / 1000, which the compiler turns
   * into a multiplication instead of two divisions. */
  if (freq == 1000000000u)
    return ticks / 1000u;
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

extern "C" {

Z_API ZTimeProfiler *z_time_profiler_new(void) noexcept {
  auto *profiler = static_cast<ZTimeProfiler *>(z_malloc0(sizeof(ZTimeProfiler)));
  if (profiler == NULL)
    return z_diag_fail<ZTimeProfiler *>(NULL, "ZTimeProfiler: failed to allocate memory");
  // A failed timer read still yields a profiler, with a counter of 0, so its elapsed time is then
  // measured from the timer's zero count.
  profiler->counter = z_time_profiler_get_ticks_internal();
  return profiler;
}

Z_API void z_time_profiler_reset(ZTimeProfiler *profiler) noexcept {
  // The new count overwrites the old one, so an interval still wanted must be read before the
  // reset.
  if (profiler != NULL)
    profiler->counter = z_time_profiler_get_ticks_internal();
}

Z_API zuint64 z_time_profiler_elapsed_usecs(const ZTimeProfiler *profiler) noexcept {
  // Here 0 means no profiler; a timer that ran backwards gives 1 instead.
  if (profiler == NULL)
    return 0;
  return z_time_profiler_elapsed_usecs_internal(profiler);
}

Z_API void z_time_profiler_free(ZTimeProfiler *profiler) noexcept { z_free(profiler); }

} /* extern "C" */
