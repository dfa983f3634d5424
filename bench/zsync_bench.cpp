// SPDX-License-Identifier: MIT
// bench/zsync_bench.cpp: the synchronisation families against pthread, the
// C++ standard library and GLib: uncontended and contended locks, atomic
// addition, condition-variable ping-pong and a token ring (wall time and
// process CPU time), read locks and spinlocks.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <pthread.h>
#include <zcore/zcore.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

/* The work inside a contended critical section: a shared counter. */
long bench_shared_counter = 0;

/* ---- mutex ---- */

void mutex_zcore(benchmark::State &state) {
  static ZMutex *m;
  if (state.thread_index() == 0) {
    z_core_init();
    m = z_mutex_new();
  }
  for (auto _ : state) {
    z_mutex_lock(m);
    benchmark::DoNotOptimize(++bench_shared_counter);
    z_mutex_unlock(m);
  }
  if (state.thread_index() == 0) {
    z_mutex_free(m);
    z_core_shutdown();
  }
}

void mutex_pthread(benchmark::State &state) {
  static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    benchmark::DoNotOptimize(++bench_shared_counter);
    pthread_mutex_unlock(&m);
  }
}

void mutex_std(benchmark::State &state) {
  static std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::DoNotOptimize(++bench_shared_counter);
    m.unlock();
  }
}

void mutex_glib(benchmark::State &state) {
  static GMutex m;
  for (auto _ : state) {
    g_mutex_lock(&m);
    benchmark::DoNotOptimize(++bench_shared_counter);
    g_mutex_unlock(&m);
  }
}

/* ---- atomic add ---- */

alignas(64) zint32 bench_atomic_word = 0;

void atomic_add_zcore(benchmark::State &state) {
  if (state.thread_index() == 0)
    z_core_init();
  for (auto _ : state)
    benchmark::DoNotOptimize(z_atomic_int_add(&bench_atomic_word, 1));
  if (state.thread_index() == 0)
    z_core_shutdown();
}

void atomic_add_std(benchmark::State &state) {
  static std::atomic<zint32> word{0};
  for (auto _ : state)
    benchmark::DoNotOptimize(word.fetch_add(1));
}

void atomic_add_glib(benchmark::State &state) {
  static gint word = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(g_atomic_int_add(&word, 1));
}

/* ---- condition-variable ping-pong: two threads hand a turn back and forth,
 * each waiting for its turn under the mutex. One iteration is one round
 * trip. ---- */

/* The CPU time of the whole process, every thread's, in nanoseconds. */
double process_cpu_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

/* Reports the process CPU time per iteration of the timed loop as the
 * counter "process_cpu" (bench/ratios.py compares it beside the wall time):
 * waiters that spin instead of sleeping show up here, not in wall time. */
struct ProcessCpuCounter {
  explicit ProcessCpuCounter(benchmark::State &state) : state_(state), start_(process_cpu_ns()) {}
  ~ProcessCpuCounter() {
    state_.counters["process_cpu"] = benchmark::Counter(process_cpu_ns() - start_, benchmark::Counter::kAvgIterations);
  }
  benchmark::State &state_;
  double start_;
};

template <typename Lock, typename Unlock, typename Wait, typename Signal>
void pingpong(benchmark::State &state, Lock lock, Unlock unlock, Wait wait, Signal signal) {
  int turn = 0; /* 0: main's, 1: partner's, 2: stop */
  std::thread partner([&] {
    lock();
    for (;;) {
      while (turn == 0)
        wait();
      if (turn == 2)
        break;
      turn = 0;
      signal();
    }
    unlock();
  });
  {
    ProcessCpuCounter cpu(state);
    for (auto _ : state) {
      lock();
      turn = 1;
      signal();
      while (turn != 0)
        wait();
      unlock();
    }
  }
  lock();
  turn = 2;
  signal();
  unlock();
  partner.join();
}

void condvar_zcore(benchmark::State &state) {
  ZCoreScope core;
  ZMutex *m = z_mutex_new();
  ZCondVariable *c = z_cond_variable_new();
  pingpong(
      state, [&] { z_mutex_lock(m); }, [&] { z_mutex_unlock(m); }, [&] { z_cond_variable_wait(c, m); },
      [&] { z_cond_variable_signal(c); });
  z_cond_variable_free(c);
  z_mutex_free(m);
}

void condvar_pthread(benchmark::State &state) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  pingpong(
      state, [&] { pthread_mutex_lock(&m); }, [&] { pthread_mutex_unlock(&m); },
      [&] { pthread_cond_wait(&c, &m); }, [&] { pthread_cond_signal(&c); });
}

void condvar_std(benchmark::State &state) {
  std::mutex m;
  std::condition_variable c;
  pingpong(
      state, [&] { m.lock(); }, [&] { m.unlock(); },
      [&] {
        std::unique_lock<std::mutex> guard(m, std::adopt_lock);
        c.wait(guard);
        guard.release();
      },
      [&] { c.notify_one(); });
}

void condvar_glib(benchmark::State &state) {
  GMutex m;
  GCond c;
  g_mutex_init(&m);
  g_cond_init(&c);
  pingpong(
      state, [&] { g_mutex_lock(&m); }, [&] { g_mutex_unlock(&m); }, [&] { g_cond_wait(&c, &m); },
      [&] { g_cond_signal(&c); });
  g_cond_clear(&c);
  g_mutex_clear(&m);
}

/* ---- condition-variable token ring: kRingThreads threads (the timing
 * thread among them) pass a token round under one mutex, each waiting for
 * its turn. wait(i) and signal(i) name the waiting thread and the one to
 * wake: with one condition variable per thread a signal wakes just the next
 * thread; with one shared by all ("broadcast" cases) every pass wakes
 * everybody. One iteration is one lap. ---- */

constexpr int kRingThreads = 16;

template <typename Lock, typename Unlock, typename Wait, typename Wake>
void ring(benchmark::State &state, Lock lock, Unlock unlock, Wait wait, Wake wake) {
  int turn = 0;      /* under the mutex: whose turn it is */
  bool stop = false; /* under the mutex */
  std::thread others[kRingThreads - 1];
  for (int i = 1; i < kRingThreads; i++)
    others[i - 1] = std::thread([&, i] {
      lock();
      for (;;) {
        while (turn != i && !stop)
          wait(i);
        if (stop)
          break;
        turn = (i + 1) % kRingThreads;
        wake(turn);
      }
      unlock();
    });
  {
    ProcessCpuCounter cpu(state);
    for (auto _ : state) {
      lock();
      turn = 1;
      wake(1);
      while (turn != 0)
        wait(0);
      unlock();
    }
  }
  lock();
  stop = true;
  for (int i = 1; i < kRingThreads; i++)
    wake(i);
  unlock();
  for (auto &t : others)
    t.join();
}

void ring_zcore(benchmark::State &state) {
  ZCoreScope core;
  ZMutex *m = z_mutex_new();
  ZCondVariable *c[kRingThreads];
  for (auto &cv : c)
    cv = z_cond_variable_new();
  ring(
      state, [&] { z_mutex_lock(m); }, [&] { z_mutex_unlock(m); }, [&](int i) { z_cond_variable_wait(c[i], m); },
      [&](int i) { z_cond_variable_signal(c[i]); });
  for (auto &cv : c)
    z_cond_variable_free(cv);
  z_mutex_free(m);
}

void ring_pthread(benchmark::State &state) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c[kRingThreads];
  for (auto &cv : c)
    pthread_cond_init(&cv, nullptr);
  ring(
      state, [&] { pthread_mutex_lock(&m); }, [&] { pthread_mutex_unlock(&m); },
      [&](int i) { pthread_cond_wait(&c[i], &m); }, [&](int i) { pthread_cond_signal(&c[i]); });
  for (auto &cv : c)
    pthread_cond_destroy(&cv);
}

void ring_broadcast_zcore(benchmark::State &state) {
  ZCoreScope core;
  ZMutex *m = z_mutex_new();
  ZCondVariable *c = z_cond_variable_new();
  ring(
      state, [&] { z_mutex_lock(m); }, [&] { z_mutex_unlock(m); }, [&](int) { z_cond_variable_wait(c, m); },
      [&](int) { z_cond_variable_broadcast(c); });
  z_cond_variable_free(c);
  z_mutex_free(m);
}

void ring_broadcast_pthread(benchmark::State &state) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  ring(
      state, [&] { pthread_mutex_lock(&m); }, [&] { pthread_mutex_unlock(&m); },
      [&](int) { pthread_cond_wait(&c, &m); }, [&](int) { pthread_cond_broadcast(&c); });
}

/* ---- read lock + unlock ---- */

void rwlock_read_zcore(benchmark::State &state) {
  static ZRWLock *l;
  if (state.thread_index() == 0) {
    z_core_init();
    l = z_rwlock_new();
  }
  for (auto _ : state) {
    z_rwlock_reader_lock(l);
    benchmark::DoNotOptimize(bench_shared_counter);
    z_rwlock_reader_unlock(l);
  }
  if (state.thread_index() == 0) {
    z_rwlock_free(l);
    z_core_shutdown();
  }
}

void rwlock_read_pthread(benchmark::State &state) {
  static pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
  for (auto _ : state) {
    pthread_rwlock_rdlock(&l);
    benchmark::DoNotOptimize(bench_shared_counter);
    pthread_rwlock_unlock(&l);
  }
}

void rwlock_read_std(benchmark::State &state) {
  static std::shared_mutex l;
  for (auto _ : state) {
    l.lock_shared();
    benchmark::DoNotOptimize(bench_shared_counter);
    l.unlock_shared();
  }
}

void rwlock_read_glib(benchmark::State &state) {
  static GRWLock l;
  for (auto _ : state) {
    g_rw_lock_reader_lock(&l);
    benchmark::DoNotOptimize(bench_shared_counter);
    g_rw_lock_reader_unlock(&l);
  }
}

/* ---- spinlock ---- */

void spinlock_zcore(benchmark::State &state) {
  static ZSpinLock *s;
  if (state.thread_index() == 0) {
    z_core_init();
    s = z_spinlock_new();
  }
  for (auto _ : state) {
    z_spinlock_lock(s);
    benchmark::DoNotOptimize(++bench_shared_counter);
    z_spinlock_unlock(s);
  }
  if (state.thread_index() == 0) {
    z_spinlock_free(s);
    z_core_shutdown();
  }
}

void spinlock_pthread(benchmark::State &state) {
  static pthread_spinlock_t s;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_spin_init(&s, PTHREAD_PROCESS_PRIVATE); });
  for (auto _ : state) {
    pthread_spin_lock(&s);
    benchmark::DoNotOptimize(++bench_shared_counter);
    pthread_spin_unlock(&s);
  }
}

}  // namespace

/* Threaded cases set up their shared object on thread 0; Google Benchmark
 * starts the timing of all threads together after that. */
#define ZSYNC_LOCK_CASE(fn, name)                                            \
  BENCHMARK(fn)->Name("sync/" name)->UseRealTime();                          \
  BENCHMARK(fn)->Name("sync/" name)->Threads(4)->UseRealTime();              \
  BENCHMARK(fn)->Name("sync/" name)->Threads(8)->UseRealTime()

ZSYNC_LOCK_CASE(mutex_zcore, "mutex/zcore");
ZSYNC_LOCK_CASE(mutex_pthread, "mutex/pthread");
ZSYNC_LOCK_CASE(mutex_std, "mutex/std-mutex");
ZSYNC_LOCK_CASE(mutex_glib, "mutex/glib");
ZSYNC_LOCK_CASE(atomic_add_zcore, "atomic_add/zcore");
ZSYNC_LOCK_CASE(atomic_add_std, "atomic_add/std-atomic");
ZSYNC_LOCK_CASE(atomic_add_glib, "atomic_add/glib");
BENCHMARK(condvar_zcore)->Name("sync/condvar_pingpong/zcore")->UseRealTime();
BENCHMARK(condvar_pthread)->Name("sync/condvar_pingpong/pthread")->UseRealTime();
BENCHMARK(condvar_std)->Name("sync/condvar_pingpong/std-condvar")->UseRealTime();
BENCHMARK(condvar_glib)->Name("sync/condvar_pingpong/glib")->UseRealTime();
BENCHMARK(ring_zcore)->Name("sync/condvar_ring16/zcore")->UseRealTime();
BENCHMARK(ring_pthread)->Name("sync/condvar_ring16/pthread")->UseRealTime();
BENCHMARK(ring_broadcast_zcore)->Name("sync/condvar_ring16_broadcast/zcore")->UseRealTime();
BENCHMARK(ring_broadcast_pthread)->Name("sync/condvar_ring16_broadcast/pthread")->UseRealTime();
ZSYNC_LOCK_CASE(rwlock_read_zcore, "rwlock_read/zcore");
ZSYNC_LOCK_CASE(rwlock_read_pthread, "rwlock_read/pthread");
ZSYNC_LOCK_CASE(rwlock_read_std, "rwlock_read/std-shared-mutex");
ZSYNC_LOCK_CASE(rwlock_read_glib, "rwlock_read/glib");
ZSYNC_LOCK_CASE(spinlock_zcore, "spinlock/zcore");
ZSYNC_LOCK_CASE(spinlock_pthread, "spinlock/pthread");
