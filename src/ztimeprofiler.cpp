// SPDX-License-Identifier: MIT
/*
 * src/ztimeprofiler.cpp: the profiler object; reading the timer and the
 * conversion into microseconds are the back end's.
 */
#include <zcore/ztimeprofiler.h>

#include <zcore/zmem.h>

#include "zdiag.h"
#include "ztimeprofiler-private.h"

extern "C" {

Z_API ZTimeProfiler *z_time_profiler_new(void) noexcept {
  auto *profiler = static_cast<ZTimeProfiler *>(z_malloc0(sizeof(ZTimeProfiler)));
  if (profiler == NULL)
    return z_diag_fail<ZTimeProfiler *>(NULL, "ZTimeProfiler: failed to allocate memory");
  profiler->counter = z_time_profiler_get_ticks_internal();
  return profiler;
}

Z_API void z_time_profiler_reset(ZTimeProfiler *profiler) noexcept {
  if (profiler != NULL)
    profiler->counter = z_time_profiler_get_ticks_internal();
}

Z_API zuint64 z_time_profiler_elapsed_usecs(const ZTimeProfiler *profiler) noexcept {
  if (profiler == NULL)
    return 0;
  return z_time_profiler_elapsed_usecs_internal(profiler);
}

Z_API void z_time_profiler_free(ZTimeProfiler *profiler) noexcept { z_free(profiler); }

} /* extern "C" */
