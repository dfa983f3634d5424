// SPDX-License-Identifier: MIT
// tests/zmutex_test.cpp: the mutex: ownership, nesting, serialisation, and
// the failures each back end can be made to show.
#include <linux/futex.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ztest-backend.h"
#include "ztest-support.h"

namespace {

// Tests compare the whole captured output with these lines, newline included, so a second message
// or a missing one fails as well.
const char kLockLine[] = "** Error: ZMutex::z_mutex_lock: DosRequestMutexSem() failed **\n";
const char kUnlockLine[] = "** Error: ZMutex::z_mutex_unlock: DosReleaseMutexSem() failed **\n";

class ZMutexTest : public ZCoreTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before the mutex is allocated and torn down after it is freed. In
    // the other order its check for blocks not returned would still find this mutex.
    ZCoreTest::SetUp();
    mutex_ = z_mutex_new();
    ASSERT_NE(mutex_, nullptr);
  }
  void TearDown() override {
    z_mutex_free(mutex_);
    ZCoreTest::TearDown();
  }
  /* Runs fn on another thread and waits for it. */
  template <typename Fn>
  static void on_other_thread(Fn fn) {
    // Joining at once keeps locals that fn captured by reference alive for as long as it runs. A
    // separate thread is needed because the owner's own attempts would nest and succeed.
    std::thread(fn).join();
  }
  ZMutex *mutex_ = nullptr;
};

TEST_F(ZMutexTest, NullArgumentsAreRefusedSilently) {
  std::string out = ztest_output_of([] {
    EXPECT_EQ(z_mutex_lock(nullptr), FALSE);
    EXPECT_EQ(z_mutex_trylock(nullptr), FALSE);
    EXPECT_EQ(z_mutex_unlock(nullptr), FALSE);
    z_mutex_free(nullptr);
  });
  EXPECT_EQ(out, "");
}

TEST_F(ZMutexTest, NewMutexIsFreeForAnyThread) {
  // Another thread goes first: had creation left the mutex owned by its creator, this trylock
  // would fail.
  on_other_thread([this] {
    EXPECT_EQ(z_mutex_trylock(mutex_), TRUE);
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
  EXPECT_EQ(z_mutex_trylock(mutex_), TRUE);
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
}

TEST_F(ZMutexTest, TryLockFailsAtOnceWhenHeldByAnotherThread) {
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  std::string out = ztest_output_of([this] {
    on_other_thread([this] {
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(z_mutex_trylock(mutex_), FALSE);
      // The owner is blocked in join meanwhile, so a trylock that waited for the release would
      // hang. The bound catches one that waits for a time and then gives up.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    });
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  // Run after the release, this shows that the refused attempt left nothing behind that would keep
  // the mutex busy.
  on_other_thread([this] {
    EXPECT_EQ(z_mutex_trylock(mutex_), TRUE);
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
}

TEST_F(ZMutexTest, UnlockByNonOwnerFailsAndOwnerKeepsIt) {
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  std::string out = ztest_output_of([this] {
    on_other_thread([this] {
      EXPECT_EQ(z_mutex_unlock(mutex_), FALSE);
      // The mutex must still be held after the refused unlock. A failed trylock prints nothing, so
      // the captured output is the unlock line alone.
      EXPECT_EQ(z_mutex_trylock(mutex_), FALSE);
    });
  });
  EXPECT_EQ(out, kUnlockLine);
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  /* Unlocking a free mutex is a non-owner's unlock too. */
  EXPECT_EQ(ztest_output_of([this] { EXPECT_EQ(z_mutex_unlock(mutex_), FALSE); }), kUnlockLine);
}

TEST_F(ZMutexTest, OwnerRelocksAndMustUnlockAsOften) {
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  ASSERT_EQ(z_mutex_trylock(mutex_), TRUE);
  // Three requests are outstanding, two by lock and one by trylock. These two unlocks take the
  // count from 3 to 1, with other threads refused after each, and only the third unlock below
  // frees the mutex.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
    on_other_thread([this] { EXPECT_EQ(z_mutex_trylock(mutex_), FALSE); });
  }
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  on_other_thread([this] {
    EXPECT_EQ(z_mutex_trylock(mutex_), TRUE);
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
}

TEST_F(ZMutexTest, LockSerialisesManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  long counter = 0; /* plain on purpose: only the mutex protects it */
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        // Every fourth round begins with trylock, shifted by the thread number so the threads do
        // not all do so in the same round: thread 0 at i = 0, 4, 8 and thread 1 at i = 3, 7, 11.
        zboolean ok = (i + t) % 4 == 0 ? z_mutex_trylock(mutex_) : z_mutex_lock(mutex_);
        if (!ok) {
          // A refused trylock is normal under contention, so the round falls back to the blocking
          // lock. A failed ASSERT here returns from the lambda and ends only this thread's rounds.
          ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
        }
        // fetch_add gives the value before the addition. Anything but 0 means another thread is
        // between its lock and unlock.
        if (inside.fetch_add(1) != 0)
          overlap = true;
        counter++;
        // Has to come before the unlock. Otherwise the next owner could enter while inside is
        // still 1 and report an overlap that never happened.
        inside.fetch_sub(1);
        ASSERT_EQ(z_mutex_unlock(mutex_), TRUE);
      }
    });
  // Joining also orders the workers' writes before the plain read of counter below.
  for (auto &thread : threads)
    thread.join();
  EXPECT_FALSE(overlap.load());
  // 8 threads times 5000 rounds gives 40000. An update lost to a race would leave less.
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

#ifdef ZTEST_BACKEND_OS2
/* Interrupts the first waits on a futex, as a signal would. */
std::atomic<int> zz_interrupts_left{0};
// Lets the test wait until the interruptions have really happened, without guessing a delay.
std::atomic<int> zz_interrupts_done{0};
long zz_interrupting_futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
  // The mask strips flag bits such as the private flag, so both kinds of wait match. The operation
  // is tested first so that wakes do not use up the count. Starting from 3, fetch_sub returns 3, 2
  // and 1, which are interrupted, then 0, which passes through.
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAIT && zz_interrupts_left.fetch_sub(1) > 0) {
    zz_interrupts_done++;
    errno = EINTR;
    return -1;
  }
  return ZTestFutexOverride::real()(word, op, val, timeout);
}

TEST_F(ZMutexTest, InterruptedWaitIsRepeatedSilently) {
  zz_interrupts_left = 3;
  zz_interrupts_done = 0;
  // Installed after the counters are set and before the waiter starts, so its first waits are the
  // ones interrupted.
  ZTestFutexOverride futex(zz_interrupting_futex);
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  std::atomic<bool> got{false};
  std::string out;
  std::thread waiter([&] {
    out = ztest_output_of([&] { EXPECT_EQ(z_mutex_lock(mutex_), TRUE); });
    got = true;
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
  // The deadline keeps the test from hanging if the waiter gives up before its third interruption.
  // The count check after the loop then fails instead.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (zz_interrupts_done.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(zz_interrupts_done.load(), 3);
  // The owner has not unlocked yet, so an interrupted wait must neither return nor count as taking
  // the mutex.
  EXPECT_FALSE(got.load());
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  // The unlock has to come first, as the waiter cannot finish without it. After the join, out can
  // be read without a race.
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(out, "");
}

// Fails each wait with EINVAL, which the lock must report, in contrast to EINTR, after which it
// waits again.
long zz_failing_futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAIT) {
    errno = EINVAL;
    return -1;
  }
  return ZTestFutexOverride::real()(word, op, val, timeout);
}

TEST_F(ZMutexTest, FailedWaitIsReportedAndLeavesMutexToOwner) {
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  {
    // The inner scope limits the failing calls to this one lock attempt, so the owner's unlock
    // below runs with the real ones.
    ZTestFutexOverride futex(zz_failing_futex);
    std::string out = ztest_output_of([this] { on_other_thread([this] { EXPECT_EQ(z_mutex_lock(mutex_), FALSE); }); });
    EXPECT_EQ(out, kLockLine);
  }
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
}
#endif

/* A waiter that a signal handler interrupts goes on waiting: the handler
 * runs, and the lock is taken once the owner gives it back. */
std::atomic<int> zz_handled_signals{0};
// Does no more than increment an atomic, since a handler can run at any point in the interrupted
// thread.
void zz_count_signal(int) { zz_handled_signals++; }

TEST_F(ZMutexTest, SignalledWaiterKeepsWaitingSilently) {
  // Starting from zero leaves sa_flags without SA_RESTART, so a blocked system call can come back
  // with EINTR instead of being resumed by the kernel.
  struct sigaction action = {}, saved;
  action.sa_handler = zz_count_signal;
  sigemptyset(&action.sa_mask);
  // Installed before the waiter exists, because the default action of SIGUSR1 ends the process.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  zz_handled_signals = 0;
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  std::atomic<bool> got{false}, started{false};
  std::string out;
  std::thread waiter([&] {
    started = true;
    out = ztest_output_of([&] { EXPECT_EQ(z_mutex_lock(mutex_), TRUE); });
    got = true;
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
  while (!started.load())
    std::this_thread::yield();
  // started only says that the thread is running. The pause gives it time to get from there into
  // the blocking lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i < 3; i++) {
    // Aimed at the waiter's own thread, as a signal sent to the process could be handled by
    // another. The pauses matter because pending signals of the same number merge into one.
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  /* ThreadSanitizer holds signals back until the thread leaves the lock,
   * so the handler's runs are looked at only after the join. */
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (zz_handled_signals.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The signals must not have ended the wait, since the mutex is still held here.
  EXPECT_FALSE(got.load());
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  waiter.join();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (zz_handled_signals.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Restored only after the last wait for the handler, so that a signal delivered late still finds
  // it.
  sigaction(SIGUSR1, &saved, nullptr);
  /* Signals held back are delivered once, however often they were sent. */
  EXPECT_GE(zz_handled_signals.load(), 1);
  EXPECT_TRUE(got.load());
  EXPECT_EQ(out, "");
}

/* The owner may lock again up to the semaphore's limit of nested requests;
 * past it the lock fails with the lock line and the mutex stays held. */
TEST_F(ZMutexTest, NestingStopsAtItsLimit) {
  constexpr int kLimit = 0x10000; /* the first request and 65535 nested */
  for (int i = 0; i < kLimit; i++)
    ASSERT_EQ(z_mutex_lock(mutex_), TRUE) << i;
  // Request number 65537 is the first refused. The two failed attempts must not add to the count:
  // exactly kLimit unlocks follow, and another thread can then take the mutex.
  EXPECT_EQ(ztest_output_of([this] { EXPECT_EQ(z_mutex_lock(mutex_), FALSE); }), kLockLine);
  EXPECT_EQ(ztest_output_of([this] { EXPECT_EQ(z_mutex_trylock(mutex_), FALSE); }), "");
  for (int i = 0; i < kLimit; i++)
    ASSERT_EQ(z_mutex_unlock(mutex_), TRUE) << i;
  on_other_thread([this] {
    EXPECT_EQ(z_mutex_trylock(mutex_), TRUE);
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
}

TEST_F(ZMutexTest, FreeOfHeldMutexReportsAndStillReleases) {
  // Uses a mutex of its own, because the fixture frees mutex_ again in TearDown.
  ZMutex *held = z_mutex_new();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(z_mutex_lock(held), TRUE);
  // Read after the allocation, so held is included. A drop of one shows that its memory went back
  // although closing failed.
  long before = ZTestAllocator::live_blocks.load();
  std::string out = ztest_output_of([held] { z_mutex_free(held); });
  EXPECT_EQ(out, "** Error: ZMutex::z_mutex_free: DosCloseMutexSem() failed **\n");
  EXPECT_EQ(ZTestAllocator::live_blocks.load(), before - 1);
}

TEST_F(ZMutexTest, NewReportsAllocatorFailure) {
  // Set after SetUp has made the fixture's mutex, so the refused allocation falls to the
  // z_mutex_new call below.
  ZTestAllocator::fail_nth(1);
  ZMutex *m = nullptr;
  std::string out = ztest_output_of([&m] { m = z_mutex_new(); });
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(out, "** Error: ZMutex::z_mutex_new: failed to allocate memory **\n");
}

TEST_F(ZMutexTest, NewReportsPlatformRefusalAndFreesObject) {
  ZMutex *m = nullptr;
  std::string out;
  {
    // The refusal lasts only for this scope. The message checked below differs from the one for
    // failed memory, so the two causes can be told apart.
    ZTestSyncCreationRefused refused;
    out = ztest_output_of([&m] { m = z_mutex_new(); });
  }
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(out, "** Error: ZMutex::z_mutex_new: DosCreateMutexSem() failed **\n");
  /* The fixture checks that the object went back to the allocator. */
}

}  // namespace
