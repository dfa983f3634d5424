// SPDX-License-Identifier: MIT
// tests/os2/timer_test.cpp: the layer's timer on its own, against
// CLOCK_MONOTONIC.
#include <gtest/gtest.h>

#include <errno.h>
#include <time.h>

#include "os2/os2.h"

namespace {

uint64_t ticks_of(const QWORD &q) { return (static_cast<uint64_t>(q.ulHi) << 32) | q.ulLo; }

uint64_t monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

struct timespec g_fake_now;
int fake_clock(clockid_t, struct timespec *now) {
  *now = g_fake_now;
  return 0;
}

}  // namespace

TEST(Os2Timer, FrequencyFitsAndIsNotZero) {
  ULONG freq = 0;
  ASSERT_EQ(DosTmrQueryFreq(&freq), NO_ERROR);
  EXPECT_EQ(freq, 1000000000u);
  EXPECT_EQ(DosTmrQueryFreq(nullptr), ERROR_INVALID_PARAMETER);
}

// The count lies between two readings of the monotonic clock and never
// goes backwards.
TEST(Os2Timer, CountFollowsTheMonotonicClock) {
  uint64_t previous = 0;
  for (int i = 0; i < 1000; i++) {
    uint64_t before = monotonic_ns();
    QWORD q;
    ASSERT_EQ(DosTmrQueryTime(&q), NO_ERROR);
    uint64_t after = monotonic_ns();
    uint64_t ticks = ticks_of(q);
    ASSERT_LE(before, ticks);
    ASSERT_LE(ticks, after);
    ASSERT_GE(ticks, previous);
    previous = ticks;
  }
  EXPECT_EQ(DosTmrQueryTime(nullptr), ERROR_INVALID_PARAMETER);
}

// The count is handed over as two 32-bit halves, low word first, also
// where the low word carries into the high one.
TEST(Os2Timer, CountIsSplitIntoHalves) {
  Os2Syscalls saved = os2_syscalls;
  os2_syscalls.clock_gettime = fake_clock;
  const struct {
    time_t sec;
    long nsec;
  } rows[] = {{0, 0}, {4, 294967295}, {4, 294967296}, {18446744073, 709551615}, {123456, 789}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.sec);
    g_fake_now = {row.sec, row.nsec};
    QWORD q;
    ASSERT_EQ(DosTmrQueryTime(&q), NO_ERROR);
    uint64_t expected = static_cast<uint64_t>(row.sec) * 1000000000u + static_cast<uint64_t>(row.nsec);
    EXPECT_EQ(q.ulLo, static_cast<ULONG>(expected));
    EXPECT_EQ(q.ulHi, static_cast<ULONG>(expected >> 32));
  }
  os2_syscalls.clock_gettime = [](clockid_t, struct timespec *) -> int {
    errno = EINVAL;
    return -1;
  };
  QWORD q;
  EXPECT_EQ(DosTmrQueryTime(&q), ERROR_INVALID_PARAMETER);
  os2_syscalls = saved;
}
