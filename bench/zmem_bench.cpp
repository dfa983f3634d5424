// bench/zmem_bench.cpp: the allocation wrappers against the runtime's own
// calls, and the string helpers against their standard counterparts.
#include <benchmark/benchmark.h>
#include <zcore/zcore.h>

#include <cstdlib>
#include <string>

namespace {

struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

void mem_malloc_free_zcore(benchmark::State &state) {
  ZCoreScope core;
  const zsize size = static_cast<zsize>(state.range(0));
  for (auto _ : state) {
    void *p = z_malloc(size);
    benchmark::DoNotOptimize(p);
    z_free(p);
  }
}

void mem_malloc_free_libc(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void *p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}

const char *const kNumbers[] = {"  -12.5e1 ", "3.14159265358979", "1e300", "42", "0.000123456", "-7.25E-3"};

void string_strtod_zcore(benchmark::State &state) {
  ZCoreScope core;
  for (auto _ : state)
    for (const char *text : kNumbers)
      benchmark::DoNotOptimize(z_strtod(text));
}

void string_strtod_libc(benchmark::State &state) {
  for (auto _ : state)
    for (const char *text : kNumbers)
      benchmark::DoNotOptimize(strtod(text, nullptr));
}

const char kPadded[] = " \t  some text with spaces inside it \r\n";

void string_chomp_zcore(benchmark::State &state) {
  ZCoreScope core;
  for (auto _ : state) {
    char *trimmed = z_strchomp(kPadded);
    benchmark::DoNotOptimize(trimmed);
    z_free(trimmed);
  }
}

void string_chomp_std(benchmark::State &state) {
  const std::string padded(kPadded);
  const char *space = " \t\n\v\f\r";
  for (auto _ : state) {
    size_t first = padded.find_first_not_of(space);
    size_t last = padded.find_last_not_of(space);
    std::string trimmed = first == std::string::npos ? std::string() : padded.substr(first, last - first + 1);
    benchmark::DoNotOptimize(trimmed.data());
  }
}

}  // namespace

BENCHMARK(mem_malloc_free_zcore)->Name("mem/malloc_free/zcore")->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(mem_malloc_free_libc)->Name("mem/malloc_free/libc")->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(string_strtod_zcore)->Name("string/strtod/zcore");
BENCHMARK(string_strtod_libc)->Name("string/strtod/libc");
BENCHMARK(string_chomp_zcore)->Name("string/chomp/zcore");
BENCHMARK(string_chomp_std)->Name("string/chomp/std");
