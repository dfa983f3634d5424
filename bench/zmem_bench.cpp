// SPDX-License-Identifier: MIT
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

// Both cases run one body, so they differ only in the calls they make.
struct ZCoreMem {
  static void *alloc(size_t n) { return z_malloc(static_cast<zsize>(n)); }
  static void release(void *p) { z_free(p); }
};

struct LibcMem {
  static void *alloc(size_t n) { return malloc(n); }
  static void release(void *p) { free(p); }
};

// Blocks above glibc's per-thread cache limit (1032 bytes) go through the
// arena, and then the cost of a malloc/free pair depends on the block's
// neighbours: a block carved from a hole that the harness left behind
// merges with the rest of the hole on every free and is split off again on
// every malloc, while a block between two blocks in use just goes to the
// unsorted bin and comes back from it, about three times faster. Which of
// the two a case got depended on what had been allocated before it, so the
// 4096-byte cases compared different paths. Each case therefore fills the
// holes of its size first and measures a block fenced by blocks in use;
// all of them are held until the case ends.
constexpr int kHeldBlocks = 64;

template <typename Mem>
void mem_malloc_free(benchmark::State &state) {
  ZCoreScope core;
  const size_t size = static_cast<size_t>(state.range(0));
  void *held[kHeldBlocks];
  for (void *&block : held)
    block = Mem::alloc(size);
  void *slot = Mem::alloc(size);
  void *fence = Mem::alloc(size);
  Mem::release(slot);
  for (auto _ : state) {
    void *p = Mem::alloc(size);
    benchmark::DoNotOptimize(p);
    Mem::release(p);
  }
  Mem::release(fence);
  for (void *block : held)
    Mem::release(block);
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

BENCHMARK(mem_malloc_free<ZCoreMem>)->Name("mem/malloc_free/zcore")->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(mem_malloc_free<LibcMem>)->Name("mem/malloc_free/libc")->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(string_strtod_zcore)->Name("string/strtod/zcore");
BENCHMARK(string_strtod_libc)->Name("string/strtod/libc");
BENCHMARK(string_chomp_zcore)->Name("string/chomp/zcore");
BENCHMARK(string_chomp_std)->Name("string/chomp/std");
