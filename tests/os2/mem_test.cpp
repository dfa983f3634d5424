// SPDX-License-Identifier: MIT
// tests/os2/mem_test.cpp: the layer's memory objects on their own:
// DosAllocMem and DosFreeMem over mmap, and their registry of objects.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os2/os2.h"

namespace {

// Allocates and frees memory objects, asks the kernel with mincore whether their pages are mapped,
// and checks that only the exact base of a live object can be freed. Failures are forced by
// swapping entries in the shared os2_syscalls table; a FailingSyscalls object restores them when
// its scope ends. The page size is read once at start-up, and the tests compute lengths and
// offsets from it.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Rounds up to whole pages. With 4096-byte pages, 1 and 4096 give 4096, and 4097 gives 8192.
size_t round_to_pages(size_t n) { return (n + kPage - 1) / kPage * kPage; }

// True when every page of [base, base + length) is mapped.
bool is_mapped(const void *base, size_t length) {
  // mincore writes one byte for each page, and the extra element covers a last partial page. The
  // bytes themselves are ignored: the call fails if the range holds an unmapped page, and that is
  // the answer. The base must be page-aligned.
  std::vector<unsigned char> pages(length / kPage + 1);
  return mincore(const_cast<void *>(base), length, pages.data()) == 0;
}

// Makes the layer's mmap or munmap fail until the scope ends.
struct FailingSyscalls {
  // Copied when the object is created, so the object must exist before fail_mmap or fail_munmap is
  // called; otherwise it would save and restore the failing version.
  Os2Syscalls saved = os2_syscalls;
  static void fail_mmap() {
    os2_syscalls.mmap = [](void *, size_t, int, int, int, off_t) -> void * {
      errno = ENOMEM;
      return MAP_FAILED;
    };
  }
  static void fail_munmap() {
    os2_syscalls.munmap = [](void *, size_t) -> int {
      errno = EINVAL;
      return -1;
    };
  }
  ~FailingSyscalls() { os2_syscalls = saved; }
};

}  // namespace

// The library asks for PAG_READ | PAG_WRITE | PAG_COMMIT, with and without
// OBJ_ANY, and relies on committed, readable and writable whole pages.
TEST(Os2Mem, AllocGivesCommittedReadWritePages) {
  for (ULONG flags : {0x413u, 0x13u, PAG_DEFAULT | PAG_COMMIT}) {
    // With 4096-byte pages the sizes need 1, 1, 1, 2 and 17 pages, which covers both sides of a
    // page boundary.
    for (ULONG size : {1u, 4095u, 4096u, 4097u, 65537u}) {
      SCOPED_TRACE(testing::Message() << "flags " << std::hex << flags << std::dec << " size " << size);
      PVOID base = nullptr;
      ASSERT_EQ(DosAllocMem(&base, size, flags), NO_ERROR);
      ASSERT_NE(base, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % kPage, 0u);
      const size_t length = round_to_pages(size);
      EXPECT_TRUE(is_mapped(base, length));
      // volatile keeps the compiler from dropping the writes, whose purpose is to touch each page
      // and fault if one is not writable.
      auto *bytes = static_cast<volatile unsigned char *>(base);
      for (size_t i = 0; i < length; i += kPage)
        bytes[i] = 0x11;
      bytes[length - 1] = 0x22;  // the rest of the last page is the object's too
      EXPECT_EQ(bytes[0], 0x11);
      EXPECT_EQ(bytes[length - 1], 0x22);
      ASSERT_EQ(DosFreeMem(base), NO_ERROR);
      EXPECT_FALSE(is_mapped(base, length)) << "not all of the object was freed";
    }
  }
}

TEST(Os2Mem, AllocRefusesInvalidParameters) {
  PVOID base = nullptr;
  const struct {
    const char *name;
    PPVOID out;
    ULONG size;
    ULONG flags;
  } rows[] = {
      {"no out pointer", nullptr, 4096, 0x13},
      {"zero size", &base, 0, 0x13},
      {"unknown flag", &base, 4096, 0x13 | 0x8000},
      {"no access", &base, 4096, PAG_COMMIT},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DosAllocMem(row.out, row.size, row.flags), ERROR_INVALID_PARAMETER);
    // A refused call leaves the caller's pointer as it was.
    EXPECT_EQ(base, nullptr);
  }
}

TEST(Os2Mem, FreeOfAnythingButALiveBaseIsRefusedAndFreesNothing) {
  PVOID base = nullptr;
  // Two pages, so that base + kPage is a mapped, page-aligned address inside the object and still
  // not its base.
  ASSERT_EQ(DosAllocMem(&base, static_cast<ULONG>(2 * kPage), 0x13), NO_ERROR);
  auto *bytes = static_cast<unsigned char *>(base);
  int on_stack = 0;
  for (void *wrong : {static_cast<void *>(bytes + kPage), static_cast<void *>(bytes + 1),
                      static_cast<void *>(bytes - kPage), static_cast<void *>(&on_stack), static_cast<void *>(nullptr)}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(DosFreeMem(wrong), ERROR_INVALID_ADDRESS);
  }
  EXPECT_TRUE(is_mapped(base, 2 * kPage));
  // Touches both pages: the refused frees must have left the whole object usable.
  bytes[0] = bytes[kPage] = bytes[2 * kPage - 1] = 7;

  ASSERT_EQ(DosFreeMem(base), NO_ERROR);
  EXPECT_EQ(DosFreeMem(base), ERROR_INVALID_ADDRESS);
}

TEST(Os2Mem, FailedMmapGivesNotEnoughMemory) {
  PVOID base = nullptr;
  {
    FailingSyscalls failing;
    FailingSyscalls::fail_mmap();
    EXPECT_EQ(DosAllocMem(&base, 4096, 0x13), ERROR_NOT_ENOUGH_MEMORY);
  }
  EXPECT_EQ(base, nullptr);
}

TEST(Os2Mem, FailedMunmapKeepsTheObjectRegistered) {
  PVOID base = nullptr;
  ASSERT_EQ(DosAllocMem(&base, 4096, 0x13), NO_ERROR);
  {
    FailingSyscalls failing;
    FailingSyscalls::fail_munmap();
    // The replaced munmap releases nothing, so the object must stay registered. The write and the
    // second free after this block depend on that.
    EXPECT_NE(DosFreeMem(base), NO_ERROR);
  }
  static_cast<char *>(base)[0] = 1;
  EXPECT_EQ(DosFreeMem(base), NO_ERROR);
}

TEST(Os2Mem, RegistryStaysConsistentUnderConcurrentUse) {
  // An object made before the threads must still be found after them.
  PVOID before = nullptr;
  ASSERT_EQ(DosAllocMem(&before, 4096, 0x13), NO_ERROR);

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  constexpr int kHeld = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &failures] {
      PVOID held[kHeld] = {};
      for (int round = 0; round < kRounds; round++) {
        int slot = round % kHeld;
        if (held[slot] != nullptr) {
          // The value was stored kHeld rounds ago: thread 2 in round 5 looks at slot 1 and expects
          // 2 * 200 + 5 - 4 = 401, written in round 1. Another value means that objects
          // overlapped.
          if (*static_cast<int *>(held[slot]) != t * kRounds + round - kHeld || DosFreeMem(held[slot]) != NO_ERROR)
            failures++;
          // Cleared even after a failure, so the last loop cannot free the same address twice.
          held[slot] = nullptr;
        }
        ULONG flags = (round & 1) ? 0x413u : 0x13u;
        if (DosAllocMem(&held[slot], static_cast<ULONG>(kPage * (1 + round % 3)), flags) != NO_ERROR) {
          failures++;
          continue;
        }
        *static_cast<int *>(held[slot]) = t * kRounds + round;
      }
      // Up to kHeld objects are still held after the last round.
      for (PVOID p : held)
        if (p != nullptr && DosFreeMem(p) != NO_ERROR)
          failures++;
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(DosFreeMem(before), NO_ERROR);
}
