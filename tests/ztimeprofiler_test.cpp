// SPDX-License-Identifier: MIT
// tests/ztimeprofiler_test.cpp: the time profiler against CLOCK_MONOTONIC,
// and its conversion of ticks into microseconds on a made-up clock and
// frequency: low and high frequencies, counts near 2^64, the negative
// jitter rule, and timer failures.
#include <errno.h>
#include <time.h>

#include <string>
#include <thread>

#include "ztest-calls.h"
#include "ztest-os2.h"
#include "ztest-support.h"
#include "ztimeprofiler-private.h"

namespace {

uint64_t monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The back end's clock, replaced: it reads g_ticks (nanoseconds), or fails.
uint64_t g_ticks = 0;
bool g_clock_fails = false;
int fake_clock(clockid_t, struct timespec *now) {
  if (g_clock_fails) {
    errno = EINVAL;
    return -1;
  }
  now->tv_sec = static_cast<time_t>(g_ticks / 1000000000u);
  now->tv_nsec = static_cast<long>(g_ticks % 1000000000u);
  return 0;
}

// The exact answer, capped at the largest 64-bit value: the product in two
// 64-bit words, then a long division one bit at a time (32-bit targets have
// no 128-bit integers).
uint64_t reference_usecs(uint64_t ticks, uint64_t freq) {
  const uint64_t low_product = (ticks & 0xFFFFFFFFu) * 1000000u;
  const uint64_t high_product = (ticks >> 32) * 1000000u;
  const uint64_t lo = low_product + (high_product << 32);
  const uint64_t hi = (high_product >> 32) + (lo < low_product ? 1 : 0);
  if (hi >= freq)
    return UINT64_MAX; // the quotient needs more than 64 bits
  uint64_t rem = hi, quotient = 0;
  for (int bit = 63; bit >= 0; bit--) {
    const bool carry = (rem >> 63) != 0;
    rem = (rem << 1) | ((lo >> bit) & 1u);
    quotient <<= 1;
    if (carry || rem >= freq) {
      rem -= freq;
      quotient |= 1u;
    }
  }
  return quotient;
}

const char kJitter[] = "** Warning: ZTimeProfiler::z_time_profiler_elapsed_usecs_internal: negative jitter **\n";
const char kReadFailed[] = "** Error: ZTimeProfiler::z_time_profiler_get_ticks_internal: DosTmrQueryTime() failed **\n";

class ZTimeProfilerTest : public ZCoreTest {};

// Runs with the made-up clock and the given frequency, restoring both.
class ZTimeProfilerFakeClockTest : public ZCoreTest {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    saved_ = ztest_calls;
    ztest_calls.clock_gettime = fake_clock;
    g_ticks = 0;
    g_clock_fails = false;
    saved_freq_ = z_time_profiler_set_freq_internal(1);
    z_time_profiler_set_freq_internal(saved_freq_);
  }
  void TearDown() override {
    ztest_calls = saved_;
    z_time_profiler_set_freq_internal(saved_freq_);
    ZCoreTest::TearDown();
  }
  // Microseconds from start to now at freq.
  uint64_t elapsed(uint64_t freq, uint64_t start, uint64_t now, std::string *printed = nullptr) {
    z_time_profiler_set_freq_internal(freq);
    g_ticks = start;
    ZTimeProfiler *profiler = z_time_profiler_new();
    EXPECT_NE(profiler, nullptr);
    g_ticks = now;
    uint64_t usecs = 0;
    std::string out = ztest_output_of([&] { usecs = z_time_profiler_elapsed_usecs(profiler); });
    if (printed != nullptr)
      *printed = out;
    else
      EXPECT_EQ(out, "");
    z_time_profiler_free(profiler);
    return usecs;
  }
  ZTestCalls saved_;
  uint64_t saved_freq_ = 0;
};

}  // namespace

// Elapsed time lies within what the monotonic clock saw around the
// profiler's start and the query.
TEST_F(ZTimeProfilerTest, ElapsedFollowsTheMonotonicClock) {
  for (int sleep_us : {0, 1000, 20000}) {
    SCOPED_TRACE(sleep_us);
    uint64_t before_start = monotonic_ns();
    ZTimeProfiler *profiler = z_time_profiler_new();
    ASSERT_NE(profiler, nullptr);
    uint64_t after_start = monotonic_ns();
    std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
    uint64_t before_query = monotonic_ns();
    uint64_t usecs = z_time_profiler_elapsed_usecs(profiler);
    uint64_t after_query = monotonic_ns();
    EXPECT_GE(usecs, (before_query - after_start) / 1000);
    EXPECT_LE(usecs, (after_query - before_start) / 1000 + 1);
    EXPECT_GE(usecs, static_cast<uint64_t>(sleep_us));
    z_time_profiler_free(profiler);
  }
}

TEST_F(ZTimeProfilerTest, ReadsNeverGoBackwards) {
  ZTimeProfiler *profiler = z_time_profiler_new();
  ASSERT_NE(profiler, nullptr);
  uint64_t previous = 0;
  for (int i = 0; i < 100000; i++) {
    uint64_t usecs = z_time_profiler_elapsed_usecs(profiler);
    ASSERT_GE(usecs, previous);
    previous = usecs;
  }
  z_time_profiler_free(profiler);
}

TEST_F(ZTimeProfilerTest, NullAndAllocationFailure) {
  EXPECT_EQ(z_time_profiler_elapsed_usecs(nullptr), 0u);
  z_time_profiler_reset(nullptr);
  z_time_profiler_free(nullptr);
  ZTimeProfiler *profiler = reinterpret_cast<ZTimeProfiler *>(1);
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(ztest_output_of([&] { profiler = z_time_profiler_new(); }),
            "** Error: ZTimeProfiler: failed to allocate memory **\n");
  EXPECT_EQ(profiler, nullptr);
}

// The timer is calibrated by initialisation and forgotten by shutdown.
TEST(ZTimeProfilerLifecycle, FrequencyIsCalibratedWhileInitialised) {
  EXPECT_EQ(z_time_profiler_set_freq_internal(0), 1u) << "not initialised";
  z_core_init();
  EXPECT_EQ(z_time_profiler_set_freq_internal(0), 1000000000u);
  z_core_shutdown();
  EXPECT_EQ(z_time_profiler_set_freq_internal(0), 1u);
}

// The conversion is exact (truncated) for every frequency and count, with
// no overflow on the way; only a result beyond 64 bits is capped.
TEST_F(ZTimeProfilerFakeClockTest, Conversion) {
  const uint64_t max = UINT64_MAX;
  const struct {
    uint64_t freq, start, now, expected;
  } rows[] = {
      {1000000, 0, 2500000, 2500000},
      {1000, 100, 1600, 1500000},
      {3, 10, 15, 1666666},
      {1, 7, 12, 5000000},
      {1193182, 0, 1193182, 1000000},
      {1193182, 0, 1193181, 999999},
      {1193182, 5, 5, 0},
      {1000000000, 1000, 1999, 0},
      {1000000000, 1000, 2000, 1},
      {1000000000, 0, max, 18446744073709551},
      {1000000000, 1, max, 18446744073709551},
      {1193182, 0, max, reference_usecs(max, 1193182)},
      {1193182, max - 1193182, max, 1000000},
      {4294967295u, 0, max, reference_usecs(max, 4294967295u)},
      {4294967295u, 0, 4294967294u, 999999},
      {1, 0, 18446744073709, 18446744073709000000u},
      {1, 0, 18446744073710, max},
      {1, 0, max, max},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << "freq " << row.freq << " ticks " << row.start << " to " << row.now);
    EXPECT_EQ(reference_usecs(row.now - row.start, row.freq), row.expected) << "the row itself";
    EXPECT_EQ(elapsed(row.freq, row.start, row.now), row.expected);
  }
}

// A reset moves the start to the present: the next query counts from it.
TEST_F(ZTimeProfilerFakeClockTest, ResetCountsFromNow) {
  z_time_profiler_set_freq_internal(1000000000);
  g_ticks = 1000;
  ZTimeProfiler *profiler = z_time_profiler_new();
  ASSERT_NE(profiler, nullptr);
  g_ticks = 5001000;
  EXPECT_EQ(z_time_profiler_elapsed_usecs(profiler), 5000u);
  z_time_profiler_reset(profiler);
  EXPECT_EQ(z_time_profiler_elapsed_usecs(profiler), 0u);
  g_ticks += 2000999;
  EXPECT_EQ(z_time_profiler_elapsed_usecs(profiler), 2000u);
  z_time_profiler_free(profiler);
}

// A start later than the present gives 1 and the warning.
TEST_F(ZTimeProfilerFakeClockTest, NegativeJitter) {
  for (uint64_t freq : {uint64_t{1}, uint64_t{1000000000}}) {
    std::string printed;
    EXPECT_EQ(elapsed(freq, 5000, 4999, &printed), 1u);
    EXPECT_EQ(printed, kJitter);
    EXPECT_EQ(elapsed(freq, UINT64_MAX, 0, &printed), 1u);
    EXPECT_EQ(printed, kJitter);
  }
}

// A timer that cannot be read counts as 0: a profiler started then counts
// from 0, and a query then sees the start in the future.
TEST_F(ZTimeProfilerFakeClockTest, TimerFailure) {
  z_time_profiler_set_freq_internal(1000000000);
  g_clock_fails = true;
  ZTimeProfiler *profiler = nullptr;
  EXPECT_EQ(ztest_output_of([&] { profiler = z_time_profiler_new(); }), kReadFailed);
  ASSERT_NE(profiler, nullptr);
  g_clock_fails = false;
  g_ticks = 3000000000u;
  EXPECT_EQ(z_time_profiler_elapsed_usecs(profiler), 3000000u);

  z_time_profiler_reset(profiler);
  g_clock_fails = true;
  uint64_t usecs = 0;
  EXPECT_EQ(ztest_output_of([&] { usecs = z_time_profiler_elapsed_usecs(profiler); }),
            std::string(kReadFailed) + kJitter);
  EXPECT_EQ(usecs, 1u);
  EXPECT_EQ(ztest_output_of([&] { z_time_profiler_reset(profiler); }), kReadFailed);
  g_clock_fails = false;
  EXPECT_EQ(z_time_profiler_elapsed_usecs(profiler), 3000000u);
  z_time_profiler_free(profiler);
}
