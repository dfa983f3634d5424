// SPDX-License-Identifier: MIT
// tests/os2/tls_test.cpp: thread-local memory of the emulation layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os2/os2.h"

namespace {

// Runs fn on a thread of its own and waits for it.
template <typename F>
void on_other_thread(F fn) {
  std::thread t(fn);
  t.join();
}

TEST(Os2Tls, FreshSlotReadsZeroAndValuesArePerThread) {
  PTLSSLOT slot = nullptr;
  ASSERT_EQ(DosAllocThreadLocalMemory(1, &slot), NO_ERROR);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(os2_tls_get(slot), 0u);
  ASSERT_EQ(os2_tls_set(slot, 0x1234), NO_ERROR);
  on_other_thread([&] {
    EXPECT_EQ(os2_tls_get(slot), 0u);
    EXPECT_EQ(os2_tls_set(slot, 0x5678), NO_ERROR);
    EXPECT_EQ(os2_tls_get(slot), 0x5678u);
  });
  EXPECT_EQ(os2_tls_get(slot), 0x1234u);
  EXPECT_EQ(DosFreeThreadLocalMemory(slot), NO_ERROR);
}

TEST(Os2Tls, HoldsAtLeast1024PointerSizedSlots) {
  std::vector<PTLSSLOT> slots(1024);
  for (PTLSSLOT &slot : slots)
    ASSERT_EQ(DosAllocThreadLocalMemory(1, &slot), NO_ERROR);
  const uintptr_t wide = static_cast<uintptr_t>(0xA5A5A5A5A5A5A5A5ull);
  on_other_thread([&] {
    for (size_t i = 0; i < slots.size(); i++)
      ASSERT_EQ(os2_tls_set(slots[i], wide ^ i), NO_ERROR);
    for (size_t i = 0; i < slots.size(); i++)
      ASSERT_EQ(os2_tls_get(slots[i]), wide ^ i) << "slot " << i;
  });
  for (PTLSSLOT slot : slots) {
    EXPECT_EQ(os2_tls_get(slot), 0u);
    EXPECT_EQ(DosFreeThreadLocalMemory(slot), NO_ERROR);
  }
}

// The words grow on demand: many more than a first map holds, each with
// its own value in a thread that stores into all of them, and the lowest
// free word is handed out again after a free.
TEST(Os2Tls, GrowsOnDemandAndReusesTheLowestFreeWord) {
  std::vector<PTLSSLOT> slots(20000);
  for (PTLSSLOT &slot : slots)
    ASSERT_EQ(DosAllocThreadLocalMemory(1, &slot), NO_ERROR);
  on_other_thread([&] {
    for (size_t i = 0; i < slots.size(); i++)
      ASSERT_EQ(os2_tls_set(slots[i], i + 1), NO_ERROR);
    for (size_t i = 0; i < slots.size(); i++)
      ASSERT_EQ(os2_tls_get(slots[i]), i + 1) << "slot " << i;
  });
  PTLSSLOT wide;
  ASSERT_EQ(DosAllocThreadLocalMemory(OS2_TLS_MAX_RUN, &wide), NO_ERROR);
  ASSERT_EQ(os2_tls_set(os2_tls_word(wide, OS2_TLS_MAX_RUN - 1), 5), NO_ERROR);
  EXPECT_EQ(DosFreeThreadLocalMemory(wide), NO_ERROR);
  ASSERT_EQ(DosFreeThreadLocalMemory(slots[123]), NO_ERROR);
  PTLSSLOT again;
  ASSERT_EQ(DosAllocThreadLocalMemory(1, &again), NO_ERROR);
  EXPECT_EQ(again, slots[123]);
  for (PTLSSLOT s : slots)
    EXPECT_EQ(DosFreeThreadLocalMemory(s), NO_ERROR);
}

// A thread started by _beginthread finds room for every word allocated
// before its start: storing into them does not allocate on that thread.
TEST(Os2Tls, NewThreadHasRoomForEveryWordAllocatedBefore) {
  std::vector<PTLSSLOT> slots(3000);
  for (PTLSSLOT &slot : slots)
    ASSERT_EQ(DosAllocThreadLocalMemory(1, &slot), NO_ERROR);
  struct Shared {
    std::vector<PTLSSLOT> *slots;
    std::atomic<bool> had_room{false};
    std::atomic<bool> done{false};
  } shared;
  shared.slots = &slots;
  int tid = _beginthread(
      [](void *arg) {
        auto *s = static_cast<Shared *>(arg);
        PTLSSLOT last = s->slots->back();
        s->had_room = os2_tls_self != nullptr &&
                      reinterpret_cast<uintptr_t>(last) - 1 < os2_tls_self->cap;
        s->had_room = s->had_room && os2_tls_set(last, 9) == NO_ERROR;
        s->done = true;
      },
      nullptr, 0, &shared);
  ASSERT_NE(tid, 0);
  TID t = static_cast<TID>(tid);
  APIRET rc = DosWaitThread(&t, DCWW_WAIT);
  EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_INVALID_THREADID) << rc;  // 309: it had ended already
  for (int i = 0; i < 5000 && !shared.done.load(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(shared.done.load());
  EXPECT_TRUE(shared.had_room.load());
  for (PTLSSLOT s : slots)
    EXPECT_EQ(DosFreeThreadLocalMemory(s), NO_ERROR);
}

// Clearing keeps the words allocated and sets every thread's copy to 0.
TEST(Os2Tls, ClearSetsEveryThreadsCopyToZero) {
  PTLSSLOT slot;
  ASSERT_EQ(DosAllocThreadLocalMemory(1, &slot), NO_ERROR);
  ASSERT_EQ(os2_tls_set(slot, 11), NO_ERROR);
  std::atomic<int> stage{0};
  std::thread other([&] {
    EXPECT_EQ(os2_tls_set(slot, 22), NO_ERROR);
    stage = 1;
    while (stage != 2)
      std::this_thread::yield();
    EXPECT_EQ(os2_tls_get(slot), 0u);
    EXPECT_EQ(os2_tls_set(slot, 33), NO_ERROR);
  });
  while (stage != 1)
    std::this_thread::yield();
  EXPECT_EQ(os2_tls_clear(slot), NO_ERROR);
  EXPECT_EQ(os2_tls_get(slot), 0u);
  stage = 2;
  other.join();
  EXPECT_EQ(DosFreeThreadLocalMemory(slot), NO_ERROR);
  EXPECT_EQ(os2_tls_clear(slot), ERROR_INVALID_PARAMETER);
}

// A freed slot that comes back must read 0 in every thread, also in one
// that stored a value before the free and is still running.
TEST(Os2Tls, ReusedSlotReadsZeroInEveryThread) {
  PTLSSLOT slot;
  ASSERT_EQ(DosAllocThreadLocalMemory(1, &slot), NO_ERROR);
  ASSERT_EQ(os2_tls_set(slot, 11), NO_ERROR);
  std::atomic<int> stage{0};
  std::thread other([&] {
    EXPECT_EQ(os2_tls_set(slot, 22), NO_ERROR);
    stage = 1;
    while (stage != 2)
      std::this_thread::yield();
    EXPECT_EQ(os2_tls_get(slot), 0u);
  });
  while (stage != 1)
    std::this_thread::yield();
  ASSERT_EQ(DosFreeThreadLocalMemory(slot), NO_ERROR);
  PTLSSLOT again;
  ASSERT_EQ(DosAllocThreadLocalMemory(1, &again), NO_ERROR);
  EXPECT_EQ(again, slot);  // the lowest free word is handed out first
  EXPECT_EQ(os2_tls_get(again), 0u);
  stage = 2;
  other.join();
  EXPECT_EQ(DosFreeThreadLocalMemory(again), NO_ERROR);
}

TEST(Os2Tls, MultiWordAllocationIsFreedThroughItsFirstWord) {
  PTLSSLOT slot;
  ASSERT_EQ(DosAllocThreadLocalMemory(3, &slot), NO_ERROR);
  for (ULONG i = 0; i < 3; i++)
    ASSERT_EQ(os2_tls_set(os2_tls_word(slot, i), 100 + i), NO_ERROR);
  for (ULONG i = 0; i < 3; i++)
    EXPECT_EQ(os2_tls_get(os2_tls_word(slot, i)), 100u + i);
  EXPECT_EQ(DosFreeThreadLocalMemory(os2_tls_word(slot, 1)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosFreeThreadLocalMemory(slot), NO_ERROR);
  for (ULONG i = 0; i < 3; i++)
    EXPECT_EQ(os2_tls_set(os2_tls_word(slot, i), 1), ERROR_INVALID_PARAMETER);
}

TEST(Os2Tls, RefusesBadArgumentsAndTokens) {
  PTLSSLOT slot;
  EXPECT_EQ(DosAllocThreadLocalMemory(0, &slot), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocThreadLocalMemory(1, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocThreadLocalMemory(OS2_TLS_MAX_RUN + 1, &slot), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosFreeThreadLocalMemory(nullptr), ERROR_INVALID_PARAMETER);
  auto bogus = reinterpret_cast<PTLSSLOT>(static_cast<uintptr_t>(1000000));
  EXPECT_EQ(DosFreeThreadLocalMemory(bogus), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(os2_tls_set(bogus, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(os2_tls_set(nullptr, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(os2_tls_get(bogus), 0u);
  EXPECT_EQ(os2_tls_get(reinterpret_cast<PTLSSLOT>(~uintptr_t{0})), 0u);

  ASSERT_EQ(DosAllocThreadLocalMemory(1, &slot), NO_ERROR);
  EXPECT_EQ(DosFreeThreadLocalMemory(slot), NO_ERROR);
  EXPECT_EQ(DosFreeThreadLocalMemory(slot), ERROR_INVALID_PARAMETER);
}

}  // namespace
