/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-support.h: what many test programs share: an
 * allocator table that counts blocks and fails on demand, and a fixture that
 * initialises the library around each test.
 */
#ifndef ZCORE_TESTS_ZTEST_SUPPORT_H
#define ZCORE_TESTS_ZTEST_SUPPORT_H

#include <gtest/gtest.h>
#include <zcore/zcore.h>

#include <atomic>
#include <string>

/* An allocator over malloc that counts live blocks and calls, and can be
 * told to fail: the Nth allocation from now (1 = the next one), or every one
 * while fail_all is set. Counters are atomic, so threads may share it. */
struct ZTestAllocator {
  static std::atomic<long> live_blocks;
  static std::atomic<long> malloc_calls;
  static std::atomic<long> realloc_calls;
  static std::atomic<long> free_calls;
  static std::atomic<long> fail_countdown; /* 0: never */
  static std::atomic<bool> fail_all;

  static void reset();
  static void fail_nth(long n) { fail_countdown = n; }
  static const ZMemVTable *table();
};

/* Initialises the library with the counting allocator before each test,
 * shuts it down after, and fails the test if a block was leaked. The
 * counters start at 0 once the library is up, so a test sees only its own
 * blocks and calls. */
class ZCoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  long init_blocks_ = 0;
};

/* Runs fn with standard output captured and returns what was printed. */
std::string ztest_capture_stdout(void (*fn)(void *), void *arg);

/* Whether the system tells a robust mutex that its owner died: false where
 * the robust-list calls are missing (qemu-user has none, and a lock whose
 * owner was killed there stays taken for ever). */
bool ztest_robust_lists_work();

/* Runs fn and returns what it printed on standard output. */
template <typename Fn>
std::string ztest_output_of(Fn fn) {
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

#endif /* ZCORE_TESTS_ZTEST_SUPPORT_H */
