// SPDX-License-Identifier: MIT
// tests/zmem_test.cpp: the allocation wrappers over the installed table,
// and page memory with its error records.
#include "ztest-support.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ztest-calls.h"

namespace {

using ZMemTest = ZCoreTest;

// Takes its snapshot when it is constructed, through the member initialisers, so where a test
// declares it decides which calls count. Allocations made before that line are left out, and
// expect_unchanged compares the live counters with the stored ones.
struct AllocatorCalls {
  long malloc_calls = ZTestAllocator::malloc_calls;
  long realloc_calls = ZTestAllocator::realloc_calls;
  long free_calls = ZTestAllocator::free_calls;
  void expect_unchanged() const {
    EXPECT_EQ(ZTestAllocator::malloc_calls, malloc_calls);
    EXPECT_EQ(ZTestAllocator::realloc_calls, realloc_calls);
    EXPECT_EQ(ZTestAllocator::free_calls, free_calls);
  }
};

// An allocator whose blocks come full of 0xAA, so that a missing clear shows.
zpointer dirty_malloc(zsize n) {
  // Calls the C library directly, so these blocks do not go through ZTestAllocator and its
  // counters. They have to be released through plain_free, which ends in the matching free.
  void *p = malloc(n);
  // A failed malloc is passed on as null, and filling it would write through a null pointer.
  if (p != nullptr)
    memset(p, 0xAA, n);
  return p;
}
zpointer plain_realloc(zpointer mem, zsize n) { return realloc(mem, n); }
void plain_free(zpointer mem) { free(mem); }

// A null error ends only this helper: ASSERT_NE returns from the function it stands in, so the
// calling test records the failure and goes on. The check comes first because the lines after it
// dereference error.
void expect_error(ZError *error, zint32 code, zint32 native_code, const char *message) {
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, code);
  EXPECT_EQ(error->native_code, native_code);
  EXPECT_STREQ(error->message, message);
}

// These texts are compared whole by EXPECT_STREQ, so they have to match the library's messages
// letter for letter, spelling included.
const char kInvalidArgument[] = "Invalid input argument";
const char kAllocFailed[] = "Failed to call DosAllocMemory() to alocate memory";
const char kFreeFailed[] = "Failed to call DosFreeMem() to free memory";

// Makes the back end's first `failures` mmap calls fail, and counts the
// calls; the real table comes back when the scope ends.
struct FailingMmap {
  // The counters are static because the replacement lambda captures nothing and has no object to
  // reach them through. One consequence is that two live FailingMmap objects would share them.
  static inline int failures = 0;
  static inline int calls = 0;
  // Members are initialised before the constructor body runs, so the scope object already exists
  // when the body replaces the mmap entry.
  ZTestCallsScope saved;
  explicit FailingMmap(int n) {
    // Both statics keep their values from one test to the next, so each construction sets them
    // afresh.
    failures = n;
    calls = 0;
    ztest_calls.mmap = [](void *addr, size_t length, int prot, int flags, int fd, off_t offset) -> void * {
      calls++;
      if (failures > 0) {
        failures--;
        // Fails the way the system call does, with MAP_FAILED and errno set, since the code under
        // test takes its native code from there.
        errno = ENOMEM;
        return MAP_FAILED;
      }
      // Goes to the system's function by its global name. Calling through ztest_calls.mmap would
      // land in this lambda again.
      return ::mmap(addr, length, prot, flags, fd, offset);
    };
  }
};

}  // namespace

TEST_F(ZMemTest, ZeroSizesReturnNullWithoutCallingTheAllocator) {
  void *block = z_malloc(16);
  ASSERT_NE(block, nullptr);
  memset(block, 'x', 16);
  // Taken after the first z_malloc, so that the block's own allocation does not count as a change.
  AllocatorCalls before;
  EXPECT_EQ(z_malloc(0), nullptr);
  EXPECT_EQ(z_malloc0(0), nullptr);
  EXPECT_EQ(z_realloc(block, 0), nullptr);
  EXPECT_EQ(z_realloc(nullptr, 0), nullptr);
  z_free(nullptr);
  before.expect_unchanged();
  // realloc(p, 0) left the block allocated and as it was.
  EXPECT_EQ(ZTestAllocator::live_blocks, 1);
  EXPECT_EQ(static_cast<char *>(block)[15], 'x');
  z_free(block);
}

// With no old block, the wrapper uses the table's malloc entry: malloc_calls rises by one and
// realloc_calls stays where it was.
TEST_F(ZMemTest, ReallocOfNullAllocatesThroughMalloc) {
  AllocatorCalls before;
  void *block = z_realloc(nullptr, 24);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ZTestAllocator::malloc_calls, before.malloc_calls + 1);
  EXPECT_EQ(ZTestAllocator::realloc_calls, before.realloc_calls);
  z_free(block);
}

TEST_F(ZMemTest, ReallocKeepsContentsAndFreeReachesTheTable) {
  char *block = static_cast<char *>(z_malloc(4));
  ASSERT_NE(block, nullptr);
  // Copies the terminator as well, filling the four bytes exactly, so the string comparison after
  // the resize has an end to find.
  memcpy(block, "abc", 4);
  // The result replaces the old pointer, which may no longer be used once a resize has succeeded.
  block = static_cast<char *>(z_realloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abc");
  // Compared with a plain 1 and not with a snapshot, so this relies on the counter standing at
  // zero when the test begins.
  EXPECT_EQ(ZTestAllocator::realloc_calls, 1);
  long frees = ZTestAllocator::free_calls;
  z_free(block);
  EXPECT_EQ(ZTestAllocator::free_calls, frees + 1);
}

TEST_F(ZMemTest, Malloc0ClearsEveryByte) {
  const ZMemVTable dirty = {dirty_malloc, plain_realloc, plain_free};
  ASSERT_TRUE(z_mem_set_vtable(&dirty));
  // The sizes cover a single byte, a length that is no multiple of a word, a round one, and one
  // larger than a 4096-byte page.
  for (zsize size : {1u, 7u, 64u, 5000u}) {
    SCOPED_TRACE(size);
    auto *block = static_cast<unsigned char *>(z_malloc0(size));
    ASSERT_NE(block, nullptr);
    for (zsize i = 0; i < size; i++)
      ASSERT_EQ(block[i], 0u) << "byte " << i;
    // Freed while the dirty table is still installed, so each block goes back through the table
    // that supplied it. The counting table returns only after the loop.
    z_free(block);
  }
  ASSERT_TRUE(z_mem_set_vtable(ZTestAllocator::table()));
}

TEST_F(ZMemTest, AllocatorFailureComesBackAsNull) {
  void *block = z_malloc(8);
  ASSERT_NE(block, nullptr);
  memcpy(block, "keep", 5);
  // From here each allocation request fails. The failed resize of block must leave it valid and
  // still owned by the test, which is why its text is checked and it is freed afterwards.
  ZTestAllocator::fail_all = true;
  EXPECT_EQ(z_malloc(8), nullptr);
  EXPECT_EQ(z_malloc0(8), nullptr);
  EXPECT_EQ(z_realloc(nullptr, 8), nullptr);
  EXPECT_EQ(z_realloc(block, 64), nullptr);
  ZTestAllocator::fail_all = false;
  EXPECT_STREQ(static_cast<char *>(block), "keep");
  z_free(block);
}

TEST_F(ZMemTest, MmapGivesWritablePagesAndMunmapReturnsThem) {
  const long page = sysconf(_SC_PAGESIZE);
  // The sizes sit around page edges. With 4096-byte pages, 4095 and 4096 both fit in one page,
  // while 3 * 4096 + 1 = 12289 needs a fourth for its last byte.
  for (zsize size : {1u, 4095u, 4096u, 3u * 4096u + 1u, 1u << 20}) {
    SCOPED_TRACE(size);
    ZError *error = nullptr;
    auto *mem = static_cast<unsigned char *>(z_mem_mmap(size, &error));
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mem) % page, 0u);
    // A step of 1024 touches each page at least once, so a page that is not writable would fault
    // here.
    for (zsize i = 0; i < size; i += 1024)
      mem[i] = static_cast<unsigned char>(i);
    // The stride can miss the end: for 4095 bytes it stops at offset 3072. The last byte is
    // therefore written separately.
    mem[size - 1] = 0x5A;
    EXPECT_EQ(mem[size - 1], 0x5A);
    EXPECT_TRUE(z_mem_munmap(mem, size, &error));
    EXPECT_EQ(error, nullptr);
  }
}

TEST_F(ZMemTest, MmapOfZeroBytesIsInvalidArgument) {
  ZError *error = nullptr;
  EXPECT_EQ(z_mem_mmap(0, &error), nullptr);
  // An argument refused by the wrapper carries native code 0, unlike the failures further down,
  // which carry the system's number.
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, kInvalidArgument);
  z_error_free(error);
  EXPECT_EQ(z_mem_mmap(0, nullptr), nullptr);
}

TEST_F(ZMemTest, MunmapRefusesNullOrZeroLengthAndFreesNothing) {
  ZError *error = nullptr;
  auto *mem = static_cast<char *>(z_mem_mmap(100, &error));
  ASSERT_NE(mem, nullptr);

  EXPECT_FALSE(z_mem_munmap(mem, 0, &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, kInvalidArgument);
  z_error_free(error);
  // Must be cleared after the free. An error pointer that is not null is left as it is, so the
  // next call would keep the freed record and expect_error would read it.
  error = nullptr;
  EXPECT_FALSE(z_mem_munmap(nullptr, 100, &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, kInvalidArgument);
  z_error_free(error);
  error = nullptr;
  EXPECT_FALSE(z_mem_munmap(nullptr, 0, nullptr));

  mem[99] = 'z';  // still mapped
  EXPECT_TRUE(z_mem_munmap(mem, 100, &error));
  EXPECT_EQ(error, nullptr);
}

#ifdef ZTEST_BACKEND_OS2
// The layer frees whole objects: an address inside one is refused, with
// ERROR_INVALID_ADDRESS, and the object stays.
TEST_F(ZMemTest, MunmapOfAddressTheSystemRefusesReportsItsCode) {
  ZError *error = nullptr;
  const long page = sysconf(_SC_PAGESIZE);
  auto *mem = static_cast<char *>(z_mem_mmap(static_cast<zsize>(2 * page), &error));
  ASSERT_NE(mem, nullptr);

  // Inside the object, not its base: refused, and the object stays.
  EXPECT_FALSE(z_mem_munmap(mem + page, static_cast<zsize>(page), &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, 487, kFreeFailed);
  z_error_free(error);
  error = nullptr;
  // Writing to both pages shows that the refused call released neither half.
  mem[0] = mem[page] = 'k';

  EXPECT_TRUE(z_mem_munmap(mem, static_cast<zsize>(2 * page), &error));
  // Already freed.
  EXPECT_FALSE(z_mem_munmap(mem, static_cast<zsize>(2 * page), &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, 487, kFreeFailed);
  z_error_free(error);
  EXPECT_FALSE(z_mem_munmap(mem, static_cast<zsize>(2 * page), nullptr));
}
#else
// munmap takes the range it is given: the second page of two goes back
// alone and the first stays; an address off a page boundary is refused
// with the system's EINVAL.
TEST_F(ZMemTest, MunmapReturnsTheRangeItIsGiven) {
  ZError *error = nullptr;
  const long page = sysconf(_SC_PAGESIZE);
  auto *mem = static_cast<char *>(z_mem_mmap(static_cast<zsize>(2 * page), &error));
  ASSERT_NE(mem, nullptr);

  // One byte past a page boundary, so the system itself refuses the address and both pages stay
  // mapped for the next step.
  EXPECT_FALSE(z_mem_munmap(mem + 1, static_cast<zsize>(page), &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, EINVAL, kFreeFailed);
  z_error_free(error);
  error = nullptr;

  EXPECT_TRUE(z_mem_munmap(mem + page, static_cast<zsize>(page), &error));
  EXPECT_EQ(error, nullptr);
  unsigned char resident = 0;
  // mincore asks about the page without touching it, as a plain access to unmapped memory would
  // kill the test. It fails with ENOMEM for an unmapped range, and one result byte is enough for
  // one page.
  EXPECT_EQ(mincore(mem + page, static_cast<size_t>(page), &resident), -1) << "the second page is unmapped";
  EXPECT_EQ(errno, ENOMEM);
  mem[0] = 'k';  // the first is still there
  // Only one page is left to return, so the length is page and not the 2 * page that was mapped.
  EXPECT_TRUE(z_mem_munmap(mem, static_cast<zsize>(page), &error));
  EXPECT_EQ(error, nullptr);
}
#endif

// Both calls fail and would each have something to report, but the pointer already holds a record.
// The values 42, 7 and "first" differ from what either call would store, so an overwrite would
// show.
TEST_F(ZMemTest, AnErrorAlreadyThereIsKept) {
  ZError *error = z_error_new_literal(42, 7, "first");
  EXPECT_EQ(z_mem_mmap(0, &error), nullptr);
  EXPECT_FALSE(z_mem_munmap(nullptr, 1, &error));
  expect_error(error, 42, 7, "first");
  z_error_free(error);
}

#ifdef ZTEST_BACKEND_OS2
TEST_F(ZMemTest, MmapFailsWhenBothSystemRequestsFail) {
  FailingMmap failing(2);
  ZError *error = nullptr;
  EXPECT_EQ(z_mem_mmap(4096, &error), nullptr);
  // Two calls for one z_mem_mmap: this back end makes a second request after the first is refused,
  // and gives up after that one.
  EXPECT_EQ(FailingMmap::calls, 2);
  // The layer's ERROR_NOT_ENOUGH_MEMORY, translated and kept as it came.
  expect_error(error, Z_ERROR_IO_NO_RESOURCES, 8, kAllocFailed);
  z_error_free(error);
}

TEST_F(ZMemTest, MmapSucceedsWhenOnlyTheFirstRequestFails) {
  FailingMmap failing(1);
  ZError *error = nullptr;
  auto *mem = static_cast<char *>(z_mem_mmap(4096, &error));
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(error, nullptr);
  // The first call uses up the single failure, taking failures from 1 to 0, and the second reaches
  // the real mmap.
  EXPECT_EQ(FailingMmap::calls, 2);
  mem[4095] = 'x';
  EXPECT_TRUE(z_mem_munmap(mem, 4096, &error));
}
#else
// One request, whose errno is the native code.
TEST_F(ZMemTest, MmapFailureReportsTheSystemsErrno) {
  // The one failure is spent by the first request, so later requests pass through to the system
  // even while this object is alive.
  FailingMmap failing(1);
  ZError *error = nullptr;
  EXPECT_EQ(z_mem_mmap(4096, &error), nullptr);
  EXPECT_EQ(FailingMmap::calls, 1);
  expect_error(error, Z_ERROR_IO_NO_RESOURCES, ENOMEM, kAllocFailed);
  z_error_free(error);
  // The next request is the system's again.
  auto *mem = static_cast<char *>(z_mem_mmap(4096, nullptr));
  ASSERT_NE(mem, nullptr);
  EXPECT_TRUE(z_mem_munmap(mem, 4096, nullptr));
}
#endif

// The error record needs memory of its own. When that is refused too, the return value is the only
// sign of failure, so a caller cannot rely on error being set.
TEST_F(ZMemTest, ErrorRecordThatCannotBeAllocatedLeavesErrorNull) {
  ZError *error = nullptr;
  ZTestAllocator::fail_all = true;
  EXPECT_EQ(z_mem_mmap(0, &error), nullptr);
  EXPECT_FALSE(z_mem_munmap(nullptr, 0, &error));
  ZTestAllocator::fail_all = false;
  EXPECT_EQ(error, nullptr);
}
