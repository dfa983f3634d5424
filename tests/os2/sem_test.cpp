// SPDX-License-Identifier: MIT
// tests/os2/sem_test.cpp: the layer's mutex and event semaphores, against
// what the families built on them rely on.
#include <linux/futex.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ztest-os2.h"

namespace {

using Clock = std::chrono::steady_clock;

/* Runs fn on another thread and returns its result. */
template <typename Fn>
APIRET elsewhere(Fn fn) {
  // Written by the new thread and read here only after join(), which orders the two accesses. The
  // thread has ended by the time the caller sees the result, so an fn that obtains a mutex must
  // also release it before returning.
  APIRET rc = 0;
  std::thread([&] { rc = fn(); }).join();
  return rc;
}

/* Counts futex waits and fails or interrupts them on demand. */
std::atomic<int> zz_waits{0};
// While nonzero, each FUTEX_WAIT that comes through zz_counting_futex fails with this errno. It
// outlives a test's override, so a test that sets it puts it back to 0.
std::atomic<int> zz_fail_errno{0};
long zz_counting_futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
  // The mask strips flag bits such as FUTEX_PRIVATE_FLAG, so private and shared waits both count.
  // Wakes and other operations go straight to the real call.
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAIT) {
    // Counted before the call is made: a count of n means n threads have reached the wait, not
    // that they are asleep yet.
    zz_waits++;
    if (int err = zz_fail_errno.load()) {
      errno = err;
      return -1;
    }
  }
  return ZTestFutexOverride::real()(word, op, val, timeout);
}

// Gives each test an unnamed mutex that nobody owns. TearDown expects the close to succeed, and an
// owned mutex refuses it with ERROR_SEM_BUSY, so a test has to release as often as it requested.
class Os2MutexSemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx_, 0, FALSE), NO_ERROR); }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when there may be no handle to close.
    if (hmtx_ != NULLHANDLE)
      EXPECT_EQ(DosCloseMutexSem(hmtx_), NO_ERROR);
  }
  HMTX hmtx_ = NULLHANDLE;
};

TEST_F(Os2MutexSemTest, OwnerRequestsAreCountedAndReleasedAsOften) {
  // Both start at 99, so the zeros checked below must have been written by the query.
  ULONG count = 99;
  TID tid = 99;
  ASSERT_EQ(DosQueryMutexSem(hmtx_, nullptr, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tid, 0u);
  // The middle request uses SEM_IMMEDIATE_RETURN: a nested request by the owner has nothing to
  // wait for and succeeds even so.
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(DosRequestMutexSem(hmtx_, i == 1 ? SEM_IMMEDIATE_RETURN : SEM_INDEFINITE_WAIT), NO_ERROR);
  ASSERT_EQ(DosQueryMutexSem(hmtx_, nullptr, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(tid, os2_sem_self_id());
  // Another thread is refused before each release, with the count at 3, 2 and 1, so only the third
  // release frees the semaphore.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(elsewhere([&] { return DosRequestMutexSem(hmtx_, SEM_IMMEDIATE_RETURN); }), ERROR_TIMEOUT);
    EXPECT_EQ(DosReleaseMutexSem(hmtx_), NO_ERROR);
  }
  EXPECT_EQ(DosReleaseMutexSem(hmtx_), ERROR_NOT_OWNER);
  // Shows that the semaphore is really free and not merely disowned. Request and release share one
  // lambda because ownership belongs to the thread, which ends with it.
  EXPECT_EQ(elsewhere([&] {
              APIRET rc = DosRequestMutexSem(hmtx_, SEM_IMMEDIATE_RETURN);
              return rc != NO_ERROR ? rc : DosReleaseMutexSem(hmtx_);
            }),
            NO_ERROR);
}

TEST_F(Os2MutexSemTest, NonOwnerCannotReleaseOrClose) {
  ASSERT_EQ(DosRequestMutexSem(hmtx_, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(elsewhere([&] { return DosReleaseMutexSem(hmtx_); }), ERROR_NOT_OWNER);
  // This close comes from the owner itself, and is refused all the same until the release below.
  EXPECT_EQ(DosCloseMutexSem(hmtx_), ERROR_SEM_BUSY);
  EXPECT_EQ(DosReleaseMutexSem(hmtx_), NO_ERROR);
}

TEST_F(Os2MutexSemTest, ZeroTimeoutNeverWaits) {
  ZTestFutexOverride futex(zz_counting_futex);
  // The counter is shared by all tests that install the override, so it is cleared before use.
  zz_waits = 0;
  zz_fail_errno = 0;
  ASSERT_EQ(DosRequestMutexSem(hmtx_, SEM_INDEFINITE_WAIT), NO_ERROR);
  auto start = Clock::now();
  EXPECT_EQ(elsewhere([&] { return DosRequestMutexSem(hmtx_, SEM_IMMEDIATE_RETURN); }), ERROR_TIMEOUT);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  // The stricter check: the refusal must come without a single futex wait, while the time limit
  // above only has to leave room for starting a thread.
  EXPECT_EQ(zz_waits.load(), 0);
  EXPECT_EQ(DosReleaseMutexSem(hmtx_), NO_ERROR);
}

TEST_F(Os2MutexSemTest, TimedRequestGivesUpAfterTheTime) {
  ASSERT_EQ(DosRequestMutexSem(hmtx_, SEM_INDEFINITE_WAIT), NO_ERROR);
  auto start = Clock::now();
  EXPECT_EQ(elsewhere([&] { return DosRequestMutexSem(hmtx_, 50); }), ERROR_TIMEOUT);
  // Slightly less than the 50 ms asked for, to tolerate timer granularity. There is no upper
  // bound, so a loaded machine does not fail the test.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(DosReleaseMutexSem(hmtx_), NO_ERROR);
}

TEST_F(Os2MutexSemTest, WaiterGetsTheSemaphoreWhenReleased) {
  ASSERT_EQ(DosRequestMutexSem(hmtx_, SEM_INDEFINITE_WAIT), NO_ERROR);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    // Bounded at 10 s, so a lost wake-up shows as a failed check instead of a hang.
    EXPECT_EQ(DosRequestMutexSem(hmtx_, 10000), NO_ERROR);
    got = true;
    EXPECT_EQ(DosReleaseMutexSem(hmtx_), NO_ERROR);
  });
  // Gives the waiter time to block. The check that follows holds even if it has not started yet,
  // since this thread still owns the semaphore.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(DosReleaseMutexSem(hmtx_), NO_ERROR);
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST_F(Os2MutexSemTest, InterruptedOrFailedWaitIsReported) {
  ZTestFutexOverride futex(zz_counting_futex);
  // The semaphore must be owned first: the other thread's request then has to wait, and so meets
  // the injected error.
  ASSERT_EQ(DosRequestMutexSem(hmtx_, SEM_INDEFINITE_WAIT), NO_ERROR);
  const struct {
    int err;
    APIRET rc;
  } cases[] = {{EINTR, ERROR_INTERRUPT}, {EINVAL, ERROR_INVALID_PARAMETER}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.err);
    // The wait fails at once, so even SEM_INDEFINITE_WAIT returns; EINTR must come back as
    // ERROR_INTERRUPT and not be retried silently.
    zz_fail_errno = c.err;
    EXPECT_EQ(elsewhere([&] { return DosRequestMutexSem(hmtx_, SEM_INDEFINITE_WAIT); }), c.rc);
  }
  zz_fail_errno = 0;
  EXPECT_EQ(DosReleaseMutexSem(hmtx_), NO_ERROR);
}

TEST_F(Os2MutexSemTest, CreatedOwnedBelongsToCreator) {
  HMTX owned;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &owned, 0, TRUE), NO_ERROR);
  EXPECT_EQ(elsewhere([&] { return DosRequestMutexSem(owned, SEM_IMMEDIATE_RETURN); }), ERROR_TIMEOUT);
  EXPECT_EQ(DosReleaseMutexSem(owned), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(owned), NO_ERROR);
}

TEST_F(Os2MutexSemTest, StaleAndForeignHandlesAreRefused) {
  HMTX stale;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &stale, 0, FALSE), NO_ERROR);
  ASSERT_EQ(DosCloseMutexSem(stale), NO_ERROR);
  HEV hev;
  ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
  // Four ways to be wrong: closed already, a live handle of the other semaphore type, null, and a
  // value no create returned here.
  for (HMTX bad : {stale, static_cast<HMTX>(hev), NULLHANDLE, static_cast<HMTX>(0xdeadbeef)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DosRequestMutexSem(bad, SEM_IMMEDIATE_RETURN), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosReleaseMutexSem(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseMutexSem(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryMutexSem(bad, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  }
  // The type check in the other direction: a live mutex handle is no event semaphore.
  EXPECT_EQ(DosPostEventSem(static_cast<HEV>(hmtx_)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

TEST(Os2MutexSem, CreateChecksItsArguments) {
  HMTX h;
  EXPECT_EQ(DosCreateMutexSem(nullptr, nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateMutexSem(nullptr, &h, 0x80, FALSE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateMutexSem("\\SEM\\x", &h, 0, FALSE), ERROR_INVALID_NAME);
  // The right prefix with nothing after it is no name either.
  EXPECT_EQ(DosCreateMutexSem("\\SEM32\\", &h, 0, FALSE), ERROR_INVALID_NAME);
  EXPECT_EQ(DosOpenMutexSem("plain", &h), ERROR_INVALID_NAME);
  // A null name is an error for open, whereas create takes it as a request for an unnamed
  // semaphore.
  EXPECT_EQ(DosOpenMutexSem(nullptr, &h), ERROR_INVALID_PARAMETER);
  {
    ZTestHandleTableFull full;
    EXPECT_EQ(DosCreateMutexSem(nullptr, &h, 0, FALSE), ERROR_TOO_MANY_HANDLES);
  }
}

TEST(Os2MutexSem, ManyThreadsAreExcluded) {
  HMTX h;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, FALSE), NO_ERROR);
  // Deliberately a plain long: the semaphore alone keeps the increments apart. 8 threads of 5000
  // rounds give 40000, and an overlap could lose some.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; i++) {
        // A failed ASSERT returns from the lambda only, ending this thread's rounds, so the total
        // would fall short as well.
        ASSERT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
        counter++;
        ASSERT_EQ(DosReleaseMutexSem(h), NO_ERROR);
      }
    });
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

/* Named semaphores: a name unique to this run. */
std::string zz_sem_name(const char *what) {
  // The process id keeps runs at the same time apart: "share" in process 1234 gives
  // \SEM32\ZTEST\share.1234.
  return std::string("\\SEM32\\ZTEST\\") + what + "." + std::to_string(getpid());
}

TEST(Os2NamedMutexSem, HandlesOfOneNameShareOwnership) {
  std::string name = zz_sem_name("share");
  HMTX a, b = NULLHANDLE, dup;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &a, 0, FALSE), NO_ERROR);
  EXPECT_EQ(DosCreateMutexSem(name.c_str(), &dup, 0, FALSE), ERROR_DUPLICATE_NAME);
  /* Names do not tell case apart. */
  std::string lower = name;
  for (char &ch : lower)
    ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  ASSERT_EQ(DosOpenMutexSem(lower.c_str(), &b), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSem(a, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(elsewhere([&] { return DosRequestMutexSem(b, SEM_IMMEDIATE_RETURN); }), ERROR_TIMEOUT);
  // Requested through a, released through b: ownership belongs to the semaphore and the thread,
  // not to the handle.
  EXPECT_EQ(DosReleaseMutexSem(b), NO_ERROR);
  EXPECT_EQ(elsewhere([&] {
              APIRET rc = DosRequestMutexSem(b, SEM_IMMEDIATE_RETURN);
              return rc != NO_ERROR ? rc : DosReleaseMutexSem(b);
            }),
            NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(a), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(b), NO_ERROR);
  HMTX gone;
  // Closing the last handle removed the name, so it can no longer be opened.
  EXPECT_EQ(DosOpenMutexSem(name.c_str(), &gone), ERROR_SEM_NOT_FOUND);
}

TEST(Os2NamedMutexSem, OtherProcessWaitsForOwner) {
  std::string name = zz_sem_name("proc");
  HMTX h;
  // Created owned before the fork, so the child cannot get it first.
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, 0, TRUE), NO_ERROR);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so it neither runs the remaining tests nor
  // flushes output buffers copied from the parent.
  if (child == 0) {
    /* 1: could open, 2: got it at once while the parent owned it, 3: did
     * not get it within the time, 0: got it once the parent let go. */
    HMTX mine;
    if (DosOpenMutexSem(name.c_str(), &mine) != NO_ERROR)
      _exit(1);
    if (DosRequestMutexSem(mine, SEM_IMMEDIATE_RETURN) != ERROR_TIMEOUT)
      _exit(2);
    if (DosRequestMutexSem(mine, 10000) != NO_ERROR)
      _exit(3);
    DosReleaseMutexSem(mine);
    DosCloseMutexSem(mine);
    _exit(0);
  }
  // Holds the semaphore long enough for the child to open it, be refused once and start its timed
  // request.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

// Gives each test an unnamed event semaphore that starts out reset. TearDown's close must succeed,
// so no thread may still be waiting on it.
class Os2EventSemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DosCreateEventSem(nullptr, &hev_, 0, FALSE), NO_ERROR); }
  void TearDown() override { EXPECT_EQ(DosCloseEventSem(hev_), NO_ERROR); }
  ULONG posts() {
    ULONG n = 0;
    EXPECT_EQ(DosQueryEventSem(hev_, &n), NO_ERROR);
    return n;
  }
  HEV hev_ = NULLHANDLE;
};

TEST_F(Os2EventSemTest, PostedStaysPostedUntilReset) {
  EXPECT_EQ(DosWaitEventSem(hev_, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  EXPECT_EQ(DosPostEventSem(hev_), NO_ERROR);
  // The return code tells that it was posted already, but the post still counts: the query below
  // reports 2.
  EXPECT_EQ(DosPostEventSem(hev_), ERROR_ALREADY_POSTED);
  EXPECT_EQ(posts(), 2u);
  // A wait does not use up the post, so one thread passes three times.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(DosWaitEventSem(hev_, SEM_INDEFINITE_WAIT), NO_ERROR);
  ULONG count = 0;
  EXPECT_EQ(DosResetEventSem(hev_, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);
  // The count is written with this return code too: it goes from 2 to 0.
  EXPECT_EQ(DosResetEventSem(hev_, &count), ERROR_ALREADY_RESET);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosWaitEventSem(hev_, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  HEV posted;
  ASSERT_EQ(DosCreateEventSem(nullptr, &posted, 0, TRUE), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(posted, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(posted), NO_ERROR);
}

TEST_F(Os2EventSemTest, PostCountStopsAtItsLimit) {
  // Posts 65535 times; the first finds the semaphore reset, the others find it posted.
  for (ULONG i = 0; i < 0xffff; i++)
    ASSERT_EQ(DosPostEventSem(hev_), i == 0 ? NO_ERROR : ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosPostEventSem(hev_), ERROR_TOO_MANY_POSTS);
  // The refused post left the count where it was, with no wrap to 0.
  EXPECT_EQ(posts(), 0xffffu);
}

/* Every thread asleep at a post is released, also when the semaphore is
 * reset again before it runs. */
TEST_F(Os2EventSemTest, PostReleasesEveryWaiterEvenIfResetAtOnce) {
  constexpr int kWaiters = 6;
  ZTestFutexOverride futex(zz_counting_futex);
  zz_waits = 0;
  zz_fail_errno = 0;
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; i++)
    waiters.emplace_back([&] {
      EXPECT_EQ(DosWaitEventSem(hev_, 10000), NO_ERROR);
      returned++;
    });
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // Posting before all six have reached their wait would let late ones find the semaphore reset.
  // The deadline keeps the loop from running for ever.
  while (zz_waits.load() < kWaiters && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(zz_waits.load(), kWaiters);
  EXPECT_EQ(returned.load(), 0);
  ASSERT_EQ(DosPostEventSem(hev_), NO_ERROR);
  ULONG count;
  // A waiter that wakes after this finds the semaphore reset, yet must return NO_ERROR for the
  // post it slept through.
  ASSERT_EQ(DosResetEventSem(hev_, &count), NO_ERROR);
  for (auto &w : waiters)
    w.join();
  EXPECT_EQ(returned.load(), kWaiters);
  EXPECT_LT(Clock::now(), deadline);
}

TEST_F(Os2EventSemTest, CloseIsRefusedWhileAThreadWaits) {
  ZTestFutexOverride futex(zz_counting_futex);
  zz_waits = 0;
  zz_fail_errno = 0;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_EQ(DosWaitEventSem(hev_, 10000), NO_ERROR);
    done = true;
  });
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // The close below is only refused once the waiter has reached its wait.
  while (zz_waits.load() == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(DosCloseEventSem(hev_), ERROR_SEM_BUSY);
  // The refused close left the handle usable: the post goes through and releases the waiter, which
  // is joined before TearDown closes for good.
  EXPECT_EQ(DosPostEventSem(hev_), NO_ERROR);
  waiter.join();
  EXPECT_TRUE(done.load());
}

TEST_F(Os2EventSemTest, TimedWaitGivesUpAndInterruptionIsReported) {
  auto start = Clock::now();
  EXPECT_EQ(DosWaitEventSem(hev_, 50), ERROR_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
  // Installed only now, so the timed wait above ran on the real futex call.
  ZTestFutexOverride futex(zz_counting_futex);
  zz_fail_errno = EINTR;
  EXPECT_EQ(DosWaitEventSem(hev_, SEM_INDEFINITE_WAIT), ERROR_INTERRUPT);
  zz_fail_errno = 0;
}

TEST(Os2EventSem, CreateChecksItsArguments) {
  HEV h;
  EXPECT_EQ(DosCreateEventSem(nullptr, nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateEventSem(nullptr, &h, 2, FALSE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateEventSem("nope", &h, 0, FALSE), ERROR_INVALID_NAME);
  // Well formed, unlike "nope", so the refusal is about named event semaphores as such; the shared
  // attribute is turned down the same way.
  EXPECT_EQ(DosCreateEventSem("\\SEM32\\EV", &h, 0, FALSE), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, FALSE), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(DosQueryEventSem(NULLHANDLE, &h), ERROR_INVALID_HANDLE);
}

}  // namespace
