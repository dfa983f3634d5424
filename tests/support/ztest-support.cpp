// SPDX-License-Identifier: MIT
/*
 * tests/support/ztest-support.cpp: the counting allocator and the fixture.
 */
#include "ztest-support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

// Allocation hooks over malloc keep their counts in shared atomics, and the fixture hands them to
// the library for each test. SetUp clears the state, starts the library and sets its start-up
// blocks aside as a baseline; TearDown shuts the library down and requires the balance to come out
// even.
std::atomic<long> ZTestAllocator::live_blocks{0};
std::atomic<long> ZTestAllocator::malloc_calls{0};
std::atomic<long> ZTestAllocator::realloc_calls{0};
std::atomic<long> ZTestAllocator::free_calls{0};
std::atomic<long> ZTestAllocator::fail_countdown{0};
std::atomic<bool> ZTestAllocator::fail_all{false};

static bool ztest_should_fail() {
  if (ZTestAllocator::fail_all)
    return true;
  long n = ZTestAllocator::fail_countdown.load();
  // With a countdown of 3, successive allocations take it to 2, 1 and 0, and the third, which saw
  // 1, fails. A lost exchange reloads n, so two threads cannot claim the same count.
  while (n > 0) {
    if (ZTestAllocator::fail_countdown.compare_exchange_weak(n, n - 1))
      return n == 1;
  }
  return false;
}

static zpointer ztest_malloc(zsize n) {
  ZTestAllocator::malloc_calls++;
  if (ztest_should_fail())
    return nullptr;
  void *p = malloc(n);
  if (p != nullptr)
    ZTestAllocator::live_blocks++;
  return p;
}

static zpointer ztest_realloc(zpointer mem, zsize n) {
  ZTestAllocator::realloc_calls++;
  if (ztest_should_fail())
    return nullptr;
  return realloc(mem, n);
}

static void ztest_free(zpointer mem) {
  ZTestAllocator::free_calls++;
  if (mem != nullptr)
    ZTestAllocator::live_blocks--;
  free(mem);
}

static const ZMemVTable ztest_table = {ztest_malloc, ztest_realloc, ztest_free};

void ZTestAllocator::reset() {
  live_blocks = 0;
  malloc_calls = 0;
  realloc_calls = 0;
  free_calls = 0;
  fail_countdown = 0;
  fail_all = false;
}

const ZMemVTable *ZTestAllocator::table() { return &ztest_table; }

void ZCoreTest::SetUp() {
  ZTestAllocator::reset();
  z_core_init_full(ZTestAllocator::table());
  /* The library's own start-up blocks (the thread layer's key and locks)
   * are not the test's: counting starts afresh here, and shutdown must
   * return exactly those blocks. */
  init_blocks_ = ZTestAllocator::live_blocks.exchange(0);
  ZTestAllocator::malloc_calls = 0;
  ZTestAllocator::realloc_calls = 0;
  ZTestAllocator::free_calls = 0;
}

void ZCoreTest::TearDown() {
  // Cleared first, so that shutdown does not run into a failure the test had armed.
  ZTestAllocator::fail_countdown = 0;
  ZTestAllocator::fail_all = false;
  z_core_shutdown();
  // If start-up took 5 blocks, shutdown brings the count from 0 to -5 and the sum is 0; one leaked
  // block makes it 1.
  EXPECT_EQ(ZTestAllocator::live_blocks.load() + init_blocks_, 0) << "blocks leaked";
}

std::string ztest_capture_stdout(void (*fn)(void *), void *arg) {
  testing::internal::CaptureStdout();
  fn(arg);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

bool ztest_robust_lists_work() {
  /* The C library registers the thread's list at its start; asking for it
   * back fails only where the calls do not exist. */
  void *head = nullptr;
  size_t len = 0;
  return syscall(SYS_get_robust_list, 0, &head, &len) == 0;
}
