/* SPDX-License-Identifier: MIT */
/*
 * src/ztimeprofiler-private.h: the profiler record, shared by the front end
 * (src/ztimeprofiler.cpp: the object, the frequency and the conversion) and
 * the back ends (src/posix/ztimeprofiler.cpp, src/os2/ztimeprofiler.cpp:
 * the timer), and the functions between them.
 */
#ifndef ZCORE_SRC_ZTIMEPROFILER_PRIVATE_H
#define ZCORE_SRC_ZTIMEPROFILER_PRIVATE_H

#include <zcore/ztimeprofiler.h>

struct ZTimeProfiler_ {
  zuint64 counter; /* the timer's count at creation or at the last reset */
};

/* Lifecycle hooks, run by z_core_init and z_core_shutdown: calibrate the
 * timer's frequency (the back end's, through
 * z_time_profiler_set_freq_internal), and forget it (back to 1, the front
 * end's). */
void z_time_profiler_init(void) noexcept;
void z_time_profiler_shutdown(void) noexcept;

/* The timer's present count; 0, with an error line, when it cannot be
 * read. */
zuint64 z_time_profiler_get_ticks_internal(void) noexcept;

/* Microseconds from profiler->counter to the present count. */
zuint64 z_time_profiler_elapsed_usecs_internal(const ZTimeProfiler *profiler) noexcept;

/* Installs freq as the timer's frequency (the back ends' calibration, and
 * tests) and returns the one it replaces. A frequency of 0 or above 32 bits, which no timer has, is not
 * installed. */
zuint64 z_time_profiler_set_freq_internal(zuint64 freq) noexcept;

#endif /* ZCORE_SRC_ZTIMEPROFILER_PRIVATE_H */
