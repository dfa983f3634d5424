/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/ztimeprofiler.h: measuring elapsed time in microseconds on
 * the system's high-resolution monotonic timer.
 */
#ifndef ZCORE_ZTIMEPROFILER_H
#define ZCORE_ZTIMEPROFILER_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** A stopwatch: started by z_time_profiler_new, read with
 * z_time_profiler_elapsed_usecs, started again by z_time_profiler_reset,
 * and freed by z_time_profiler_free. */
/** Thread safety: threads may read one profiler together; a reset needs the
 * caller's lock against them. */
typedef struct ZTimeProfiler_ ZTimeProfiler;

/** Returns a new profiler started now (free it with z_time_profiler_free),
 * or NULL with an error line when memory runs out. While the library is
 * not initialised the timer's frequency is taken as one tick a second.
 * @return the new profiler, or NULL */
Z_API ZTimeProfiler *z_time_profiler_new(void) Z_NOEXCEPT;

/** Starts the measurement again, now; NULL is ignored.
 * @param profiler the profiler, or NULL */
Z_API void z_time_profiler_reset(ZTimeProfiler *profiler) Z_NOEXCEPT;

/** Microseconds since creation or the last reset, truncated; 0 for NULL.
 * Should the timer read earlier than the start, a warning line is printed
 * and 1 returned. A value too large for 64 bits gives the largest one.
 * @param profiler the profiler, or NULL
 * @return the microseconds elapsed; 0 for NULL */
Z_API zuint64 z_time_profiler_elapsed_usecs(const ZTimeProfiler *profiler) Z_NOEXCEPT;

/** Frees the profiler; NULL is accepted.
 * @param profiler the profiler, or NULL */
Z_API void z_time_profiler_free(ZTimeProfiler *profiler) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZTIMEPROFILER_H */
