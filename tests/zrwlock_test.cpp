// SPDX-License-Identifier: MIT
// tests/zrwlock_test.cpp: the read-write lock: its count words, its policy
// and its failures.

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zcore/zatomic.h>

#include "zmain-private.h"
#include "zrwlock-private.h"
#include "ztest-backend.h"
#include "ztest-support.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Pred>
bool eventually(Pred pred) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class ZRWLockTest : public ZCoreTest {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    lock_ = z_rwlock_new();
    ASSERT_NE(lock_, nullptr);
  }
  void TearDown() override {
    for (auto &t : threads_)
      t.join();
    if (lock_ != nullptr)
      z_rwlock_free(lock_);
    ZCoreTest::TearDown();
  }
  /* The count words, read atomically as the lock itself reads them
   * (readers change them without the mutex). */
  zuint32 active() { return read_word(&ZRWLock::active_threads); }
  zuint32 waiting() { return read_word(&ZRWLock::waiting_threads); }
  zuint32 read_word(zuint32 ZRWLock::*word) {
    return static_cast<zuint32>(z_atomic_int_get(reinterpret_cast<const zint32 *>(&(lock_->*word))));
  }

  /* A thread that takes the lock in one role, records that it got in,
   * stays until told to go, and unlocks. */
  struct Holder {
    std::atomic<bool> in{false};
    std::atomic<bool> go{false};
  };
  void start(Holder &h, bool writer) {
    threads_.emplace_back([this, &h, writer] {
      ASSERT_EQ(writer ? z_rwlock_writer_lock(lock_) : z_rwlock_reader_lock(lock_), TRUE);
      h.in = true;
      eventually([&] { return h.go.load(); });
      ASSERT_EQ(writer ? z_rwlock_writer_unlock(lock_) : z_rwlock_reader_unlock(lock_), TRUE);
    });
  }

  /* Holders live in the test body, so their threads end there too. */
  void join_all() {
    for (auto &t : threads_)
      t.join();
    threads_.clear();
  }

  ZRWLock *lock_ = nullptr;
  std::vector<std::thread> threads_;
};

TEST_F(ZRWLockTest, NullLockIsRefused) {
  std::string out = ztest_output_of([] {
    EXPECT_EQ(z_rwlock_reader_lock(nullptr), FALSE);
    EXPECT_EQ(z_rwlock_reader_trylock(nullptr), FALSE);
    EXPECT_EQ(z_rwlock_reader_unlock(nullptr), FALSE);
    EXPECT_EQ(z_rwlock_writer_lock(nullptr), FALSE);
    EXPECT_EQ(z_rwlock_writer_trylock(nullptr), FALSE);
    EXPECT_EQ(z_rwlock_writer_unlock(nullptr), FALSE);
    z_rwlock_free(nullptr);
  });
  EXPECT_EQ(out, "");
}

TEST_F(ZRWLockTest, TryLocksFollowTheHolders) {
  EXPECT_EQ(active(), 0u);
  EXPECT_EQ(waiting(), 0u);
  std::string out = ztest_output_of([this] {
    ASSERT_EQ(z_rwlock_reader_trylock(lock_), TRUE);
    ASSERT_EQ(z_rwlock_reader_lock(lock_), TRUE);
    EXPECT_EQ(z_rwlock_writer_trylock(lock_), FALSE);
    EXPECT_EQ(z_rwlock_reader_trylock(lock_), TRUE);
    EXPECT_EQ(active(), 3u);
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(z_rwlock_reader_unlock(lock_), TRUE);
    /* No reader holds it now: nothing changes. */
    EXPECT_EQ(z_rwlock_reader_unlock(lock_), TRUE);
    EXPECT_EQ(active(), 0u);
    ASSERT_EQ(z_rwlock_writer_trylock(lock_), TRUE);
    EXPECT_EQ(active(), 0x8000u);
    EXPECT_EQ(z_rwlock_reader_trylock(lock_), FALSE);
    EXPECT_EQ(z_rwlock_writer_trylock(lock_), FALSE);
    EXPECT_EQ(z_rwlock_writer_unlock(lock_), TRUE);
    EXPECT_EQ(active(), 0u);
  });
  EXPECT_EQ(out, "");
}

TEST_F(ZRWLockTest, CountWordsKeepTheirLayout) {
  Holder readers[3], writers[2];
  for (Holder &r : readers)
    start(r, false);
  ASSERT_TRUE(eventually([&] { return active() == 3; }));
  for (Holder &w : writers)
    start(w, true);
  ASSERT_TRUE(eventually([&] { return waiting() == 0x00010000u; }));
  EXPECT_EQ(active(), 0x00000003u);
  for (Holder &r : readers)
    r.go = true;
  /* The writers take their turns; let both go. */
  for (Holder &w : writers)
    w.go = true;
  join_all();

  Holder writer, waiters[4];
  start(writer, true);
  ASSERT_TRUE(eventually([&] { return writer.in.load(); }));
  for (Holder &r : waiters)
    start(r, false);
  ASSERT_TRUE(eventually([&] { return waiting() == 0x00000004u; }));
  EXPECT_EQ(active(), 0x00008000u);
  writer.go = true;
  ASSERT_TRUE(eventually([&] { return active() == 4; }));
  for (Holder &r : waiters)
    r.go = true;
  join_all();
}

TEST_F(ZRWLockTest, ReadersOvertakeAWaitingWriter) {
  Holder reader, writer, late_reader;
  start(reader, false);
  ASSERT_TRUE(eventually([&] { return reader.in.load(); }));
  start(writer, true);
  ASSERT_TRUE(eventually([&] { return waiting() == 0x8000u; }));
  start(late_reader, false);
  ASSERT_TRUE(eventually([&] { return late_reader.in.load(); }));
  EXPECT_FALSE(writer.in.load());
  /* The writer waits for both readers: the first to leave does not wake
   * it, the last does. */
  reader.go = true;
  ASSERT_TRUE(eventually([&] { return active() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(writer.in.load());
  late_reader.go = true;
  ASSERT_TRUE(eventually([&] { return writer.in.load(); }));
  writer.go = true;
  join_all();
}

TEST_F(ZRWLockTest, LeavingWriterPrefersAWaitingWriter) {
  Holder first, second, readers[3];
  start(first, true);
  ASSERT_TRUE(eventually([&] { return first.in.load(); }));
  for (Holder &r : readers)
    start(r, false);
  ASSERT_TRUE(eventually([&] { return waiting() == 3; }));
  start(second, true);
  ASSERT_TRUE(eventually([&] { return waiting() == 0x8003u; }));
  first.go = true;
  ASSERT_TRUE(eventually([&] { return second.in.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (Holder &r : readers)
    EXPECT_FALSE(r.in.load());
  EXPECT_EQ(waiting(), 3u);
  /* No writer waits any more: the readers enter together. */
  second.go = true;
  ASSERT_TRUE(eventually([&] { return active() == 3; }));
  /* Each reader marks itself in just after its lock call returns. */
  for (Holder &r : readers) {
    EXPECT_TRUE(eventually([&] { return r.in.load(); }));
    r.go = true;
  }
  join_all();
}

TEST_F(ZRWLockTest, FreeWarnsAboutHoldersAndWaiters) {
  ASSERT_EQ(z_rwlock_reader_lock(lock_), TRUE);
  lock_->waiting_threads = 0x8000u; /* as if a writer slept on it */
  std::string out = ztest_output_of([this] { z_rwlock_free(lock_); });
  lock_ = nullptr;
  EXPECT_EQ(out,
            "** Warning: ZRWLock::z_rwlock_free: destroying while active threads are present **\n"
            "** Warning: ZRWLock::z_rwlock_free: destroying while waiting threads are present **\n");
  /* The fixture checks that everything was released. */
}

TEST_F(ZRWLockTest, CountsAtTheirLimitAreRefused) {
  const struct {
    const char *name;
    zuint32 active, waiting;
    zboolean (*op)(ZRWLock *);
    const char *line;
  } cases[] = {
      {"readers full, trylock", 0x7FFFu, 0, z_rwlock_reader_trylock,
       "** Error: ZRWLock::z_rwlock_reader_trylock: too many readers **\n"},
      {"readers full, lock", 0x7FFFu, 0, z_rwlock_reader_lock,
       "** Error: ZRWLock::z_rwlock_reader_lock: too many readers **\n"},
      {"waiting readers full", 0x8000u, 0x7FFFu, z_rwlock_reader_lock,
       "** Error: ZRWLock::z_rwlock_reader_lock: too many waiting readers **\n"},
      {"waiting writers full", 1, 0x3FFF8000u, z_rwlock_writer_lock,
       "** Error: ZRWLock::z_rwlock_writer_lock: too many waiting writers **\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    lock_->active_threads = c.active;
    lock_->waiting_threads = c.waiting;
    zboolean result = TRUE;
    EXPECT_EQ(ztest_output_of([&] { result = c.op(lock_); }), c.line);
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(active(), c.active);
    EXPECT_EQ(waiting(), c.waiting);
  }
  lock_->active_threads = 0;
  lock_->waiting_threads = 0;
}

TEST_F(ZRWLockTest, CreationFailuresReleaseWhatWasMade) {
  const struct {
    long nth;
    const char *out;
  } cases[] = {
      {1, "** Error: ZRWLock::z_rwlock_new: failed to allocate memory **\n"},
      {2,
       "** Error: ZMutex::z_mutex_new: failed to allocate memory **\n"
       "** Error: ZRWLock::z_rwlock_new: failed to allocate mutex **\n"},
#ifdef ZTEST_BACKEND_OS2
      /* Each condition variable makes its record and its first waiter. */
      {3,
       "** Error: ZCondVariable::z_cond_variable_new: failed to allocate memory **\n"
       "** Error: ZRWLock::z_rwlock_new: failed to allocate condition variable for read **\n"},
      {4,
       "** Error: ZCondVariable::z_cond_variable_new: failed to allocate memory **\n"
       "** Error: ZRWLock::z_rwlock_new: failed to allocate condition variable for read **\n"},
      {5,
       "** Error: ZCondVariable::z_cond_variable_new: failed to allocate memory **\n"
       "** Error: ZRWLock::z_rwlock_new: failed to allocate condition variable for write **\n"},
      {6,
       "** Error: ZCondVariable::z_cond_variable_new: failed to allocate memory **\n"
       "** Error: ZRWLock::z_rwlock_new: failed to allocate condition variable for write **\n"},
#else
      /* Each condition variable is one block. */
      {3,
       "** Error: ZCondVariable::z_cond_variable_new: failed to allocate memory **\n"
       "** Error: ZRWLock::z_rwlock_new: failed to allocate condition variable for read **\n"},
      {4,
       "** Error: ZCondVariable::z_cond_variable_new: failed to allocate memory **\n"
       "** Error: ZRWLock::z_rwlock_new: failed to allocate condition variable for write **\n"},
#endif
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.nth);
    long before = ZTestAllocator::live_blocks.load();
    ZRWLock *made = nullptr;
    ZTestAllocator::fail_nth(c.nth);
    EXPECT_EQ(ztest_output_of([&] { made = z_rwlock_new(); }), c.out);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(ZTestAllocator::live_blocks.load(), before);
  }
}

TEST_F(ZRWLockTest, FailedWaitLeavesTheWaitingCount) {
  ASSERT_EQ(z_rwlock_writer_lock(lock_), TRUE);
  std::string out;
  {
    ZTestSleepFails sleep_fails;
    out = ztest_output_of([this] {
      std::thread([this] {
        EXPECT_EQ(z_rwlock_reader_lock(lock_), FALSE);
        EXPECT_EQ(z_rwlock_writer_lock(lock_), FALSE);
      }).join();
    });
  }
  EXPECT_EQ(out,
            "** Error: ZRWLock::z_rwlock_reader_lock: z_cond_variable_wait() failed **\n"
            "** Error: ZRWLock::z_rwlock_writer_lock: z_cond_variable_wait() failed **\n");
  EXPECT_EQ(active(), 0x8000u);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(z_rwlock_writer_unlock(lock_), TRUE);
}

/* Readers and writers mixed: a writer is always alone, readers never meet
 * a writer, and every writer's change survives. */
TEST_F(ZRWLockTest, ManyReadersAndWritersKeepExclusion) {
  constexpr int kReaders = 6, kWriters = 3, kRounds = 800;
  std::atomic<int> readers_in{0}, writers_in{0};
  std::atomic<bool> broken{false};
  long value = 0;
  std::vector<std::thread> workers;
  for (int r = 0; r < kReaders; r++)
    workers.emplace_back([&, r] {
      for (int i = 0; i < kRounds; i++) {
        bool got = (i + r) % 3 == 0 ? z_rwlock_reader_trylock(lock_) : z_rwlock_reader_lock(lock_);
        if (!got)
          continue;
        readers_in++;
        if (writers_in.load() != 0)
          broken = true;
        volatile long seen = value;
        (void)seen;
        readers_in--;
        z_rwlock_reader_unlock(lock_);
      }
    });
  for (int w = 0; w < kWriters; w++)
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        ASSERT_EQ(z_rwlock_writer_lock(lock_), TRUE);
        if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0)
          broken = true;
        value++;
        writers_in--;
        ASSERT_EQ(z_rwlock_writer_unlock(lock_), TRUE);
      }
    });
  for (auto &t : workers)
    t.join();
  EXPECT_FALSE(broken.load());
  EXPECT_EQ(value, long{kWriters} * kRounds);
  EXPECT_EQ(active(), 0u);
  EXPECT_EQ(waiting(), 0u);
}

/* One thread takes the lock and leaves it after a short, varying delay;
 * the other asks for it meanwhile and must be let in once it is left.
 * Nothing else happens between the rounds, so a wake-up lost in the
 * hand-over leaves the second thread asleep for good: a watchdog notices
 * that no round completes, records the stall and wakes the sleepers, so
 * that the test ends either way. The delays sweep the waiter's whole path
 * from asking to sleeping. */
TEST_F(ZRWLockTest, HandOverWakesTheWaiter) {
  const struct {
    const char *name;
    bool holder_writes, waiter_writes;
  } cases[] = {
      {"reader leaves, writer waits", false, true},
      {"writer leaves, reader waits", true, false},
      {"writer leaves, writer waits", true, true},
  };
  constexpr int kRounds = 10000;
  static volatile int spin_sink;
  auto take = [this](bool write) { return write ? z_rwlock_writer_lock(lock_) : z_rwlock_reader_lock(lock_); };
  auto leave = [this](bool write) { return write ? z_rwlock_writer_unlock(lock_) : z_rwlock_reader_unlock(lock_); };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> held{-1}, done{-1};
    std::atomic<bool> stop{false};
    std::thread holder([&] {
      for (int i = 0; i < kRounds && !stop; i++) {
        ASSERT_EQ(take(c.holder_writes), TRUE);
        held = i;
        for (int k = 0; k < (i * 37) % 512; k++)
          spin_sink = k;
        ASSERT_EQ(leave(c.holder_writes), TRUE);
        while (done.load() < i && !stop)
          std::this_thread::yield();
      }
    });
    std::thread waiter([&] {
      for (int i = 0; i < kRounds && !stop; i++) {
        while (held.load() < i && !stop)
          std::this_thread::yield();
        ASSERT_EQ(take(c.waiter_writes), TRUE);
        ASSERT_EQ(leave(c.waiter_writes), TRUE);
        done = i;
      }
      done = kRounds;
    });
    bool stalled = false;
    int last = -2;
    auto last_change = Clock::now();
    while (done.load() != kRounds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (done.load() != last) {
        last = done.load();
        last_change = Clock::now();
      } else if (Clock::now() - last_change > std::chrono::seconds(3)) {
        stalled = true;
        stop = true;
        z_mutex_lock(lock_->mutex);
        z_cond_variable_broadcast(lock_->write_cv);
        z_cond_variable_broadcast(lock_->read_cv);
        z_mutex_unlock(lock_->mutex);
      }
    }
    holder.join();
    waiter.join();
    EXPECT_FALSE(stalled) << "the waiter slept through its wake-up";
    EXPECT_EQ(active(), 0u);
    EXPECT_EQ(waiting(), 0u);
  }
}

/* Readers enter and leave without the mutex, writers count themselves as
 * waiting under it: a mix of both in tight loops, where a wake-up lost in
 * that hand-over leaves a thread asleep with nobody left to wake it, and a
 * reader let in beside a writer (or a second writer) sees a half-made
 * change. A watchdog notices when no operation completes for a while,
 * records the stall and wakes every sleeper, so that the test ends either
 * way. */
TEST_F(ZRWLockTest, MixedUseLosesNoWakeUpAndKeepsExclusion) {
  const struct {
    const char *name;
    int readers, writers, rounds;
    bool try_locks; /* every other attempt is a trylock */
  } cases[] = {
      {"one reader against one writer", 1, 1, 4000, false},
      {"many readers, few writers", 6, 2, 1500, false},
      {"writers outnumber readers", 2, 4, 1500, false},
      {"try locks mixed in", 4, 2, 1500, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> readers_in{0}, writers_in{0}, finished{0};
    std::atomic<long> progress{0};
    std::atomic<bool> broken{false};
    /* Written by writers only, always both together. */
    long first = 0, second = 0;
    std::vector<std::thread> workers;
    for (int r = 0; r < c.readers; r++)
      workers.emplace_back([&, r] {
        for (int i = 0; i < c.rounds; i++) {
          bool try_it = c.try_locks && (i + r) % 2 == 0;
          if (!(try_it ? z_rwlock_reader_trylock(lock_) : z_rwlock_reader_lock(lock_)))
            continue;
          readers_in++;
          if (writers_in.load() != 0 || first != second)
            broken = true;
          readers_in--;
          EXPECT_EQ(z_rwlock_reader_unlock(lock_), TRUE);
          progress++;
        }
        finished++;
      });
    for (int w = 0; w < c.writers; w++)
      workers.emplace_back([&, w] {
        long mine = 0;
        for (int i = 0; i < c.rounds; i++) {
          bool try_it = c.try_locks && (i + w) % 2 == 0;
          if (!(try_it ? z_rwlock_writer_trylock(lock_) : z_rwlock_writer_lock(lock_)))
            continue;
          if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0)
            broken = true;
          first++;
          std::atomic_signal_fence(std::memory_order_seq_cst);
          second++;
          writers_in--;
          mine++;
          EXPECT_EQ(z_rwlock_writer_unlock(lock_), TRUE);
          progress++;
        }
        if (!c.try_locks)
          EXPECT_EQ(mine, c.rounds);
        finished++;
      });
    const int total = c.readers + c.writers;
    bool stalled = false;
    long last = -1;
    auto last_change = Clock::now();
    while (finished.load() != total) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      long now = progress.load();
      if (now != last) {
        last = now;
        last_change = Clock::now();
      } else if (Clock::now() - last_change > std::chrono::seconds(3)) {
        stalled = true;
        z_mutex_lock(lock_->mutex);
        z_cond_variable_broadcast(lock_->write_cv);
        z_cond_variable_broadcast(lock_->read_cv);
        z_mutex_unlock(lock_->mutex);
      }
    }
    for (auto &t : workers)
      t.join();
    EXPECT_FALSE(stalled) << "a thread slept through the wake-up meant for it";
    EXPECT_FALSE(broken.load());
    EXPECT_EQ(first, second);
    EXPECT_EQ(active(), 0u);
    EXPECT_EQ(waiting(), 0u);
  }
}

/* The synchronisation families' steps sit at their place in the lifecycle:
 * atomic operations before condition variables before read-write locks,
 * and the reverse at shutdown. */
std::string zz_trace;
void zz_record_step(const char *step, int is_init) noexcept {
  for (const char *mine : {"atomic", "condvar", "rwlock"})
    if (strcmp(step, mine) == 0)
      zz_trace += std::string(is_init ? "+" : "-") + step + " ";
}

TEST(ZRWLockLifecycle, StepsRunInOrder) {
  zz_trace.clear();
  z_core_trace_internal = zz_record_step;
  z_core_init();
  z_core_shutdown();
  z_core_trace_internal = nullptr;
  EXPECT_EQ(zz_trace, "+atomic +condvar +rwlock -rwlock -condvar -atomic ");
}

TEST(ZRWLockLifecycle, RepeatedInitAndShutdownLeaveNothing) {
  ZTestAllocator::reset();
  for (int cycle = 0; cycle < 20; cycle++) {
    z_core_init_full(ZTestAllocator::table());
    ZRWLock *lock = z_rwlock_new();
    ASSERT_NE(lock, nullptr);
    std::thread reader([lock] {
      for (int i = 0; i < 200; i++) {
        z_rwlock_reader_lock(lock);
        z_rwlock_reader_unlock(lock);
      }
    });
    for (int i = 0; i < 200; i++) {
      z_rwlock_writer_lock(lock);
      z_rwlock_writer_unlock(lock);
    }
    reader.join();
    z_rwlock_free(lock);
    z_core_shutdown();
    EXPECT_EQ(ZTestAllocator::live_blocks.load(), 0);
  }
}

}  // namespace
