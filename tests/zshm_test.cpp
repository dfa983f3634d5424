// SPDX-License-Identifier: MIT
// tests/zshm_test.cpp: named shared memory segments and their lock, with
// real processes (the helper program of tests/support/zshm-helper.cpp):
// key derivation and published names, sharing, the recorded size, the
// lifetime however the last user ends, the lock across processes
// (waiting, foreign unlock, a killed holder), and the failure paths; then
// what keeps the files safe: owner-only files, refusal of files that other
// users could have planted or reached (with a second local user when run as
// root), fork children as users of their own, create-or-open while others
// come and go, and the sweep of what ended users left.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zipc-private.h"
#include "znamedfile-private.h"
#include "ztest-native.h"
#include "ztest-os2.h"
#include "ztest-process.h"
#include "ztest-support.h"
#include "ztest-user.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string zz_key_of(const std::string &name) {
  char *key = z_ipc_get_platform_key((name + "_z_shm_object").c_str(), FALSE);
  std::string out = key != nullptr ? key : "";
  z_free(key);
  return out;
}

bool zz_exists(const std::string &file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0;
}

std::string zz_segment_file(const std::string &name) { return "/dev/shm/zcore-sharemem." + zz_key_of(name); }
std::string zz_lock_file(const std::string &name) { return "/dev/shm/zcore-sem32." + zz_key_of(name); }

/* Whether the lock under test hands on the lock of an ended holder by
 * itself: the pthread mutex of both back ends needs the kernel's robust
 * lists for that. */
constexpr bool zz_lock_hands_on_without_robust_lists() { return false; }

/* Names unique to the run; each test checks at its end that none of its
 * names left a file behind. */
class ZShmTest : public ZCoreTest {
 protected:
  std::string unique(const std::string &what = "seg") {
    static std::atomic<int> serial{0};
    std::string name = "ztest shm " + what + " " + std::to_string(getpid()) + "." + std::to_string(++serial);
    names_.push_back(name);
    return name;
  }
  void TearDown() override {
    for (const std::string &name : names_) {
      EXPECT_FALSE(zz_exists(zz_segment_file(name))) << name;
      EXPECT_FALSE(zz_exists(zz_lock_file(name))) << name;
    }
    ZCoreTest::TearDown();
  }
  std::vector<std::string> names_;
};

constexpr char kLockRefused[] =
    "Access denied to the shared memory lock's file: only a regular file of this user that others cannot open is "
    "used";
constexpr char kSegmentRefused[] =
    "Access denied to the shared memory segment's file: only a regular file of this user that others cannot open "
    "is used";

/* Asserts that error holds code, native code and message, and frees it. */
void zz_expect_error(ZError *&error, zint32 code, zint32 native, const char *message) {
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), code);
  EXPECT_EQ(z_error_get_native_code(error), native);
  EXPECT_STREQ(z_error_get_message(error), message);
  z_error_free(error);
  error = nullptr;
}

TEST(ZIpc, KeyIsTheSha1OfTheNameInLowercaseHex) {
  struct Row {
    std::string name;
    const char *key;
  };
  const Row rows[] = {
      {"_z_shm_object", "1733b1429a8d22e371f2e8de38abb1678241ec1f"},
      {"abc_z_shm_object", "58a9e997dd215af1d3f885109b772fa7cbd6cc30"},
      {"with space\\and\\backslash_z_shm_object", "324fb84d44459dea86906e6cb3a0d62f9d78794b"},
      {std::string(10000, 'x') + "_z_shm_object", "af8457394ac041f3c871d89894df99a8f48e7ea5"},
  };
  z_core_init();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name.size());
    for (zboolean posix : {FALSE, TRUE}) {
      char *key = z_ipc_get_platform_key(row.name.c_str(), posix);
      EXPECT_STREQ(key, row.key);
      z_free(key);
    }
  }
  EXPECT_EQ(z_ipc_get_platform_key(nullptr, FALSE), nullptr);
  z_core_shutdown();
}

TEST_F(ZShmTest, NullArgumentsAreRefused) {
  ZError *error = nullptr;
  EXPECT_EQ(z_shm_new(nullptr, 100, Z_SHM_ACCESS_READWRITE, &error), nullptr);
  zz_expect_error(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, "Invalid input argument");
  EXPECT_FALSE(z_shm_lock(nullptr, &error));
  zz_expect_error(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, "Invalid input argument");
  EXPECT_FALSE(z_shm_unlock(nullptr, &error));
  zz_expect_error(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, "Invalid input argument");
  EXPECT_EQ(z_shm_new(nullptr, 100, Z_SHM_ACCESS_READWRITE, nullptr), nullptr);
  EXPECT_EQ(z_shm_get_address(nullptr), nullptr);
  EXPECT_EQ(z_shm_get_size(nullptr), 0u);
  z_shm_free(nullptr);
  z_shm_take_ownership(nullptr);
}

/* Names of any length and content give one segment each, published under
 * the key; another process finds each by its name. */
TEST_F(ZShmTest, EveryNameGivesItsOwnSegmentSeenByOtherProcesses) {
  std::vector<std::string> names = {unique(""), unique("back\\slash\\ and space"), unique("ABC"), unique("abc"),
                                    unique(std::string(10000, 'n'))};
  std::vector<ZShm *> shms;
  for (size_t i = 0; i < names.size(); i++) {
    ZError *error = nullptr;
    ZShm *shm = z_shm_new(names[i].c_str(), static_cast<zsize>(100 + i), Z_SHM_ACCESS_READWRITE, &error);
    ASSERT_NE(shm, nullptr) << z_error_get_message(error);
    EXPECT_EQ(z_shm_get_size(shm), 100 + i);
    auto *bytes = static_cast<unsigned char *>(z_shm_get_address(shm));
    EXPECT_EQ(std::count(bytes, bytes + 100 + i, 0), static_cast<long>(100 + i)) << "zero-filled";
    bytes[0] = static_cast<unsigned char>('A' + i);
    EXPECT_TRUE(zz_exists(zz_segment_file(names[i])));
    EXPECT_TRUE(zz_exists(zz_lock_file(names[i])));
    EXPECT_EQ(zz_key_of(names[i]).size(), 40u);
    shms.push_back(shm);
  }
  ZTestChild child;
  ASSERT_TRUE(child.started());
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(i);
    /* Asked for more than the segment has: the segment's own size. */
    EXPECT_EQ(child.call("open " + ztest_encode(names[i]) + " 4096"), "ok " + std::to_string(100 + i));
    char hex[8];
    snprintf(hex, sizeof hex, "%02x", 'A' + static_cast<int>(i));
    EXPECT_EQ(child.call("peek 0 1"), std::string("ok ") + hex);
    EXPECT_EQ(child.call("poke 1 back"), "ok");
    EXPECT_EQ(memcmp(static_cast<char *>(z_shm_get_address(shms[i])) + 1, "back", 4), 0);
    EXPECT_EQ(child.call("free"), "ok");
  }
  /* Asked for less: capped at the request; 0 takes the segment's size. */
  EXPECT_EQ(child.call("open " + ztest_encode(names[0]) + " 50"), "ok 50");
  EXPECT_EQ(child.call("free"), "ok");
  EXPECT_EQ(child.call("open " + ztest_encode(names[0]) + " 0"), "ok 100");
  EXPECT_EQ(child.call("free"), "ok");
  for (ZShm *shm : shms)
    z_shm_free(shm);
}

/* A segment outlives its creator while another process uses it, and goes
 * with its last user however that one ends: a new user finds zeros. */
TEST_F(ZShmTest, SegmentGoesWithItsLastUserHoweverItEnds) {
  for (const char *end : {"free", "return", "exit", "kill"}) {
    SCOPED_TRACE(end);
    std::string name = unique(end);
    std::string encoded = ztest_encode(name);
    {
      ZTestChild creator;
      ASSERT_EQ(creator.call("open " + encoded + " 64"), "ok 64");
      ASSERT_EQ(creator.call("poke 0 kept"), "ok");
      ZShm *shm = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr);
      ASSERT_NE(shm, nullptr);
      if (std::string(end) == "kill")
        creator.kill(SIGKILL);
      else
        creator.send(end);
      creator.close_input();
      EXPECT_NE(creator.wait(), -1);
      EXPECT_EQ(memcmp(z_shm_get_address(shm), "kept", 4), 0) << "outlives its creator";
      ZTestChild later;
      EXPECT_EQ(later.call("open " + encoded + " 64"), "ok 64");
      EXPECT_EQ(later.call("peek 0 4"), "ok 6b657074");
      EXPECT_EQ(later.call("free"), "ok");
      z_shm_free(shm);
    }
    /* Now the helper is the last user. */
    ZTestChild last;
    ASSERT_EQ(last.call("open " + encoded + " 64"), "ok 64");
    ASSERT_EQ(last.call("peek 0 4"), "ok 00000000") << "gone with its last user";
    ASSERT_EQ(last.call("poke 0 left"), "ok");
    if (std::string(end) == "kill")
      last.kill(SIGKILL);
    else
      last.send(end);
    last.close_input();
    EXPECT_NE(last.wait(), -1);
    ZShm *shm = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr);
    ASSERT_NE(shm, nullptr);
    EXPECT_EQ(memcmp(z_shm_get_address(shm), "\0\0\0\0", 4), 0) << "a fresh segment";
    z_shm_free(shm);
  }
}

TEST_F(ZShmTest, LockOfAnotherProcessWaitsUntilUnlocked) {
  std::string name = unique("lock");
  ZShm *shm = z_shm_new(name.c_str(), 16, Z_SHM_ACCESS_READWRITE, nullptr);
  ASSERT_NE(shm, nullptr);
  ZTestChild child;
  ASSERT_EQ(child.call("open " + ztest_encode(name) + " 16"), "ok 16");
  ASSERT_TRUE(z_shm_lock(shm, nullptr));
  EXPECT_EQ(child.call("lock", 200), "") << "waits while held";
  ASSERT_TRUE(z_shm_unlock(shm, nullptr));
  EXPECT_EQ(child.line(), "ok");
  /* Now the child holds it: no other thread or process can unlock it. */
  ZError *error = nullptr;
  EXPECT_FALSE(z_shm_unlock(shm, &error));
  zz_expect_error(error, Z_ERROR_IPC_ACCESS, ZTestNative::kNotOwner, "Failed to unlock memory segment");
  zboolean other_thread = TRUE;
  std::thread([&] { other_thread = z_shm_unlock(shm, nullptr); }).join();
  EXPECT_FALSE(other_thread);
  EXPECT_EQ(child.call("unlock"), "ok") << "still the child's";
  EXPECT_EQ(child.call("unlock"), "err " + std::to_string(Z_ERROR_IPC_ACCESS) + " " + std::to_string(ZTestNative::kNotOwner));
  ASSERT_TRUE(z_shm_lock(shm, nullptr));
  ASSERT_TRUE(z_shm_unlock(shm, nullptr));
  EXPECT_EQ(child.call("free"), "ok");
  z_shm_free(shm);
}

/* Two objects of one name in one process share the segment and its lock,
 * and each is locked from a thread of its own: the threads one after the
 * other or at the same time, and then both objects freed in either order;
 * or each thread freeing its object when done, while the other thread
 * holds the lock through its own. Whatever the order, the lock excludes,
 * no free reports a failure, the first free keeps what the other object
 * still uses and the second leaves nothing. */
TEST_F(ZShmTest, TwoObjectsOfOneNameUsedFromTwoThreadsAreFreedCleanly) {
  enum Use { kInTurn, kAtOnce, kFreedWhileTheOtherHolds };
  struct Row {
    const char *what;
    Use use;
    int freed_first; /* 0: the object made first, 1: the one made second */
  };
  const Row rows[] = {
      {"in turn, first freed first", kInTurn, 0},
      {"in turn, second freed first", kInTurn, 1},
      {"at once, first freed first", kAtOnce, 0},
      {"at once, second freed first", kAtOnce, 1},
      {"first freed while the second is locked", kFreedWhileTheOtherHolds, 0},
      {"second freed while the first is locked", kFreedWhileTheOtherHolds, 1},
  };
  constexpr int kRounds = 2000;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::string name = unique("two");
    ZShm *shms[2];
    for (ZShm *&shm : shms) {
      shm = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr);
      ASSERT_NE(shm, nullptr);
    }
    ASSERT_EQ(z_shm_get_address(shms[0]), z_shm_get_address(shms[1])) << "one mapping in one process";
    auto *count = static_cast<volatile int *>(z_shm_get_address(shms[0]));
    std::atomic<int> failures{0};
    auto rounds = [&](ZShm *shm) {
      for (int i = 0; i < kRounds; i++) {
        if (!z_shm_lock(shm, nullptr)) {
          failures++;
          continue;
        }
        *count = *count + 1;
        if (!z_shm_unlock(shm, nullptr))
          failures++;
      }
    };
    ZShm *first = shms[row.freed_first], *second = shms[1 - row.freed_first];
    std::string freed_output[2];
    if (row.use == kInTurn) {
      std::thread(rounds, shms[0]).join();
      std::thread(rounds, shms[1]).join();
    } else if (row.use == kAtOnce) {
      std::thread a(rounds, shms[0]), b(rounds, shms[1]);
      a.join();
      b.join();
    } else {
      /* Once both threads are through their rounds, the second object's
       * thread takes the lock and keeps it until the first object's thread
       * has freed its object. */
      std::promise<void> done, locked, freed;
      auto wait = [&](std::promise<void> &what) {
        if (what.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready)
          failures++;
      };
      std::thread holder([&] {
        rounds(second);
        wait(done);
        if (!z_shm_lock(second, nullptr))
          failures++;
        locked.set_value();
        wait(freed);
        if (!z_shm_unlock(second, nullptr))
          failures++;
      });
      std::thread([&] {
        rounds(first);
        done.set_value();
        wait(locked);
        freed_output[0] = ztest_output_of([&] { z_shm_free(first); });
        freed.set_value();
      }).join();
      holder.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(*count, 2 * kRounds) << "the lock excluded the other object's thread";
    if (row.use != kFreedWhileTheOtherHolds)
      freed_output[0] = ztest_output_of([&] { z_shm_free(first); });
    EXPECT_EQ(freed_output[0], "");
    EXPECT_TRUE(zz_exists(zz_segment_file(name))) << "still used by the other object";
    EXPECT_TRUE(zz_exists(zz_lock_file(name))) << "still used by the other object";
    EXPECT_TRUE(z_shm_lock(second, nullptr));
    EXPECT_TRUE(z_shm_unlock(second, nullptr));
    freed_output[1] = ztest_output_of([&] { z_shm_free(second); });
    EXPECT_EQ(freed_output[1], "");
    EXPECT_FALSE(zz_exists(zz_segment_file(name)));
    EXPECT_FALSE(zz_exists(zz_lock_file(name)));
  }
}

/* The holder is killed inside the lock: the next locker gets it at once,
 * with a warning, and holds it. */
TEST_F(ZShmTest, LockOfAKilledHolderGoesToTheNextLocker) {
  if (!zz_lock_hands_on_without_robust_lists() && !ztest_robust_lists_work())
    GTEST_SKIP() << "this system has no robust mutex lists (as under qemu-user): a killed owner's lock is never handed on";
  std::string name = unique("killed");
  ZShm *shm = z_shm_new(name.c_str(), 16, Z_SHM_ACCESS_READWRITE, nullptr);
  ASSERT_NE(shm, nullptr);
  ZTestChild holder;
  ASSERT_EQ(holder.call("open " + ztest_encode(name) + " 16"), "ok 16");
  ASSERT_EQ(holder.call("lock"), "ok");
  ZTestChild waiter;
  ASSERT_EQ(waiter.call("open " + ztest_encode(name) + " 16"), "ok 16");
  waiter.send("lock");
  EXPECT_EQ(waiter.line(100), "");
  auto start = Clock::now();
  holder.kill(SIGKILL);
  EXPECT_EQ(waiter.line(1000), "ok");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(waiter.diag().find("** Warning: ZShm::z_shm_lock: "), std::string::npos) << waiter.diag();
  /* The lock changes hands while the killed process is still ending; it
   * stops using the segment a little later, when its files are closed. */
  ASSERT_NE(holder.wait(), -1);
  /* The waiter holds it now; killed too, it hands it to this process. */
  waiter.kill(SIGKILL);
  ASSERT_NE(waiter.wait(), -1);
  std::string out = ztest_output_of([&] { EXPECT_TRUE(z_shm_lock(shm, nullptr)); });
  EXPECT_EQ(out, "** Warning: ZShm::z_shm_lock: the previous holder of the lock ended while holding it **\n");
  EXPECT_TRUE(z_shm_unlock(shm, nullptr));
  EXPECT_TRUE(z_shm_lock(shm, nullptr));
  EXPECT_TRUE(z_shm_unlock(shm, nullptr));
  z_shm_free(shm);
}

/* A thread that ends while holding the lock hands it on like a killed
 * process: the next locker of this process gets it, with the warning. */
TEST_F(ZShmTest, LockOfAThreadThatEndedHoldingItGoesToTheNextLocker) {
  if (!zz_lock_hands_on_without_robust_lists() && !ztest_robust_lists_work())
    GTEST_SKIP() << "this system has no robust mutex lists (as under qemu-user): an ended owner's lock is never handed on";
  std::string name = unique("thread-ended");
  ZShm *shm = z_shm_new(name.c_str(), 16, Z_SHM_ACCESS_READWRITE, nullptr);
  ASSERT_NE(shm, nullptr);
  zboolean taken = FALSE;
  std::thread([&] { taken = z_shm_lock(shm, nullptr); }).join();
  ASSERT_TRUE(taken);
  auto start = Clock::now();
  std::string out = ztest_output_of([&] { EXPECT_TRUE(z_shm_lock(shm, nullptr)); });
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(out, "** Warning: ZShm::z_shm_lock: the previous holder of the lock ended while holding it **\n");
  EXPECT_TRUE(z_shm_unlock(shm, nullptr));
  /* Handed on cleanly, the next take gives no warning. */
  out = ztest_output_of([&] { EXPECT_TRUE(z_shm_lock(shm, nullptr)); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(z_shm_unlock(shm, nullptr));
  z_shm_free(shm);
}

#ifdef __GLIBC__
/* A waiter whose wake-up was lost still gets the lock: the holder frees
 * the lock word (here by hand, through the lock file's memory: the C
 * library's mutex starts with it) and is killed before the wake-up call
 * that its release would make. The system wakes nobody for such an end
 * (the word names no thread any more), so a waiter that slept for good
 * would wait for ever. */
TEST_F(ZShmTest, LockWaiterWhoseWakeUpDiedWithTheHolderGetsItAfterAll) {
  if (!ztest_robust_lists_work())
    GTEST_SKIP() << "this system has no robust mutex lists (as under qemu-user): an ended owner's lock is never handed on";
  std::string name = unique("lost-wake");
  ZShm *shm = z_shm_new(name.c_str(), 16, Z_SHM_ACCESS_READWRITE, nullptr);
  ASSERT_NE(shm, nullptr);
  int fd = open(zz_lock_file(name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void *addr = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(addr, MAP_FAILED);
  auto *word = static_cast<uint32_t *>(addr);
  constexpr uint32_t kWaiters = 0x80000000u;
  ZTestChild holder;
  ASSERT_EQ(holder.call("open " + ztest_encode(name) + " 16"), "ok 16");
  ASSERT_EQ(holder.call("lock"), "ok");
  ZTestChild waiter;
  ASSERT_EQ(waiter.call("open " + ztest_encode(name) + " 16"), "ok 16");
  waiter.send("lock");
  /* The waiter sleeps once it marked the word contended. */
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while ((__atomic_load_n(word, __ATOMIC_SEQ_CST) & kWaiters) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(__atomic_load_n(word, __ATOMIC_SEQ_CST) & kWaiters, 0u);
  __atomic_exchange_n(word, 0u, __ATOMIC_SEQ_CST);
  holder.kill(SIGKILL);
  ASSERT_NE(holder.wait(), -1);
  EXPECT_EQ(waiter.line(3000), "ok") << "the waiter still sleeps";
  munmap(addr, sizeof(uint32_t));
  waiter.kill(SIGKILL);
  ASSERT_NE(waiter.wait(), -1);
  z_shm_free(shm);
}
#endif

#ifndef ZTEST_BACKEND_OS2
/* The POSIX back end's lock is an error-checking one: its holder taking it
 * again is refused (the OS/2 back end counts nested requests instead). */
TEST_F(ZShmTest, HolderTakingTheLockAgainIsRefused) {
  std::string name = unique("again");
  ZShm *shm = z_shm_new(name.c_str(), 16, Z_SHM_ACCESS_READWRITE, nullptr);
  ASSERT_NE(shm, nullptr);
  ASSERT_TRUE(z_shm_lock(shm, nullptr));
  ZError *error = nullptr;
  EXPECT_FALSE(z_shm_lock(shm, &error));
  zz_expect_error(error, Z_ERROR_IPC_DEADLOCK, EDEADLK, "Failed to lock memory segment");
  EXPECT_TRUE(z_shm_unlock(shm, nullptr)) << "still held once";
  EXPECT_FALSE(z_shm_unlock(shm, nullptr));
  z_shm_free(shm);
}

/* A lock file in use whose record is not this build's (another ABI's
 * pthread mutex, another kind of lock) is refused with a message that says
 * so, and nothing is left of the attempt. */
TEST_F(ZShmTest, LockRecordOfAnotherKindIsRefused) {
  for (size_t size : {static_cast<size_t>(24), static_cast<size_t>(128), static_cast<size_t>(4096)}) {
    SCOPED_TRACE(size);
    std::string name = unique("foreign-lock");
    ZNamedFile *foreign = nullptr;
    ASSERT_EQ(z_named_file_create(zz_lock_file(name).c_str(), size, PROT_READ | PROT_WRITE, nullptr, nullptr,
                                  &foreign),
              0);
    /* Another kind's bytes: nothing this build's record holds. */
    memset(foreign->addr, 0x5a, size);
    ZError *error = nullptr;
    EXPECT_EQ(z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(z_error_get_code(error), Z_ERROR_IPC_FAILED);
    EXPECT_EQ(z_error_get_native_code(error), 0);
    EXPECT_NE(std::string(z_error_get_message(error)).find("The shared memory lock was made by a "),
              std::string::npos)
        << z_error_get_message(error);
    z_error_free(error);
    EXPECT_FALSE(zz_exists(zz_segment_file(name))) << "the segment went with the failure";
    EXPECT_EQ(z_named_file_close(foreign, nullptr), 0);
  }
}
#endif

/* Every allocation of z_shm_new fails in turn: each failure is reported
 * with its own message, leaves nothing behind, and the name stays free. */
TEST_F(ZShmTest, FailedAllocationsAreReportedAndLeaveNothing) {
  std::string name = unique("alloc");
  const std::vector<std::string> messages = {
      "Failed to allocate memory for shared segment", "Failed to allocate memory for segment name",
      "Failed to allocate memory for shared memory name", "Invalid input argument"};
  int failures = 0;
  for (long n = 1; n < 50; n++) {
    SCOPED_TRACE(n);
    ZError *error = nullptr;
    ZTestAllocator::fail_nth(n);
    ZShm *shm = nullptr;
    ztest_output_of([&] { shm = z_shm_new(name.c_str(), 32, Z_SHM_ACCESS_READWRITE, &error); });
    ZTestAllocator::fail_nth(0);
    if (shm != nullptr) {
      EXPECT_EQ(error, nullptr);
      z_shm_free(shm);
      break;
    }
    failures++;
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(z_error_get_code(error) == Z_ERROR_IPC_NO_RESOURCES ||
                z_error_get_code(error) == Z_ERROR_IPC_INVALID_ARGUMENT);
    EXPECT_NE(std::find(messages.begin(), messages.end(), z_error_get_message(error)), messages.end())
        << z_error_get_message(error);
    z_error_free(error);
    EXPECT_FALSE(zz_exists(zz_segment_file(name)));
    EXPECT_FALSE(zz_exists(zz_lock_file(name)));
  }
  EXPECT_GE(failures, 4) << "object, name text, hash, two published names";
}

/* Refused system calls come back with their message and the layer's code
 * as native code, for a new segment and for an existing one. */
TEST_F(ZShmTest, RefusedPlatformCallsAreReported) {
  std::string name = unique("refused");
  ZNamedFileCalls saved = z_named_file_calls;
  ZError *error = nullptr;

  z_named_file_calls.mmap = [](void *, size_t, int, int, int, off_t) -> void * { return errno = ENOMEM, MAP_FAILED; };
  EXPECT_EQ(z_shm_new(name.c_str(), 32, Z_SHM_ACCESS_READWRITE, &error), nullptr);
  z_named_file_calls = saved;
  zz_expect_error(error, Z_ERROR_IPC_NO_RESOURCES, ZTestNative::kNoMemory,
                  "Failed to call DosAllocSharedMem() to allocate shared memory");

  /* Only the lock's file cannot be opened. */
  z_named_file_calls.open = [](const char *path, int flags, mode_t mode) {
    if (strstr(path, "sem32") != nullptr)
      return errno = EACCES, -1;
    return open(path, flags, mode);
  };
  EXPECT_EQ(z_shm_new(name.c_str(), 32, Z_SHM_ACCESS_READWRITE, &error), nullptr);
  z_named_file_calls = saved;
  zz_expect_error(error, Z_ERROR_IPC_ACCESS, ZTestNative::kAccessDenied, kLockRefused);
  EXPECT_FALSE(zz_exists(zz_segment_file(name))) << "the segment went with the failure";

  /* The segment exists (another process holds it) but cannot be mapped. */
  ZTestChild child;
  ASSERT_EQ(child.call("open " + ztest_encode(name) + " 32"), "ok 32");
  z_named_file_calls.mmap = [](void *, size_t, int, int, int, off_t) -> void * { return errno = ENOMEM, MAP_FAILED; };
  EXPECT_EQ(z_shm_new(name.c_str(), 32, Z_SHM_ACCESS_READWRITE, &error), nullptr);
  z_named_file_calls = saved;
  zz_expect_error(error, Z_ERROR_IPC_NO_RESOURCES, ZTestNative::kNoMemory,
                  "Failed to call DosGetNamedSharedMem() to get shared memory");

  /* Unmapping refused at the end: an error line, and the release goes on. */
  ZShm *shm = z_shm_new(name.c_str(), 32, Z_SHM_ACCESS_READWRITE, nullptr);
  ASSERT_NE(shm, nullptr);
  void *addr = z_shm_get_address(shm);
  EXPECT_EQ(child.call("free"), "ok");
  z_named_file_calls.munmap = [](void *, size_t) { return errno = EINVAL, -1; };
  std::string out = ztest_output_of([&] { z_shm_free(shm); });
  z_named_file_calls = saved;
  munmap(addr, 32);
  EXPECT_EQ(out, "** Error: ZShm::zz_shm_clean_handle: DosFreeMem() failed **\n");
}

/* A read-only segment is mapped without write access. */
TEST_F(ZShmTest, ReadOnlyAccessMapsWithoutWrite) {
  std::string name = unique("ro");
  ZShm *shm = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READONLY, nullptr);
  ASSERT_NE(shm, nullptr);
  void *base = nullptr;
  size_t size = 0;
  int prot = 0;
  ASSERT_TRUE(z_named_file_query(z_shm_get_address(shm), &base, &size, &prot));
  EXPECT_EQ(prot & PROT_WRITE, 0);
  EXPECT_TRUE(z_shm_lock(shm, nullptr));
  EXPECT_TRUE(z_shm_unlock(shm, nullptr));
  z_shm_free(shm);
}

/* ---- the files: who may use them ---------------------------------------- */

struct ZTestFileState {
  bool present;
  mode_t mode;
  uid_t uid;
  ino_t ino;
  off_t size;
};

ZTestFileState zz_state_of(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return {false, 0, 0, 0, 0};
  return {true, st.st_mode, st.st_uid, st.st_ino, st.st_size};
}

void zz_expect_same(const ZTestFileState &a, const ZTestFileState &b) {
  EXPECT_EQ(a.present, b.present);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.uid, b.uid);
  EXPECT_EQ(a.ino, b.ino);
  EXPECT_EQ(a.size, b.size);
}

std::string zz_read_file(const std::string &path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char chunk[256];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0)
    out.append(chunk, static_cast<size_t>(n));
  if (fd >= 0)
    close(fd);
  return out;
}

void zz_write_file(const std::string &path, const std::string &bytes, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

/* Whatever the umask, both files are the owner's alone. */
TEST_F(ZShmTest, FilesAreOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    std::string name = unique("umask");
    mode_t saved = umask(mask);
    ZShm *shm = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr);
    umask(saved);
    ASSERT_NE(shm, nullptr);
    for (const std::string &file : {zz_segment_file(name), zz_lock_file(name)}) {
      ZTestFileState st = zz_state_of(file);
      EXPECT_EQ(st.mode & 07777, 0600u) << file;
      EXPECT_EQ(st.uid, geteuid()) << file;
    }
    /* The user's other processes still get in. */
    ZTestChild other;
    EXPECT_EQ(other.call("open " + ztest_encode(name) + " 64"), "ok 64");
    EXPECT_EQ(other.call("free"), "ok");
    z_shm_free(shm);
  }
}

/* A file at the segment's or the lock's name that is no regular file of
 * this user closed to others is refused with Z_ERROR_IPC_ACCESS and left
 * exactly as it was: no truncation, no write through a link, no removal. */
TEST_F(ZShmTest, FilesFailingTheChecksAreRefusedAndLeftAsTheyWere) {
  ZTestOtherUser other;
  struct Row {
    const char *what;
    bool lock_file; /* planted at the lock's name, else at the segment's */
    bool needs_other_user;
    void (*plant)(const std::string &path, const std::string &target, uid_t other_uid);
  };
  const Row rows[] = {
      {"a symbolic link", false, false,
       [](const std::string &path, const std::string &target, uid_t) {
         ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
       }},
      {"a symbolic link at the lock", true, false,
       [](const std::string &path, const std::string &target, uid_t) {
         ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
       }},
      {"a file others may read", false, false,
       [](const std::string &path, const std::string &, uid_t) { zz_write_file(path, "planted", 0644); }},
      {"a file the group may write", true, false,
       [](const std::string &path, const std::string &, uid_t) { zz_write_file(path, "planted", 0620); }},
      {"a fifo", false, false,
       [](const std::string &path, const std::string &, uid_t) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a directory", true, false,
       [](const std::string &path, const std::string &, uid_t) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
      {"another user's owner-only file", false, true,
       [](const std::string &path, const std::string &, uid_t uid) {
         zz_write_file(path, "planted", 0600);
         ASSERT_EQ(chown(path.c_str(), uid, static_cast<gid_t>(-1)), 0);
       }},
      {"another user's file open to all", true, true,
       [](const std::string &path, const std::string &, uid_t uid) {
         zz_write_file(path, std::string(200, 'p'), 0666);
         ASSERT_EQ(chown(path.c_str(), uid, static_cast<gid_t>(-1)), 0);
       }},
  };
  const std::string target = "/tmp/ztest-shm-target." + std::to_string(getpid());
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needs_other_user && !other.made()) {
      printf("skipped \"%s\": %s\n", row.what, other.why().c_str());
      continue;
    }
    std::string name = unique("planted");
    std::string planted = row.lock_file ? zz_lock_file(name) : zz_segment_file(name);
    std::string partner = row.lock_file ? zz_segment_file(name) : zz_lock_file(name);
    zz_write_file(target, "precious", 0600);
    row.plant(planted, target, other.uid());
    if (HasFatalFailure())
      return;
    ZTestFileState before = zz_state_of(planted);
    ZError *error = nullptr;
    EXPECT_EQ(z_shm_buffer_new(name.c_str(), 64, &error), nullptr);
    zz_expect_error(error, Z_ERROR_IPC_ACCESS, ZTestNative::kAccessDenied, row.lock_file ? kLockRefused : kSegmentRefused);
    EXPECT_EQ(z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READONLY, nullptr), nullptr) << "read-only too";
    zz_expect_same(zz_state_of(planted), before);
    EXPECT_EQ(zz_read_file(target), "precious") << "nothing written through a link";
    EXPECT_FALSE(zz_exists(partner)) << "the other file went with the failure";
    if (S_ISDIR(before.mode))
      rmdir(planted.c_str());
    else
      unlink(planted.c_str());
    unlink(target.c_str());
  }
}

/* Another local user can neither open a user's ring nor get the user to
 * adopt files it made first; meanwhile the user's calls never wait for it. */
TEST_F(ZShmTest, AnotherUserCanNeitherReachNorPlantARing) {
  ZTestOtherUser other;
  if (!other.made())
    GTEST_SKIP() << other.why();
  /* The victim's ring, made with a umask that would let anybody in. */
  std::string name = unique("victim");
  mode_t saved = umask(0);
  ZShmBuffer *ring = z_shm_buffer_new(name.c_str(), 64, nullptr);
  umask(saved);
  ASSERT_NE(ring, nullptr);
  ASSERT_EQ(z_shm_buffer_write(ring, "secret", 6, nullptr), 6);
  {
    ZTestChild stranger(other.uid(), other.gid());
    std::string access = "err " + std::to_string(Z_ERROR_IPC_ACCESS) + " " + std::to_string(ZTestNative::kAccessDenied);
    EXPECT_EQ(stranger.call("buf " + ztest_encode(name) + " 64"), access);
    EXPECT_EQ(stranger.call("open " + ztest_encode(name) + " 73 ro"), access);
    /* The victim's own calls go on at once. */
    EXPECT_EQ(z_shm_buffer_get_used_space(ring, nullptr), 6);
    ZShmBuffer *again = z_shm_buffer_new(name.c_str(), 64, nullptr);
    ASSERT_NE(again, nullptr);
    z_shm_buffer_free(again);
  }
  z_shm_buffer_free(ring);

  /* The stranger makes the name first: its files are refused, not adopted,
   * and stay as they were, for the stranger's own use. */
  std::string first = unique("squatted");
  ZTestChild stranger(other.uid(), other.gid());
  ASSERT_EQ(stranger.call("buf " + ztest_encode(first) + " 64"), "ok");
  ZTestFileState segment = zz_state_of(zz_segment_file(first)), lock = zz_state_of(zz_lock_file(first));
  EXPECT_EQ(segment.uid, other.uid());
  ZError *error = nullptr;
  EXPECT_EQ(z_shm_buffer_new(first.c_str(), 64, &error), nullptr);
  zz_expect_error(error, Z_ERROR_IPC_ACCESS, ZTestNative::kAccessDenied, kSegmentRefused);
  zz_expect_same(zz_state_of(zz_segment_file(first)), segment);
  zz_expect_same(zz_state_of(zz_lock_file(first)), lock);
  EXPECT_EQ(stranger.call("bwrite mine"), "ok 4");
  EXPECT_EQ(stranger.call("bread 10"), "ok 4 mine");
  EXPECT_EQ(stranger.call("bfree"), "ok");
}

/* ---- fork ------------------------------------------------------------------ */

/* One line from fd within the time, "" when none came. */
std::string zz_pipe_line(int fd, int timeout_ms = 10000) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.empty() || got.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    struct pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
      return "";
    char ch;
    if (read(fd, &ch, 1) != 1)
      return "";
    got += ch;
  }
  got.pop_back();
  return got;
}

void zz_pipe_say(int fd, const char *what) {
  std::string line = std::string(what) + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return;
}

/* A child of fork is a user of its own, whether it goes on with what it
 * inherited or opens the name again: the parent's free leaves the segment
 * and the lock to it, a fresh open in the parent finds the child's data and
 * waits for the lock the child holds, and the last of the two removes it. */
TEST_F(ZShmTest, ForkedChildIsAUserOfItsOwn) {
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopened by name" : "inherited");
    std::string name = unique(reopen ? "fork-reopen" : "fork-inherit");
    ZShm *shm = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr);
    ASSERT_NE(shm, nullptr);
    int down[2], up[2];
    ASSERT_EQ(pipe2(down, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(up, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
      ZShm *mine = reopen ? z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr) : shm;
      if (mine == nullptr || !z_shm_lock(mine, nullptr))
        _exit(1);
      memcpy(z_shm_get_address(mine), "child", 5);
      zz_pipe_say(up[1], "locked");
      if (zz_pipe_line(down[0]) != "unlock" || !z_shm_unlock(mine, nullptr))
        _exit(2);
      zz_pipe_say(up[1], "unlocked");
      if (zz_pipe_line(down[0]) != "end")
        _exit(3);
      if (reopen)
        z_shm_free(mine);
      z_shm_free(shm);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(down[0]);
    close(up[1]);
    ASSERT_EQ(zz_pipe_line(up[0]), "locked");
    z_shm_free(shm);
    EXPECT_TRUE(zz_exists(zz_segment_file(name))) << "the child still uses it";
    EXPECT_TRUE(zz_exists(zz_lock_file(name))) << "the child still uses it";
    ZShm *again = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(memcmp(z_shm_get_address(again), "child", 5), 0) << "the child's segment, not a fresh one";
    auto locked = std::async(std::launch::async,
                             [&] { return z_shm_lock(again, nullptr) && z_shm_unlock(again, nullptr); });
    EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the lock is the one the child holds";
    zz_pipe_say(down[1], "unlock");
    EXPECT_EQ(zz_pipe_line(up[0]), "unlocked");
    ASSERT_EQ(locked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(locked.get());
    zz_pipe_say(down[1], "end");
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(down[1]);
    close(up[0]);
    EXPECT_TRUE(zz_exists(zz_segment_file(name))) << "the parent still uses it";
    z_shm_free(again);
  }
}

/* A thread that holds the lock may fork (the fork handlers take only the
 * named objects' own list lock), and a child that ends at once takes
 * nothing with it. */
TEST_F(ZShmTest, ForkWhileHoldingTheLockLeavesItToTheHolder) {
  std::string name = unique("fork-held");
  ZShm *shm = z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr);
  ASSERT_NE(shm, nullptr);
  ASSERT_TRUE(z_shm_lock(shm, nullptr));
  pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(z_shm_unlock(shm, nullptr));
  ZTestChild other;
  EXPECT_EQ(other.call("open " + ztest_encode(name) + " 64"), "ok 64");
  EXPECT_EQ(other.call("lock"), "ok") << "nobody holds it now";
  EXPECT_EQ(other.call("unlock"), "ok");
  EXPECT_EQ(other.call("free"), "ok");
  z_shm_free(shm);
}

/* ---- others coming and going ------------------------------------------------ */

/* Two processes create-or-open and free one name in a loop while a third
 * one opens it and is killed at random moments: no call fails because the
 * other user left between the create step and the open step. */
TEST_F(ZShmTest, CreateOrOpenNeverFailsWhileOthersComeAndGo) {
  std::string name = unique("churn");
  std::string encoded = ztest_encode(name);
  ZTestChild a, b;
  a.send("churn " + encoded + " 64 3000");
  b.send("churn " + encoded + " 64 3000");
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  std::string done_a, done_b;
  for (int round = 0; round < 200 && (done_a.empty() || done_b.empty()); round++) {
    {
      ZTestChild victim;
      victim.send("open " + encoded + " 64");
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      victim.kill(SIGKILL);
      victim.wait();
    }
    if (done_a.empty())
      done_a = a.line(1);
    if (done_b.empty())
      done_b = b.line(1);
  }
  if (done_a.empty())
    done_a = a.line(60000);
  if (done_b.empty())
    done_b = b.line(60000);
  EXPECT_EQ(done_a, "ok 0");
  EXPECT_EQ(done_b, "ok 0");
  /* A killed last user may have left the files: the next user reclaims
   * them, and as the last one removes them. */
  z_shm_free(z_shm_new(name.c_str(), 64, Z_SHM_ACCESS_READWRITE, nullptr));
}

/* A ring whose only user ended without freeing it (killed, _exit, or a
 * return from main) is removed by the next process that creates a named
 * object, whatever its name. */
TEST_F(ZShmTest, ObjectsOfEndedUsersAreSweptByTheNextCreator) {
  for (const char *end : {"kill", "exit", "return"}) {
    SCOPED_TRACE(end);
    std::string name = unique(std::string("left-") + end);
    {
      ZTestChild user;
      ASSERT_EQ(user.call("buf " + ztest_encode(name) + " 4096"), "ok");
      if (std::string(end) == "kill")
        user.kill(SIGKILL);
      else
        user.send(end);
      user.close_input();
      EXPECT_NE(user.wait(), -1);
    }
    ZTestChild next;
    std::string other = unique("sweeper");
    ASSERT_EQ(next.call("open " + ztest_encode(other) + " 16"), "ok 16");
    /* The sweep passes over a file whose gate another process's sweep
     * holds at that moment: that one removes it, a moment later. */
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while ((zz_exists(zz_segment_file(name)) || zz_exists(zz_lock_file(name))) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(zz_exists(zz_segment_file(name))) << "the memory came back";
    EXPECT_FALSE(zz_exists(zz_lock_file(name)));
    EXPECT_EQ(next.call("free"), "ok");
  }
}

}  // namespace
