// SPDX-License-Identifier: MIT
// bench/zsemaphore_bench.cpp: a named semaphore's acquire and release,
// against sem_wait and sem_post on a semaphore that sem_open opened, alone
// and with 4 threads taking turns on a count of 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>
#include <zcore/zcore.h>

#include <string>

namespace {

// Times an uncontended and a contended acquire/release pair on two kinds of named semaphore. Each
// benchmark function runs once per thread, so the handle is static and thread 0 alone creates and
// destroys it. The loop's start and end act as barriers, which keeps the other threads away from
// the handle during both steps. The process id in the name keeps simultaneous runs apart.
std::string bench_sem_name(const char *what) {
  return std::string("/zbench-sem-") + what + "-" + std::to_string(getpid());
}

void semaphore_zcore(benchmark::State &state) {
  static ZSemaphore *sem;
  if (state.thread_index() == 0) {
    z_core_init();
    sem = z_semaphore_new(bench_sem_name("zcore").c_str(), 1, Z_SEM_ACCESS_CREATE, nullptr);
    if (sem != nullptr)
      z_semaphore_take_ownership(sem);
  }
  for (auto _ : state) {
    z_semaphore_acquire(sem, nullptr);
    z_semaphore_release(sem, nullptr);
  }
  if (state.thread_index() == 0) {
    if (sem == nullptr)
      state.SkipWithError("z_semaphore_new failed");
    z_semaphore_free(sem);
    z_core_shutdown();
  }
}

void semaphore_posix(benchmark::State &state) {
  static sem_t *sem;
  static std::string name;
  if (state.thread_index() == 0) {
    name = bench_sem_name("posix");
    sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
  }
  for (auto _ : state) {
    sem_wait(sem);
    sem_post(sem);
  }
  if (state.thread_index() == 0) {
    if (sem == SEM_FAILED) {
      state.SkipWithError("sem_open failed");
    } else {
      sem_close(sem);
      // The name is the same for every run in this process, so O_EXCL would refuse the next open
      // if it were left behind.
      sem_unlink(name.c_str());
    }
  }
}

}  // namespace

// Wall time is used because a thread blocked on the semaphore consumes no CPU time.
BENCHMARK(semaphore_zcore)->Name("semaphore/acquire_release/zcore")->UseRealTime();
BENCHMARK(semaphore_zcore)->Name("semaphore/acquire_release/zcore")->Threads(4)->UseRealTime();
BENCHMARK(semaphore_posix)->Name("semaphore/acquire_release/posix")->UseRealTime();
BENCHMARK(semaphore_posix)->Name("semaphore/acquire_release/posix")->Threads(4)->UseRealTime();
