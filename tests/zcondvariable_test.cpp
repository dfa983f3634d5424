// SPDX-License-Identifier: MIT
// tests/zcondvariable_test.cpp: the condition variable: who is woken, the
// window before sleep, failures of the back end, and that neither broadcasts
// nor sleeping waiters spin.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zcondvariable-private.h"
#ifdef ZTEST_BACKEND_OS2
#include "os2/zcondvariable-os2.h"
#endif
#include "ztest-backend.h"
#include "ztest-support.h"

namespace {

using Clock = std::chrono::steady_clock;

/* Waits (bounded) until pred holds; returns whether it does. */
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class ZCondVariableTest : public ZCoreTest {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    cond_ = z_cond_variable_new();
    mutex_ = z_mutex_new();
    ASSERT_NE(cond_, nullptr);
    ASSERT_NE(mutex_, nullptr);
  }
  void TearDown() override {
    for (auto &t : threads_)
      t.join();
    z_cond_variable_free(cond_);
    z_mutex_free(mutex_);
    ZCoreTest::TearDown();
  }
  zint32 waiters() { return z_cond_variable_waiting_internal(cond_); }

  /* Starts n threads that each wait once for `go` under the mutex, the
   * usual predicate loop, and count themselves in `woken` when they return
   * holding the mutex. */
  void start_waiters(int n) {
    for (int i = 0; i < n; i++)
      threads_.emplace_back([this] {
        ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
        while (tickets_ == 0)
          EXPECT_EQ(z_cond_variable_wait(cond_, mutex_), TRUE);
        tickets_--;
        woken_++;
        EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
      });
    ASSERT_TRUE(eventually([&] { return waiters() == n; }));
  }
  /* Hands out n tickets under the mutex. */
  void give_tickets(int n) {
    ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
    tickets_ += n;
    ASSERT_EQ(z_mutex_unlock(mutex_), TRUE);
  }

  ZCondVariable *cond_ = nullptr;
  ZMutex *mutex_ = nullptr;
  std::vector<std::thread> threads_;
  int tickets_ = 0; /* under mutex_ */
  std::atomic<int> woken_{0};
};

TEST_F(ZCondVariableTest, NullArgumentsAreRefused) {
  std::string out = ztest_output_of([this] {
    EXPECT_EQ(z_cond_variable_wait(nullptr, mutex_), FALSE);
    EXPECT_EQ(z_cond_variable_wait(cond_, nullptr), FALSE);
    EXPECT_EQ(z_cond_variable_signal(nullptr), FALSE);
    EXPECT_EQ(z_cond_variable_broadcast(nullptr), FALSE);
    z_cond_variable_free(nullptr);
  });
  EXPECT_EQ(out, "");
  /* The mutex was not touched by the refused wait. */
  EXPECT_EQ(z_mutex_trylock(mutex_), TRUE);
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
}

TEST_F(ZCondVariableTest, SignalWithoutWaitersIsDropped) {
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  EXPECT_EQ(z_cond_variable_broadcast(cond_), TRUE);
  start_waiters(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken_.load(), 0);
  give_tickets(1);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return woken_.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return waiters() == 0; }));
}

TEST_F(ZCondVariableTest, WaiterReturnsHoldingTheMutex) {
  std::atomic<zboolean> held_after{FALSE};
  threads_.emplace_back([this, &held_after] {
    ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
    EXPECT_EQ(z_cond_variable_wait(cond_, mutex_), TRUE);
    /* Another thread's trylock fails while this one holds it again. */
    zboolean other = TRUE;
    std::thread([&] { other = z_mutex_trylock(mutex_); }).join();
    held_after = other == FALSE;
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
  ASSERT_TRUE(eventually([&] { return waiters() == 1; }));
  /* The waiter released the mutex while it sleeps. */
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_EQ(z_mutex_unlock(mutex_), TRUE);
  threads_.back().join();
  threads_.pop_back();
  EXPECT_EQ(held_after.load(), TRUE);
  EXPECT_EQ(waiters(), 0);
}

TEST_F(ZCondVariableTest, SignalReleasesOneOfManyAndBroadcastTheRest) {
  constexpr int kWaiters = 5;
  start_waiters(kWaiters);
  give_tickets(kWaiters); /* each woken waiter may go, so a wake shows up */
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return woken_.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken_.load(), 1);
  EXPECT_EQ(waiters(), kWaiters - 1);
  EXPECT_EQ(z_cond_variable_broadcast(cond_), TRUE);
  /* Every waiter present was released by the broadcast itself. */
  EXPECT_EQ(waiters(), 0);
  ASSERT_TRUE(eventually([&] { return woken_.load() == kWaiters; }));
}

TEST_F(ZCondVariableTest, BroadcastFromUnderTheMutexReleasesAll) {
  constexpr int kWaiters = 6;
  start_waiters(kWaiters);
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  tickets_ = kWaiters;
  EXPECT_EQ(z_cond_variable_broadcast(cond_), TRUE);
  EXPECT_EQ(waiters(), 0);
  ASSERT_EQ(z_mutex_unlock(mutex_), TRUE);
  ASSERT_TRUE(eventually([&] { return woken_.load() == kWaiters; }));
}

/* Each signal given while waiters remain releases its own waiter: two quick
 * signals to two sleepers wake both. */
TEST_F(ZCondVariableTest, TwoSignalsReleaseTwoSleepers) {
  start_waiters(2);
  give_tickets(2);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  EXPECT_TRUE(eventually([&] { return woken_.load() == 2; }, std::chrono::milliseconds(3000)));
  EXPECT_EQ(waiters(), 0);
}

#ifdef ZTEST_BACKEND_OS2
/* Holds the waiter between releasing the mutex and going to sleep: its
 * release wakes the signaller (asleep on the mutex), and the override keeps
 * it there until the signal has been given. */
std::atomic<pid_t> zz_window_thread{0};
std::atomic<bool> zz_window_held{false};
std::atomic<bool> zz_window_signalled{false};
std::atomic<bool> zz_signaller_asleep{false};
long zz_window_futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
  pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAIT && self != zz_window_thread.load())
    zz_signaller_asleep = true;
  long r = ZTestFutexOverride::real()(word, op, val, timeout);
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAKE && self == zz_window_thread.load() && !zz_window_held.exchange(true)) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!zz_window_signalled.load() && Clock::now() < deadline)
      std::this_thread::yield();
  }
  return r;
}

TEST_F(ZCondVariableTest, SignalInTheWindowBeforeSleepIsNotLost) {
  zz_window_held = false;
  zz_window_signalled = false;
  zz_signaller_asleep = false;
  ZTestFutexOverride futex(zz_window_futex);
  std::atomic<zboolean> result{FALSE};
  std::atomic<bool> waiter_locked{false};
  std::thread waiter([&] {
    zz_window_thread = static_cast<pid_t>(syscall(SYS_gettid));
    ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
    waiter_locked = true;
    /* Wait until the signaller sleeps on the mutex, so that the release
     * inside the wait has somebody to wake. */
    eventually([&] { return zz_signaller_asleep.load(); });
    result = z_cond_variable_wait(cond_, mutex_);
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
  ASSERT_TRUE(eventually([&] { return waiter_locked.load(); }));
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  EXPECT_EQ(waiters(), 1);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  zz_window_signalled = true;
  ASSERT_EQ(z_mutex_unlock(mutex_), TRUE);
  waiter.join();
  EXPECT_TRUE(zz_window_held.load()) << "the waiter was not held in the window";
  EXPECT_EQ(result.load(), TRUE);
}

/* The first futex waits of the waiter are interrupted or fail. */
std::atomic<int> zz_wait_errno{0};
std::atomic<int> zz_wait_failures{0};
long zz_failing_wait_futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAIT && zz_wait_failures.fetch_sub(1) > 0) {
    errno = zz_wait_errno.load();
    return -1;
  }
  return ZTestFutexOverride::real()(word, op, val, timeout);
}

TEST_F(ZCondVariableTest, InterruptedSleepWaitsAfresh) {
  zz_wait_errno = EINTR;
  zz_wait_failures = 2;
  ZTestFutexOverride futex(zz_failing_wait_futex);
  start_waiters(1);
  ASSERT_TRUE(eventually([&] { return zz_wait_failures.load() < 0; }));
  EXPECT_EQ(woken_.load(), 0);
  give_tickets(1);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return woken_.load() == 1; }));
}

#else
/* Holds the waiter just before it goes to sleep, after it released the
 * mutex: a signaller that takes the mutex meanwhile and signals must still
 * wake it. */
std::atomic<bool> zz_window_entered{false};
int zz_window_wait(pthread_cond_t *cond, pthread_mutex_t *mutex) {
  if (!zz_window_entered.exchange(true))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ZTestPosixCallsOverride::real().pthread_cond_wait(cond, mutex);
}

TEST_F(ZCondVariableTest, SignalInTheWindowBeforeSleepIsNotLost) {
  zz_window_entered = false;
  ZTestPosixCallsOverride calls;
  z_posix_calls.pthread_cond_wait = zz_window_wait;
  std::atomic<zboolean> result{FALSE};
  std::thread waiter([&] {
    ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
    result = z_cond_variable_wait(cond_, mutex_);
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
  ASSERT_TRUE(eventually([&] { return zz_window_entered.load(); }));
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE); /* released by the waiter already */
  EXPECT_EQ(waiters(), 1);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_EQ(z_mutex_unlock(mutex_), TRUE);
  waiter.join();
  EXPECT_EQ(result.load(), TRUE);
  EXPECT_EQ(waiters(), 0);
}
#endif

TEST_F(ZCondVariableTest, FailedSleepReturnsFalseHoldingTheMutex) {
  ZTestSleepFails sleep_fails;
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  EXPECT_EQ(z_cond_variable_wait(cond_, mutex_), FALSE);
  EXPECT_EQ(waiters(), 0);
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE); /* held again, by this thread */
}

TEST_F(ZCondVariableTest, CreationFailuresAreReported) {
  ZCondVariable *c = nullptr;
#ifdef ZTEST_BACKEND_OS2
  const long kAllocations[] = {1, 2}; /* the object and its first sleeping place */
#else
  const long kAllocations[] = {1};
#endif
  for (long nth : kAllocations) {
    SCOPED_TRACE(nth);
    ZTestAllocator::fail_nth(nth);
    EXPECT_EQ(ztest_output_of([&] { c = z_cond_variable_new(); }),
              "** Error: ZCondVariable::z_cond_variable_new: failed to allocate memory **\n");
    EXPECT_EQ(c, nullptr);
    ZTestAllocator::fail_nth(0);
  }
  {
    ZTestSyncCreationRefused refused;
    EXPECT_EQ(ztest_output_of([&] { c = z_cond_variable_new(); }),
              "** Error: ZCondVariable::z_cond_variable_new: failed to initialize **\n");
  }
  EXPECT_EQ(c, nullptr);
}

#ifdef ZTEST_BACKEND_OS2
TEST_F(ZCondVariableTest, FreeWarnsWhenTheSemaphoreCannotBeClosed) {
  ZCondVariable *c = z_cond_variable_new();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->spare, nullptr);
  ASSERT_EQ(DosCloseEventSem(c->spare->sema), NO_ERROR);
  EXPECT_EQ(ztest_output_of([&] { z_cond_variable_free(c); }),
            "** Warning: ZCondVariable::z_cond_variable_free: DosCloseEventSem() failed **\n");
  /* The fixture checks that the object was released all the same. */
}
#endif

#ifndef ZTEST_BACKEND_OS2
/* The sleep gives the mutex back whole, nested locks included, and the
 * waiter holds it as deeply again when it returns. */
TEST_F(ZCondVariableTest, WaitGivesBackEveryNestedLockAndTakesThemAgain) {
  std::atomic<int> phase{0};
  threads_.emplace_back([&] {
    ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
    ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
    while (tickets_ == 0)
      EXPECT_EQ(z_cond_variable_wait(cond_, mutex_), TRUE);
    phase = 1;
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
    std::thread([&] { EXPECT_EQ(z_mutex_trylock(mutex_), FALSE); }).join();
    EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
  });
  ASSERT_TRUE(eventually([&] { return waiters() == 1; }));
  give_tickets(1); /* would hang if the sleeper kept a level */
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return phase.load() == 1; }));
}

/* A caller that does not hold the mutex cannot have it released: the wait
 * fails at once with the mutex's unlock line and changes nothing. */
TEST_F(ZCondVariableTest, WaitWithoutHoldingTheMutexFails) {
  zboolean result = TRUE;
  EXPECT_EQ(ztest_output_of([&] { result = z_cond_variable_wait(cond_, mutex_); }),
            "** Error: ZMutex::z_mutex_unlock: DosReleaseMutexSem() failed **\n");
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(waiters(), 0);
  EXPECT_EQ(z_mutex_trylock(mutex_), TRUE);
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE);
}
#endif

/* A bounded queue of tokens between producers and consumers, each side
 * waiting on its own condition: every token arrives once. */
TEST_F(ZCondVariableTest, ProducersAndConsumersHandOverEveryToken) {
  constexpr int kPairs = 4;
  constexpr int kTokens = 2000;
  constexpr int kCapacity = 3;
  ZCondVariable *not_full = z_cond_variable_new();
  ASSERT_NE(not_full, nullptr);
  int queued = 0;
  long produced = 0, consumed = 0;
  std::vector<std::thread> workers;
  for (int p = 0; p < kPairs; p++) {
    workers.emplace_back([&] {
      for (int i = 0; i < kTokens; i++) {
        z_mutex_lock(mutex_);
        while (queued == kCapacity)
          z_cond_variable_wait(not_full, mutex_);
        queued++;
        produced++;
        z_cond_variable_signal(cond_);
        z_mutex_unlock(mutex_);
      }
    });
    workers.emplace_back([&] {
      for (int i = 0; i < kTokens; i++) {
        z_mutex_lock(mutex_);
        while (queued == 0)
          z_cond_variable_wait(cond_, mutex_);
        queued--;
        consumed++;
        z_cond_variable_signal(not_full);
        z_mutex_unlock(mutex_);
      }
    });
  }
  for (auto &w : workers)
    w.join();
  EXPECT_EQ(produced, long{kPairs} * kTokens);
  EXPECT_EQ(consumed, long{kPairs} * kTokens);
  EXPECT_EQ(queued, 0);
  z_cond_variable_free(not_full);
}

}  // namespace

namespace {

/* Two threads hand a turn back and forth, each signalling and then waiting
 * at once: a signaller that waits straight away must not take its own
 * signal from the thread it was meant for. */
TEST_F(ZCondVariableTest, SignallerWaitingAtOnceDoesNotStealItsSignal) {
  constexpr int kRounds = 3000;
  int turn = 0; /* under mutex_: 0 this thread's, 1 the partner's */
  std::thread partner([&] {
    z_mutex_lock(mutex_);
    for (int i = 0; i < kRounds; i++) {
      while (turn != 1)
        z_cond_variable_wait(cond_, mutex_);
      turn = 0;
      z_cond_variable_signal(cond_);
    }
    z_mutex_unlock(mutex_);
  });
  auto start = Clock::now();
  z_mutex_lock(mutex_);
  for (int i = 0; i < kRounds; i++) {
    turn = 1;
    z_cond_variable_signal(cond_);
    while (turn != 0)
      z_cond_variable_wait(cond_, mutex_);
  }
  z_mutex_unlock(mutex_);
  partner.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(waiters(), 0);
}

}  // namespace

namespace {

/* Waiters that go back to waiting at once, the usual predicate loop, must
 * not keep a broadcast given without the mutex from returning: it releases
 * the threads waiting when it is called and is done. */
TEST_F(ZCondVariableTest, BroadcastReturnsWhileWaitersReenterAtOnce) {
  for (int n : {16, 32, 64}) {
    SCOPED_TRACE(n);
    bool done = false; /* under mutex_ */
    std::vector<std::thread> loopers;
    for (int i = 0; i < n; i++)
      loopers.emplace_back([&] {
        z_mutex_lock(mutex_);
        while (!done)
          z_cond_variable_wait(cond_, mutex_);
        z_mutex_unlock(mutex_);
      });
    ASSERT_TRUE(eventually([&] { return waiters() == n; }));
    Clock::duration slowest{0};
    for (int i = 0; i < 100; i++) {
      auto start = Clock::now();
      EXPECT_EQ(z_cond_variable_broadcast(cond_), TRUE);
      slowest = std::max(slowest, Clock::now() - start);
    }
    EXPECT_LT(slowest, std::chrono::milliseconds(500));
    z_mutex_lock(mutex_);
    done = true;
    z_cond_variable_broadcast(cond_);
    z_mutex_unlock(mutex_);
    for (auto &t : loopers)
      t.join();
    EXPECT_EQ(waiters(), 0);
  }
}

#ifdef ZTEST_BACKEND_OS2
/* Holds the first waiter just after its sleep returned, so that its
 * wake-up is under way but not finished. */
std::atomic<pid_t> zz_held_thread{0};
std::atomic<bool> zz_held_release{false};
std::atomic<bool> zz_held_now{false};
long zz_holding_futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
  long r = ZTestFutexOverride::real()(word, op, val, timeout);
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAIT && syscall(SYS_gettid) == zz_held_thread.load() &&
      !zz_held_now.exchange(true)) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!zz_held_release.load() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return r;
}

double thread_cpu_ms(std::thread &t) {
  clockid_t clock;
  struct timespec ts;
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0)
    return -1;
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* A thread that starts to wait while a wake-up meant for an earlier waiter
 * is still under way can take nothing; it must sleep, not keep looking. */
TEST_F(ZCondVariableTest, LaterWaiterSleepsWhileAnEarlierWakeUpIsUnderWay) {
  zz_held_thread = 0;
  zz_held_release = false;
  zz_held_now = false;
  ZTestFutexOverride futex(zz_holding_futex);
  std::thread first([&] {
    zz_held_thread = static_cast<pid_t>(syscall(SYS_gettid));
    z_mutex_lock(mutex_);
    while (tickets_ == 0)
      z_cond_variable_wait(cond_, mutex_);
    tickets_--;
    z_mutex_unlock(mutex_);
  });
  ASSERT_TRUE(eventually([&] { return waiters() == 1; }));
  give_tickets(1);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return zz_held_now.load(); }));

  bool later_go = false; /* under mutex_ */
  std::thread later([&] {
    z_mutex_lock(mutex_);
    while (!later_go)
      z_cond_variable_wait(cond_, mutex_);
    z_mutex_unlock(mutex_);
  });
  ASSERT_TRUE(eventually([&] { return waiters() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double before = thread_cpu_ms(later);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double used = thread_cpu_ms(later) - before;
  EXPECT_LT(used, 20.0) << "the later waiter spent CPU time instead of sleeping";

  zz_held_release = true;
  first.join();
  z_mutex_lock(mutex_);
  later_go = true;
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  z_mutex_unlock(mutex_);
  later.join();
  EXPECT_EQ(waiters(), 0);
}

/* Each waiter needs a sleeping place; when none can be allocated the wait
 * is refused at once and the caller keeps its mutex. */
TEST_F(ZCondVariableTest, WaitWithoutRoomForAnotherWaiterIsRefused) {
  start_waiters(1); /* takes the place made with the condition variable */
  ASSERT_EQ(z_mutex_lock(mutex_), TRUE);
  ZTestAllocator::fail_nth(1);
  zboolean result = TRUE;
  EXPECT_EQ(ztest_output_of([&] { result = z_cond_variable_wait(cond_, mutex_); }),
            "** Error: ZCondVariable::z_cond_variable_wait: failed to allocate memory **\n");
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(waiters(), 1);
  tickets_ = 1;
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  EXPECT_EQ(z_mutex_unlock(mutex_), TRUE); /* still held by this thread */
  ASSERT_TRUE(eventually([&] { return woken_.load() == 1; }));
}

#endif

}  // namespace

namespace {

#ifdef ZTEST_BACKEND_OS2
/* The second waiter's sleep is held inside the futex call and then fails,
 * after a broadcast has chosen it. */
std::atomic<pid_t> zz_late_thread{0};
std::atomic<bool> zz_late_release{false};
std::atomic<bool> zz_late_inside{false};
long zz_late_failing_futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAIT && syscall(SYS_gettid) == zz_late_thread.load() &&
      !zz_late_inside.exchange(true)) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!zz_late_release.load() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    errno = EINVAL;
    return -1;
  }
  return ZTestFutexOverride::real()(word, op, val, timeout);
}

/* A waiter whose sleep fails after a broadcast chose it has had its
 * wake-up: it returns TRUE once the wake-up has arrived, and its place is
 * fit for the next wait. */
TEST_F(ZCondVariableTest, SleepFailingAfterTheWakeUpWasChosenStillReturnsWoken) {
  zz_late_thread = 0;
  zz_late_release = false;
  zz_late_inside = false;
  ZTestFutexOverride futex(zz_late_failing_futex);
  start_waiters(1);
  std::atomic<zboolean> late_result{FALSE};
  std::thread late([&] {
    zz_late_thread = static_cast<pid_t>(syscall(SYS_gettid));
    z_mutex_lock(mutex_);
    late_result = z_cond_variable_wait(cond_, mutex_);
    z_mutex_unlock(mutex_);
  });
  ASSERT_TRUE(eventually([&] { return zz_late_inside.load() && waiters() == 2; }));
  give_tickets(1);
  EXPECT_EQ(z_cond_variable_broadcast(cond_), TRUE);
  EXPECT_EQ(waiters(), 0);
  ASSERT_TRUE(eventually([&] { return woken_.load() == 1; }));
  zz_late_release = true;
  late.join();
  EXPECT_EQ(late_result.load(), TRUE);
  EXPECT_EQ(waiters(), 0);

  /* Both places are back and sleep properly: a signal wakes one waiter. */
  start_waiters(2);
  give_tickets(2);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return woken_.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(woken_.load(), 2);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return woken_.load() == 3; }));
}

#else
/* The second waiter's sleep comes back failed, after the broadcast that
 * released it. */
std::atomic<pthread_t> zz_late_thread{};
std::atomic<bool> zz_late_set{false};
std::atomic<bool> zz_late_inside{false};
int zz_late_failing_wait(pthread_cond_t *cond, pthread_mutex_t *mutex) {
  if (!zz_late_set.load() || !pthread_equal(pthread_self(), zz_late_thread.load()) || zz_late_inside.exchange(true))
    return ZTestPosixCallsOverride::real().pthread_cond_wait(cond, mutex);
  ZTestPosixCallsOverride::real().pthread_cond_wait(cond, mutex);
  return EINVAL;
}

/* A waiter whose sleep fails after a broadcast released it has had its
 * wake-up: it returns TRUE, and the counts are fit for the next waits. */
TEST_F(ZCondVariableTest, SleepFailingAfterTheWakeUpWasChosenStillReturnsWoken) {
  zz_late_set = false;
  zz_late_inside = false;
  ZTestPosixCallsOverride calls;
  z_posix_calls.pthread_cond_wait = zz_late_failing_wait;
  start_waiters(1);
  std::atomic<zboolean> late_result{FALSE};
  std::thread late([&] {
    zz_late_thread = pthread_self();
    zz_late_set = true;
    z_mutex_lock(mutex_);
    late_result = z_cond_variable_wait(cond_, mutex_);
    z_mutex_unlock(mutex_);
  });
  ASSERT_TRUE(eventually([&] { return zz_late_inside.load() && waiters() == 2; }));
  give_tickets(1);
  EXPECT_EQ(z_cond_variable_broadcast(cond_), TRUE);
  EXPECT_EQ(waiters(), 0);
  ASSERT_TRUE(eventually([&] { return woken_.load() == 1; }));
  late.join();
  EXPECT_EQ(late_result.load(), TRUE);
  EXPECT_EQ(waiters(), 0);

  start_waiters(2);
  give_tickets(2);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return woken_.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(woken_.load(), 2);
  EXPECT_EQ(z_cond_variable_signal(cond_), TRUE);
  ASSERT_TRUE(eventually([&] { return woken_.load() == 3; }));
}
#endif

}  // namespace
