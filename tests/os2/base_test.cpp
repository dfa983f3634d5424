// SPDX-License-Identifier: MIT
// tests/os2/base_test.cpp: the layer's handle table and its errno
// translation on their own.
#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os2/os2.h"

namespace {

// Registers addresses in the handle table, checks that a lookup or close succeeds only with a live
// handle and its own kind, and checks how errno values become return codes. The table belongs to
// the process, as no call names one, so the handle tests close what they open and leave its slots
// for the next. The elements here only lend distinct addresses to compare; their values are not
// read.
int g_objects[4];

}  // namespace

TEST(Os2Handle, NewLookupClose) {
  LHANDLE handle = NULLHANDLE;
  ASSERT_EQ(os2_handle_new(OS2_HANDLE_MUTEX_SEM, &g_objects[0], &handle), NO_ERROR);
  EXPECT_NE(handle, NULLHANDLE);
  EXPECT_EQ(os2_handle_lookup(handle, OS2_HANDLE_MUTEX_SEM), &g_objects[0]);
  // A second lookup must give the same object: looking up does not use the handle up.
  EXPECT_EQ(os2_handle_lookup(handle, OS2_HANDLE_MUTEX_SEM), &g_objects[0]);

  void *object = nullptr;
  ASSERT_EQ(os2_handle_close(handle, OS2_HANDLE_MUTEX_SEM, &object), NO_ERROR);
  EXPECT_EQ(object, &g_objects[0]);
  EXPECT_EQ(os2_handle_lookup(handle, OS2_HANDLE_MUTEX_SEM), nullptr);
  // Closing ends the handle at once, so a repeated close is an error rather than a harmless
  // repeat.
  EXPECT_EQ(os2_handle_close(handle, OS2_HANDLE_MUTEX_SEM, &object), ERROR_INVALID_HANDLE);

  // The object out-parameter is optional.
  ASSERT_EQ(os2_handle_new(OS2_HANDLE_MODULE, &g_objects[1], &handle), NO_ERROR);
  EXPECT_EQ(os2_handle_close(handle, OS2_HANDLE_MODULE, nullptr), NO_ERROR);
  EXPECT_EQ(os2_handle_new(OS2_HANDLE_MODULE, &g_objects[1], nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Os2Handle, HandlesOfTheSameSlotDiffer) {
  LHANDLE first = NULLHANDLE, second = NULLHANDLE;
  ASSERT_EQ(os2_handle_new(OS2_HANDLE_EVENT_SEM, &g_objects[0], &first), NO_ERROR);
  ASSERT_EQ(os2_handle_close(first, OS2_HANDLE_EVENT_SEM, nullptr), NO_ERROR);
  ASSERT_EQ(os2_handle_new(OS2_HANDLE_EVENT_SEM, &g_objects[1], &second), NO_ERROR);
  // A slot in the low 16 bits with a generation above them keeps reused slots apart: slot 5 could
  // give 0x00010005 first and 0x00020005 after its close.
  EXPECT_NE(second, first);
  // The stale handle reaches neither the slot's new object nor its close.
  EXPECT_EQ(os2_handle_lookup(first, OS2_HANDLE_EVENT_SEM), nullptr);
  EXPECT_EQ(os2_handle_close(first, OS2_HANDLE_EVENT_SEM, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(os2_handle_lookup(second, OS2_HANDLE_EVENT_SEM), &g_objects[1]);
  EXPECT_EQ(os2_handle_close(second, OS2_HANDLE_EVENT_SEM, nullptr), NO_ERROR);
}

TEST(Os2Handle, WrongKindIsRefusedAndLeavesTheHandleLive) {
  LHANDLE handle = NULLHANDLE;
  ASSERT_EQ(os2_handle_new(OS2_HANDLE_THREAD, &g_objects[2], &handle), NO_ERROR);
  EXPECT_EQ(os2_handle_lookup(handle, OS2_HANDLE_MUTEX_SEM), nullptr);
  // The kind is checked before anything is released. The lookup below would fail if a close with
  // the wrong kind had already emptied the slot.
  EXPECT_EQ(os2_handle_close(handle, OS2_HANDLE_FIND, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(os2_handle_lookup(handle, OS2_HANDLE_THREAD), &g_objects[2]);
  EXPECT_EQ(os2_handle_close(handle, OS2_HANDLE_THREAD, nullptr), NO_ERROR);
}

TEST(Os2Handle, MadeUpHandlesAreRefused) {
  LHANDLE live = NULLHANDLE;
  ASSERT_EQ(os2_handle_new(OS2_HANDLE_FIND, &g_objects[3], &live), NO_ERROR);
  // Built from a live handle so that single parts are wrong. For a live 0x00030002, the mask gives
  // 0x00000002 and the addition gives 0x00040002: same slot, but not the generation in use.
  const LHANDLE made_up[] = {
      NULLHANDLE,
      live & 0xffffu,                    // right slot, generation 0
      live + (1u << 16),                 // right slot, next generation
      (1u << 16) | 0xfff0u,              // a slot never handed out
      0xffffffffu,
  };
  for (LHANDLE handle : made_up) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(os2_handle_lookup(handle, OS2_HANDLE_FIND), nullptr);
    EXPECT_EQ(os2_handle_close(handle, OS2_HANDLE_FIND, nullptr), ERROR_INVALID_HANDLE);
  }
  // The refused closes must not have touched the live entry that shares its slot with two of the
  // values.
  EXPECT_EQ(os2_handle_lookup(live, OS2_HANDLE_FIND), &g_objects[3]);
  EXPECT_EQ(os2_handle_close(live, OS2_HANDLE_FIND, nullptr), NO_ERROR);
}

TEST(Os2Handle, ReusingOneSlotManyTimesNeverGivesZeroOrAStaleMatch) {
  // More reuses than there are generations, so the count wraps.
  LHANDLE previous = NULLHANDLE;
  // A 16-bit generation has 65536 values, so 70000 rounds on one slot pass the wrap. Only one
  // handle is live at a time, which lets the table use the same slot again.
  for (int i = 0; i < 70000; i++) {
    LHANDLE handle = NULLHANDLE;
    ASSERT_EQ(os2_handle_new(OS2_HANDLE_MUTEX_SEM, &g_objects[0], &handle), NO_ERROR);
    ASSERT_NE(handle, NULLHANDLE);
    ASSERT_NE(handle, previous);
    // In the first round this looks up NULLHANDLE; later it looks up the handle closed one round
    // earlier, while its successor is live.
    ASSERT_EQ(os2_handle_lookup(previous, OS2_HANDLE_MUTEX_SEM), nullptr);
    ASSERT_EQ(os2_handle_close(handle, OS2_HANDLE_MUTEX_SEM, nullptr), NO_ERROR);
    previous = handle;
  }
}

TEST(Os2Handle, FullTableGivesTooManyHandles) {
  std::vector<LHANDLE> handles;
  APIRET rc = NO_ERROR;
  // The bound stops a table that never fills: after 65537 handles the loop ends with rc still
  // NO_ERROR, and the check below fails.
  while (handles.size() <= 65536) {
    LHANDLE handle = NULLHANDLE;
    // The same address is registered each time; the table must accept duplicates, because handles
    // and not objects are its keys.
    rc = os2_handle_new(OS2_HANDLE_MODULE, &handles, &handle);
    if (rc != NO_ERROR)
      break;
    handles.push_back(handle);
  }
  EXPECT_EQ(rc, ERROR_TOO_MANY_HANDLES);
  EXPECT_LE(handles.size(), 65536u);
  EXPECT_GT(handles.size(), 65000u);

  // A closed handle's slot serves again.
  ASSERT_EQ(os2_handle_close(handles.back(), OS2_HANDLE_MODULE, nullptr), NO_ERROR);
  // The new handle replaces the closed one in the vector, so the loop below closes each live
  // handle exactly once.
  ASSERT_EQ(os2_handle_new(OS2_HANDLE_MODULE, &handles, &handles.back()), NO_ERROR);
  for (LHANDLE handle : handles)
    ASSERT_EQ(os2_handle_close(handle, OS2_HANDLE_MODULE, nullptr), NO_ERROR);
}

TEST(Os2Handle, ConcurrentUseKeepsEveryObjectBehindItsOwnHandle) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&failures] {
      // Each thread registers addresses from its own stack, so getting another running thread's
      // object back shows up as a mismatch.
      int mine[8];
      LHANDLE handles[8] = {};
      for (int round = 0; round < kRounds; round++) {
        // Rounds 0 to 7 fill the eight places; from round 8 on, each round first checks and closes
        // the handle made eight rounds earlier, then replaces it.
        int slot = round % 8;
        if (handles[slot] != NULLHANDLE) {
          void *object = nullptr;
          if (os2_handle_lookup(handles[slot], OS2_HANDLE_EVENT_SEM) != &mine[slot] ||
              os2_handle_close(handles[slot], OS2_HANDLE_EVENT_SEM, &object) != NO_ERROR || object != &mine[slot])
            failures++;
        }
        if (os2_handle_new(OS2_HANDLE_EVENT_SEM, &mine[slot], &handles[slot]) != NO_ERROR)
          failures++;
      }
      // Eight handles are still open after the last round and must be closed before the array they
      // point to goes out of scope.
      for (int slot = 0; slot < 8; slot++)
        if (os2_handle_close(handles[slot], OS2_HANDLE_EVENT_SEM, nullptr) != NO_ERROR)
          failures++;
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Os2Errno, RowsAndFallback) {
  const struct {
    int err;
    APIRET rc;
  } rows[] = {
      {0, NO_ERROR},
      {EPERM, ERROR_ACCESS_DENIED},
      {EACCES, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},
      {ENOTEMPTY, ERROR_ACCESS_DENIED},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EBADF, ERROR_INVALID_HANDLE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EFAULT, ERROR_INVALID_ADDRESS},
      {EINTR, ERROR_INTERRUPT},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOSPC, ERROR_DISK_FULL},
      {EBUSY, ERROR_SEM_BUSY},
      {ETIMEDOUT, ERROR_TIMEOUT},
      {ESRCH, ERROR_INVALID_THREADID},
      {ENOSYS, ERROR_NOT_SUPPORTED},
      {ENOTSUP, ERROR_NOT_SUPPORTED},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.err);
    EXPECT_EQ(os2_rc_from_errno(row.err), row.rc);
    // ERROR_LOCKED is in no row, so a fallback that wins over a listed errno cannot pass unseen.
    EXPECT_EQ(os2_rc_from_errno(row.err, ERROR_LOCKED), row.rc) << "a row lost to the fallback";
  }
  // EXDEV has no row: it gives the default fallback when the caller names none, and the caller's
  // own otherwise.
  EXPECT_EQ(os2_rc_from_errno(EXDEV), ERROR_GEN_FAILURE);
  EXPECT_EQ(os2_rc_from_errno(EXDEV, ERROR_NOT_SUPPORTED), ERROR_NOT_SUPPORTED);
  // A value that is no errno at all takes the same path as an unlisted one.
  EXPECT_EQ(os2_rc_from_errno(-1, ERROR_LOCKED), ERROR_LOCKED);
}
