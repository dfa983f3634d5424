// SPDX-License-Identifier: MIT
// tests/zspinlock_test.cpp: the spinlock, a real one in the native build and
// a mutex in the simulated one; both give the same results.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ztest-backend.h"
#include "ztest-support.h"

namespace {

// Checks the spinlock as a lock that belongs to a thread and counts how often its holder took it.
// The fixture makes a new lock for each test, and trylock_elsewhere() asks from a second thread
// whether it is free, because the holder's own attempt would succeed. The expected results are the
// same in both builds except where the creation of a mutex is refused. The line below is expected
// when a thread unlocks a lock it does not hold.
const char kUnlockLine[] = "** Error: ZMutex::z_mutex_unlock: DosReleaseMutexSem() failed **\n";

class ZSpinLockTest : public ZCoreTest {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    lock_ = z_spinlock_new();
    ASSERT_NE(lock_, nullptr);
  }
  void TearDown() override {
    z_spinlock_free(lock_);
    ZCoreTest::TearDown();
  }
  // Leaves the lock as it was: a successful attempt is undone in the same thread, since another
  // could not unlock it. The join comes before got is read, so the plain variable needs no
  // protection.
  zboolean trylock_elsewhere() {
    zboolean got = FALSE;
    std::thread([&] {
      got = z_spinlock_trylock(lock_);
      if (got)
        EXPECT_EQ(z_spinlock_unlock(lock_), TRUE);
    }).join();
    return got;
  }
  ZSpinLock *lock_ = nullptr;
};

TEST_F(ZSpinLockTest, NullArgumentsAreRefusedSilently) {
  std::string out = ztest_output_of([] {
    EXPECT_EQ(z_spinlock_lock(nullptr), FALSE);
    EXPECT_EQ(z_spinlock_trylock(nullptr), FALSE);
    EXPECT_EQ(z_spinlock_unlock(nullptr), FALSE);
    z_spinlock_free(nullptr);
  });
  EXPECT_EQ(out, "");
}

TEST_F(ZSpinLockTest, TryLockFromAnotherThreadFailsOnlyWhileHeld) {
  EXPECT_EQ(trylock_elsewhere(), TRUE);
  ASSERT_EQ(z_spinlock_lock(lock_), TRUE);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ztest_output_of([this] { EXPECT_EQ(trylock_elsewhere(), FALSE); }), "");
  // The bound shows that a refused attempt returns promptly instead of waiting for the holder,
  // which unlocks only afterwards.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(z_spinlock_unlock(lock_), TRUE);
  EXPECT_EQ(trylock_elsewhere(), TRUE);
}

TEST_F(ZSpinLockTest, OnlyTheHolderUnlocks) {
  EXPECT_EQ(ztest_output_of([this] { EXPECT_EQ(z_spinlock_unlock(lock_), FALSE); }), kUnlockLine);
  ASSERT_EQ(z_spinlock_lock(lock_), TRUE);
  std::string out = ztest_output_of([this] {
    std::thread([this] { EXPECT_EQ(z_spinlock_unlock(lock_), FALSE); }).join();
  });
  EXPECT_EQ(out, kUnlockLine);
  // The refused unlock must not have released the lock.
  EXPECT_EQ(trylock_elsewhere(), FALSE);
  EXPECT_EQ(z_spinlock_unlock(lock_), TRUE);
}

TEST_F(ZSpinLockTest, HolderRelocksAndMustUnlockAsOften) {
  ASSERT_EQ(z_spinlock_lock(lock_), TRUE);
  ASSERT_EQ(z_spinlock_trylock(lock_), TRUE);
  ASSERT_EQ(z_spinlock_lock(lock_), TRUE);
  // Three acquisitions are open, so two unlocks bring the count to 2 and then 1, and other threads
  // stay out; the third one frees the lock.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(z_spinlock_unlock(lock_), TRUE);
    EXPECT_EQ(trylock_elsewhere(), FALSE);
  }
  EXPECT_EQ(z_spinlock_unlock(lock_), TRUE);
  EXPECT_EQ(trylock_elsewhere(), TRUE);
}

TEST_F(ZSpinLockTest, LockSerialisesManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  long counter = 0; /* plain on purpose: only the spinlock protects it */
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        ASSERT_EQ(z_spinlock_lock(lock_), TRUE);
        counter++;
        ASSERT_EQ(z_spinlock_unlock(lock_), TRUE);
      }
    });
  for (auto &thread : threads)
    thread.join();
  // 8 threads of 5000 rounds give 40000; overlapping increments could lose updates and end lower.
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST_F(ZSpinLockTest, NewReportsAllocatorFailure) {
  ZTestAllocator::fail_nth(1);
  ZSpinLock *s = nullptr;
  std::string out = ztest_output_of([&s] { s = z_spinlock_new(); });
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(out, "** Error: ZSpinLock::z_spinlock_new: failed to allocate memory **\n");
}

TEST_F(ZSpinLockTest, NewReportsMutexFailureInSimulatedBuild) {
  ZSpinLock *s = nullptr;
  std::string out;
  {
    ZTestSyncCreationRefused full;
    out = ztest_output_of([&s] { s = z_spinlock_new(); });
  }
#ifdef ZCORE_ATOMIC_SIM
  EXPECT_EQ(s, nullptr);
  // The mutex reports first, then the spinlock that needed it.
  EXPECT_EQ(out,
            "** Error: ZMutex::z_mutex_new: DosCreateMutexSem() failed **\n"
            "** Error: ZSpinLock::z_spinlock_new: z_mutex_new() failed **\n");
#else
  /* A native spinlock needs no handle. */
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(out, "");
  z_spinlock_free(s);
#endif
}

}  // namespace
