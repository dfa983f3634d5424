// SPDX-License-Identifier: MIT
// bench/ztimeprofiler_bench.cpp: the cost of one elapsed-time query (a
// timer read and the conversion into microseconds) against reading
// CLOCK_MONOTONIC with clock_gettime and converting it the plain way.
#include <benchmark/benchmark.h>
#include <time.h>
#include <zcore/zcore.h>

#include <cstdint>

namespace {

struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

void profiler_elapsed_zcore(benchmark::State &state) {
  ZCoreScope core;
  ZTimeProfiler *profiler = z_time_profiler_new();
  for (auto _ : state)
    benchmark::DoNotOptimize(z_time_profiler_elapsed_usecs(profiler));
  z_time_profiler_free(profiler);
}

void profiler_elapsed_clock_gettime(benchmark::State &state) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (auto _ : state) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t usecs = (now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000;
    benchmark::DoNotOptimize(usecs);
  }
}

}  // namespace

BENCHMARK(profiler_elapsed_zcore)->Name("profiler/elapsed/zcore");
BENCHMARK(profiler_elapsed_clock_gettime)->Name("profiler/elapsed/clock_gettime");
