// SPDX-License-Identifier: MIT
// bench/zlibraryloader_bench.cpp: loading a small shared library, looking
// one function up in it and unloading it, through a loader against
// dlopen, dlsym and dlclose of the same file.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zcore/zcore.h>

namespace {

struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

const char *const kLibrary = ZBENCH_LOADABLE_PATH;

void loader_cycle_zcore(benchmark::State &state) {
  ZCoreScope core;
  for (auto _ : state) {
    ZLibraryLoader *loader = z_library_loader_new(kLibrary);
    benchmark::DoNotOptimize(z_library_loader_get_symbol(loader, "ztest_loadable_answer"));
    z_library_loader_free(loader);
  }
}

void loader_cycle_dlopen(benchmark::State &state) {
  for (auto _ : state) {
    void *handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    benchmark::DoNotOptimize(dlsym(handle, "ztest_loadable_answer"));
    dlclose(handle);
  }
}

}  // namespace

BENCHMARK(loader_cycle_zcore)->Name("loader/load-lookup-unload/zcore");
BENCHMARK(loader_cycle_dlopen)->Name("loader/load-lookup-unload/dlopen");
