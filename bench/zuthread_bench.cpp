// SPDX-License-Identifier: MIT
// bench/zuthread_bench.cpp: thread-local reads and thread start-and-join,
// beside pthread and the standard library in the same run.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <zcore/zcore.h>

#include <thread>

namespace {

// Measures two costs, each through zcore, pthread and the standard library: reading a thread-local
// pointer, and starting and joining a thread that does nothing. The read benchmarks first store
// the address of the same static variable and then time the reads alone.
struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

int bench_value;

void uthread_local_get_zcore(benchmark::State &state) {
  ZCoreScope core;
  ZUThreadKey *key = z_uthread_local_new(nullptr);
  z_uthread_set_local(key, &bench_value);
  for (auto _ : state)
    benchmark::DoNotOptimize(z_uthread_get_local(key));
  // The slot is cleared while the key still exists; after the next line the key can no longer be
  // used.
  z_uthread_set_local(key, nullptr);
  z_uthread_local_free(key);
}

void uthread_local_get_pthread(benchmark::State &state) {
  pthread_key_t key;
  // No destructor is registered, since the stored pointer refers to a static object that must not
  // be freed.
  pthread_key_create(&key, nullptr);
  pthread_setspecific(key, &bench_value);
  for (auto _ : state)
    benchmark::DoNotOptimize(pthread_getspecific(key));
  pthread_key_delete(key);
}

thread_local int *bench_local = nullptr;

void uthread_local_get_std(benchmark::State &state) {
  bench_local = &bench_value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_local);
    // Makes the compiler assume that memory has changed, so it cannot load bench_local once and
    // reuse the value in later passes.
    benchmark::ClobberMemory();
  }
}

zpointer zcore_noop(zpointer data) { return data; }
void *pthread_noop(void *data) { return data; }

void uthread_create_join_zcore(benchmark::State &state) {
  ZCoreScope core;
  for (auto _ : state) {
    ZUThread *t = z_uthread_create(zcore_noop, nullptr, TRUE);
    benchmark::DoNotOptimize(z_uthread_join(t));
    // Joining only waits for the thread; the handle is released separately, in each pass, so that
    // handles do not pile up.
    z_uthread_unref(t);
  }
}

void uthread_create_join_pthread(benchmark::State &state) {
  for (auto _ : state) {
    pthread_t t;
    pthread_create(&t, nullptr, pthread_noop, nullptr);
    pthread_join(t, nullptr);
  }
}

void uthread_create_join_std(benchmark::State &state) {
  for (auto _ : state) {
    std::thread t([] {});
    // A std::thread that is still joinable when destroyed terminates the program.
    t.join();
  }
}

}  // namespace

BENCHMARK(uthread_local_get_zcore)->Name("uthread/local_get/zcore");
BENCHMARK(uthread_local_get_pthread)->Name("uthread/local_get/pthread");
BENCHMARK(uthread_local_get_std)->Name("uthread/local_get/std");
// Much of the work happens on the new thread while this one waits, and the CPU time of the calling
// thread would miss it. Wall-clock time covers both.
BENCHMARK(uthread_create_join_zcore)->Name("uthread/create_join/zcore")->UseRealTime();
BENCHMARK(uthread_create_join_pthread)->Name("uthread/create_join/pthread")->UseRealTime();
BENCHMARK(uthread_create_join_std)->Name("uthread/create_join/std")->UseRealTime();
