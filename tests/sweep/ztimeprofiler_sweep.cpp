// SPDX-License-Identifier: MIT
/*
 * tests/sweep/ztimeprofiler_sweep.cpp: the time profiler's workload for
 * the allocation-failure sweep: the profiler is its only block, and a
 * profiler that was made measures.
 */
#include "zsweep.h"

ZSWEEP_WORKLOAD(time_profiler) {
  ZTimeProfiler *profiler = z_time_profiler_new();
  if (!run.op_printing("z_time_profiler_new", profiler != NULL))
    return;
  zuint64 first = z_time_profiler_elapsed_usecs(profiler);
  zuint64 second = z_time_profiler_elapsed_usecs(profiler);
  run.check(second >= first && second < 60000000, "the elapsed time went backwards or is far off");
  z_time_profiler_reset(profiler);
  run.check(z_time_profiler_elapsed_usecs(profiler) < 60000000, "the reset profiler is far off");
  z_time_profiler_free(profiler);
}
