// SPDX-License-Identifier: MIT
// tests/os2/shm_test.cpp: the layer's named shared memory and the lifetime
// of its named objects (segments and mutex semaphores) across processes:
// creation races, the end of the last user however it ends, reclaiming
// what a killed process left, and owner death of a named mutex.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ztest-os2.h"
#include "ztest-support.h"

namespace {

/* A name unique to this run and this use. */
std::string zz_unique(const char *prefix, const char *what) {
  static std::atomic<int> serial{0};
  return std::string(prefix) + "ZTEST\\" + what + "." + std::to_string(getpid()) + "." + std::to_string(++serial);
}

/* The file the layer keeps for name (see os2-named.h). */
std::string zz_file_of(const std::string &name, size_t prefix_len, const char *space) {
  std::string file = std::string("/dev/shm/zcore-") + space + ".";
  for (size_t i = prefix_len; i < name.size(); i++) {
    char ch = name[i];
    file += ch == '\\' ? '.' : static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  }
  return file;
}

std::string zz_shm_file(const std::string &name) { return zz_file_of(name, 10, "sharemem"); }
std::string zz_sem_file(const std::string &name) { return zz_file_of(name, 7, "sem32"); }

bool zz_exists(const std::string &file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0;
}

/* Runs child in a forked process, which ends with its result as exit code
 * (or however child ends it), and returns the wait status. */
template <typename Fn>
int zz_in_child(Fn child) {
  pid_t pid = fork();
  if (pid == 0)
    _exit(child());
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

constexpr ULONG kReadWrite = PAG_COMMIT | PAG_READ | PAG_WRITE;

TEST(Os2Shm, SegmentIsZeroFilledSharedInProcessAndGoesWithItsLastFree) {
  std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "life");
  PVOID a = nullptr, b = nullptr, again = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&a, name.c_str(), 5000, kReadWrite), NO_ERROR);
  EXPECT_TRUE(zz_exists(zz_shm_file(name)));
  const auto *bytes = static_cast<const unsigned char *>(a);
  EXPECT_EQ(std::count(bytes, bytes + 5000, 0), 5000);
  memset(a, 0x5a, 5000);
  EXPECT_EQ(DosAllocSharedMem(&again, name.c_str(), 5000, kReadWrite), ERROR_ALREADY_EXISTS);
  /* cb 0 still tells whether the name exists. */
  EXPECT_EQ(DosAllocSharedMem(&again, name.c_str(), 0, kReadWrite), ERROR_ALREADY_EXISTS);
  ASSERT_EQ(DosGetNamedSharedMem(&b, name.c_str(), PAG_READ | PAG_WRITE), NO_ERROR);
  EXPECT_EQ(a, b) << "one mapping per process";

  ULONG cb = 0, flags = 0;
  ASSERT_EQ(DosQueryMem(a, &cb, &flags), NO_ERROR);
  EXPECT_EQ(cb, 5000u) << "the size is kept to the byte";
  EXPECT_EQ(flags, PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_SHARED | PAG_BASE);
  cb = 100;
  ASSERT_EQ(DosQueryMem(a, &cb, &flags), NO_ERROR);
  EXPECT_EQ(cb, 100u);
  cb = 0;
  ASSERT_EQ(DosQueryMem(static_cast<char *>(a) + 10, &cb, &flags), NO_ERROR);
  EXPECT_EQ(cb, 4990u);
  EXPECT_EQ(flags & PAG_BASE, 0u);

  EXPECT_EQ(DosFreeMem(a), NO_ERROR);
  EXPECT_TRUE(zz_exists(zz_shm_file(name))) << "still opened once";
  EXPECT_EQ(bytes[4999], 0x5a);
  EXPECT_EQ(DosFreeMem(b), NO_ERROR);
  EXPECT_FALSE(zz_exists(zz_shm_file(name)));
  EXPECT_EQ(DosFreeMem(a), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosQueryMem(a, &cb, &flags), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosGetNamedSharedMem(&b, name.c_str(), PAG_READ), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(DosAllocSharedMem(&a, name.c_str(), 64, kReadWrite), NO_ERROR);
  EXPECT_EQ(static_cast<unsigned char *>(a)[0], 0) << "a fresh segment after the last user";
  EXPECT_EQ(DosFreeMem(a), NO_ERROR);
}

TEST(Os2Shm, ArgumentsAreChecked) {
  std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "args");
  PVOID p = nullptr;
  struct Row {
    const char *what;
    APIRET want;
    APIRET got;
  };
  std::string too_long = std::string(OS2_SHM_NAME_PREFIX) + std::string(300, 'x');
  Row rows[] = {
      {"NULL address", ERROR_INVALID_PARAMETER, DosAllocSharedMem(nullptr, name.c_str(), 16, kReadWrite)},
      {"no access", ERROR_INVALID_PARAMETER, DosAllocSharedMem(&p, name.c_str(), 16, PAG_COMMIT)},
      {"unknown flag", ERROR_INVALID_PARAMETER, DosAllocSharedMem(&p, name.c_str(), 16, kReadWrite | 0x80000000u)},
      {"size 0 of a new name", ERROR_INVALID_PARAMETER, DosAllocSharedMem(&p, name.c_str(), 0, kReadWrite)},
      {"no name", ERROR_NOT_SUPPORTED, DosAllocSharedMem(&p, nullptr, 16, kReadWrite)},
      {"other name space", ERROR_INVALID_NAME, DosAllocSharedMem(&p, "\\SEM32\\x", 16, kReadWrite)},
      {"nothing after the prefix", ERROR_INVALID_NAME, DosAllocSharedMem(&p, OS2_SHM_NAME_PREFIX, 16, kReadWrite)},
      {"too long", ERROR_FILENAME_EXCED_RANGE, DosAllocSharedMem(&p, too_long.c_str(), 16, kReadWrite)},
      {"get: missing", ERROR_FILE_NOT_FOUND, DosGetNamedSharedMem(&p, name.c_str(), PAG_READ)},
      {"get: NULL name", ERROR_INVALID_NAME, DosGetNamedSharedMem(&p, nullptr, PAG_READ)},
      {"get: bad flag", ERROR_INVALID_PARAMETER, DosGetNamedSharedMem(&p, name.c_str(), PAG_COMMIT)},
      {"query: NULL length", ERROR_INVALID_PARAMETER, DosQueryMem(&p, nullptr, nullptr)},
      {"free: not an object", ERROR_INVALID_ADDRESS, DosFreeMem(&p)},
  };
  for (const Row &row : rows)
    EXPECT_EQ(row.got, row.want) << row.what;
  EXPECT_FALSE(zz_exists(zz_shm_file(name)));
}

TEST(Os2Shm, ReadOnlySegmentCanBeMadeWritableByALaterOpen) {
  std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "ro");
  PVOID a = nullptr, b = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&a, name.c_str(), 64, PAG_COMMIT | PAG_READ), NO_ERROR);
  ULONG cb = 0, flags = 0;
  ASSERT_EQ(DosQueryMem(a, &cb, &flags), NO_ERROR);
  EXPECT_EQ(flags & PAG_WRITE, 0u);
  ASSERT_EQ(DosGetNamedSharedMem(&b, name.c_str(), PAG_READ | PAG_WRITE), NO_ERROR);
  static_cast<char *>(b)[0] = 1;
  ASSERT_EQ(DosQueryMem(a, &cb, &flags), NO_ERROR);
  EXPECT_NE(flags & PAG_WRITE, 0u);
  EXPECT_EQ(DosFreeMem(a), NO_ERROR);
  EXPECT_EQ(DosFreeMem(b), NO_ERROR);
}

/* Every way a last user can end: the segment goes with it, and the next
 * user gets zeros, never what the ended one wrote. */
TEST(Os2Shm, SegmentGoesWithItsLastUserHoweverItEnds) {
  enum End { kFree, kExit, kKill };
  for (End end : {kFree, kExit, kKill}) {
    SCOPED_TRACE(end);
    std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "end");
    int status = zz_in_child([&] {
      PVOID p = nullptr;
      if (DosAllocSharedMem(&p, name.c_str(), 256, kReadWrite) != NO_ERROR)
        return 1;
      memset(p, 0xee, 256);
      if (end == kFree)
        return DosFreeMem(p) == NO_ERROR ? 0 : 2;
      if (end == kKill)
        raise(SIGKILL);
      return 0;
    });
    if (end == kKill)
      ASSERT_TRUE(WIFSIGNALED(status));
    else
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    PVOID p = nullptr;
    EXPECT_EQ(DosGetNamedSharedMem(&p, name.c_str(), PAG_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(zz_exists(zz_shm_file(name))) << "an opener reclaims what a killed user left";
  }
  /* A creator reclaims a stale file as well, and starts it afresh. */
  std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "stale");
  int status = zz_in_child([&] {
    PVOID p = nullptr;
    if (DosAllocSharedMem(&p, name.c_str(), 256, kReadWrite) == NO_ERROR)
      memset(p, 0xee, 256);
    raise(SIGKILL);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  /* The file is left behind, unless another process's sweep of stale
   * files got to it first: either way the creator gets zeros. */
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 512, kReadWrite), NO_ERROR);
  const auto *bytes = static_cast<const unsigned char *>(p);
  EXPECT_EQ(std::count(bytes, bytes + 512, 0), 512);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_FALSE(zz_exists(zz_shm_file(name)));
}

/* A child of fork that gives up the segment it inherited does not take it
 * away from its parent. */
TEST(Os2Shm, ForkedChildGivingUpItsInheritanceLeavesTheParentsSegment) {
  std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "fork");
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 64, kReadWrite), NO_ERROR);
  int status = zz_in_child([&] { return DosFreeMem(p) == NO_ERROR ? 0 : 1; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(zz_exists(zz_shm_file(name)));
  PVOID again = nullptr;
  EXPECT_EQ(DosAllocSharedMem(&again, name.c_str(), 64, kReadWrite), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_FALSE(zz_exists(zz_shm_file(name)));
}

/* The descriptor of this process that is open on file, or -1. */
int zz_fd_of(const std::string &file) {
  struct stat want;
  if (stat(file.c_str(), &want) != 0)
    return -1;
  for (int fd = 0; fd < 1024; fd++) {
    struct stat got;
    if (fstat(fd, &got) == 0 && got.st_dev == want.st_dev && got.st_ino == want.st_ino)
      return fd;
  }
  return -1;
}

/* Whether an open-file-description lock stands on byte of file. */
bool zz_byte_locked(const std::string &file, off_t byte) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return locked;
}

/* A parent that ends while it holds its segment's gate (byte 1, taken here
 * by hand through its own descriptor, as its free takes it before the
 * unlink decision) leaves no gate behind, although its child still maps
 * the segment: the child maps it through a description of its own, so
 * the parent's goes with the parent, and every later open proceeds. */
TEST(Os2Shm, ParentEndingInsideTheGateLeavesNoGateBehindItsChild) {
  std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "gate");
  std::string file = zz_shm_file(name);
  int release[2], ready[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t parent = fork();
  if (parent == 0) {
    close(release[1]);
    close(ready[0]);
    PVOID p = nullptr;
    if (DosAllocSharedMem(&p, name.c_str(), 64, kReadWrite) != NO_ERROR)
      _exit(1);
    pid_t child = fork();
    if (child == 0) {
      /* Out of fork (its handlers done), it says so; until the test lets
       * go, then the last user, who removes it; its end, and with it
       * ready's last writer, tells the test. */
      char ch = 1;
      if (write(ready[1], &ch, 1) != 1 || read(release[0], &ch, 1) != 0)
        _exit(9);
      _exit(DosFreeMem(p) == NO_ERROR ? 0 : 2);
    }
    int fd = zz_fd_of(file);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 1;
    if (child < 0 || fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0)
      _exit(3);
    _exit(0);
  }
  close(release[0]);
  close(ready[1]);
  char ch = 0;
  EXPECT_EQ(read(ready[0], &ch, 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(zz_exists(file)) << "the child still uses it";
  EXPECT_FALSE(zz_byte_locked(file, 1)) << "the gate went with the parent";
  PVOID q = nullptr;
  if (!zz_byte_locked(file, 1)) {
    ASSERT_EQ(DosGetNamedSharedMem(&q, name.c_str(), PAG_READ | PAG_WRITE), NO_ERROR);
    EXPECT_EQ(DosFreeMem(q), NO_ERROR);
  }
  close(release[1]);
  EXPECT_EQ(read(ready[0], &ch, 1), 0);
  close(ready[0]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (zz_exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(zz_exists(file)) << "the child, the last user, removed it";
}

/* A child of fork that the system refuses a descriptor of its own (here
 * its parent's descriptor table is full at the fork) shares its parent's
 * description: the parent's free then must not remove the segment the
 * child still uses. What is left once both are done goes with the next
 * open. */
TEST(Os2Shm, ForkedChildSharingItsParentsDescriptionKeepsTheSegment) {
  std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "shared");
  std::string file = zz_shm_file(name);
  int status = zz_in_child([&] {
    PVOID p = nullptr;
    if (DosAllocSharedMem(&p, name.c_str(), 64, kReadWrite) != NO_ERROR)
      return 1;
    int go[2];
    if (pipe(go) != 0)
      return 2;
    /* Every further open fails with EMFILE until the fillers go. */
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
      return 3;
    struct rlimit low = lim;
    low.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 256);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0)
      return 3;
    std::vector<int> fillers;
    for (int fd; fillers.size() < 256 && (fd = dup(0)) >= 0;)
      fillers.push_back(fd);
    pid_t child = fork();
    for (int fd : fillers)
      close(fd);
    setrlimit(RLIMIT_NOFILE, &lim);
    if (child == 0) {
      close(go[1]);
      char ch;
      if (read(go[0], &ch, 1) != 0)
        _exit(9);
      bool kept = zz_exists(file) && static_cast<unsigned char *>(p)[0] == 0x5a;
      _exit(DosFreeMem(p) == NO_ERROR && kept ? 0 : 4);
    }
    close(go[0]);
    static_cast<unsigned char *>(p)[0] = 0x5a;
    APIRET rc = DosFreeMem(p);
    close(go[1]);
    int child_status = -1;
    if (child < 0 || waitpid(child, &child_status, 0) != child)
      return 5;
    if (rc != NO_ERROR)
      return 6;
    return WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 7;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the parent's free removed what the child used";
  PVOID p = nullptr;
  EXPECT_EQ(DosGetNamedSharedMem(&p, name.c_str(), PAG_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(zz_exists(file));
}

/* Processes that race to create one name: exactly one creates it, every
 * other one finds it, and all of them map the same memory. */
TEST(Os2Shm, CreatorsRacingForOneNameHaveOneWinner) {
  constexpr int kProcesses = 8;
  for (int round = 0; round < 5; round++) {
    std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "race");
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcesses; i++) {
      pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char ch;
        if (read(go[0], &ch, 1) != 0)
          _exit(9);
        PVOID p = nullptr;
        APIRET rc = DosAllocSharedMem(&p, name.c_str(), 64, kReadWrite);
        if (rc == ERROR_ALREADY_EXISTS)
          rc = DosGetNamedSharedMem(&p, name.c_str(), PAG_READ | PAG_WRITE) == NO_ERROR ? 1 : 3;
        else if (rc != NO_ERROR)
          _exit(4);
        __atomic_fetch_add(static_cast<int *>(p), 1, __ATOMIC_SEQ_CST);
        /* Everybody holds the segment until all have counted. */
        close(done[1]);
        if (read(done[0], &ch, 1) != 0)
          _exit(9);
        int seen = *static_cast<int *>(p);
        _exit(DosFreeMem(p) == NO_ERROR ? static_cast<int>(rc) * 16 + seen : 5 * 16);
      }
      pids.push_back(pid);
    }
    close(go[0]);
    close(done[1]);
    close(go[1]);
    char ch;
    EXPECT_EQ(read(done[0], &ch, 1), 0);
    close(done[0]);
    int creators = 0;
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      int code = WEXITSTATUS(status);
      EXPECT_EQ(code % 16, kProcesses) << "all map one segment";
      EXPECT_LE(code / 16, 1);
      creators += code / 16 == 0;
    }
    EXPECT_EQ(creators, 1);
    EXPECT_FALSE(zz_exists(zz_shm_file(name)));
  }
}

/* Refused system calls come back as return codes and leave no file. */
TEST(Os2Shm, RefusedSystemCallsAreReportedAndLeaveNothing) {
  ZNamedFileCalls saved = z_named_file_calls;
  struct Row {
    const char *what;
    void (*refuse)();
    APIRET want;
  };
  const Row rows[] = {
      {"open", [] { z_named_file_calls.open = [](const char *, int, mode_t) { return errno = EMFILE, -1; }; },
       ERROR_TOO_MANY_OPEN_FILES},
      {"posix_fallocate", [] { z_named_file_calls.posix_fallocate = [](int, off_t, off_t) { return ENOSPC; }; },
       ERROR_NOT_ENOUGH_MEMORY},
      {"mmap",
       [] {
         z_named_file_calls.mmap = [](void *, size_t, int, int, int, off_t) -> void * { return errno = ENOMEM, MAP_FAILED; };
       },
       ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "refuse");
    row.refuse();
    PVOID p = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&p, name.c_str(), 64, kReadWrite), row.want);
    z_named_file_calls = saved;
    EXPECT_FALSE(zz_exists(zz_shm_file(name)));
    ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 64, kReadWrite), NO_ERROR) << "the name is free";
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  }
  /* A refused unmapping is reported, and the use is given up all the
   * same. */
  std::string name = zz_unique(OS2_SHM_NAME_PREFIX, "munmap");
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 64, kReadWrite), NO_ERROR);
  z_named_file_calls.munmap = [](void *, size_t) { return errno = EINVAL, -1; };
  EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
  z_named_file_calls = saved;
  munmap(p, 64);
  EXPECT_FALSE(zz_exists(zz_shm_file(name)));
}

/* ---- named mutex semaphores across processes ---- */

TEST(Os2NamedMutexSem, OwnerDeathHandsOwnershipOnWith105) {
  if (!ztest_robust_lists_work())
    GTEST_SKIP() << "this system has no robust mutex lists (as under qemu-user): a killed owner's lock is never handed on";
  std::string name = zz_unique(OS2_SEM_NAME_PREFIX, "died");
  HMTX h = NULLHANDLE;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, 0, FALSE), NO_ERROR);
  /* A process killed while owning it. */
  int status = zz_in_child([&] {
    HMTX mine = NULLHANDLE;
    if (DosOpenMutexSem(name.c_str(), &mine) != NO_ERROR || DosRequestMutexSem(mine, SEM_INDEFINITE_WAIT) != NO_ERROR)
      return 1;
    raise(SIGKILL);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(DosRequestMutexSem(h, 1000), ERROR_SEM_OWNER_DIED);
  PID pid = 0;
  TID tid = 0;
  ULONG count = 0;
  ASSERT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<PID>(getpid()));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  /* A thread of this process that ends while owning it. */
  std::thread([&] { EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR); }).join();
  EXPECT_EQ(DosRequestMutexSem(h, 1000), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN), NO_ERROR) << "nested";
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), ERROR_NOT_OWNER);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  EXPECT_FALSE(zz_exists(zz_sem_file(name)));
}

/* A waiter whose wake-up was lost still gets the semaphore: its owner
 * ends right after freeing the lock word (here by hand, through the file's
 * memory, where the word starts), before the wake-up call that its
 * release would make. The system wakes nobody for such an end, so a
 * waiter that slept for good would wait for ever. */
TEST(Os2NamedMutexSem, WaiterWhoseWakeUpDiedWithTheOwnerGetsItAfterAll) {
  std::string name = zz_unique(OS2_SEM_NAME_PREFIX, "lost");
  HMTX h = NULLHANDLE;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, 0, FALSE), NO_ERROR);
  int fd = open(zz_sem_file(name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void *addr = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(addr, MAP_FAILED);
  auto *word = static_cast<uint32_t *>(addr);
  constexpr uint32_t kWaiters = 0x80000000u;
  int owned[2], go[2];
  ASSERT_EQ(pipe(owned), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t owner = fork();
  if (owner == 0) {
    close(owned[0]);
    close(go[1]);
    HMTX mine = NULLHANDLE;
    if (DosOpenMutexSem(name.c_str(), &mine) != NO_ERROR || DosRequestMutexSem(mine, SEM_INDEFINITE_WAIT) != NO_ERROR)
      _exit(1);
    char ch = 1;
    if (write(owned[1], &ch, 1) != 1 || read(go[0], &ch, 1) != 1)
      _exit(2);
    __atomic_exchange_n(word, 0u, __ATOMIC_SEQ_CST);
    _exit(0);
  }
  close(owned[1]);
  close(go[0]);
  char ch = 0;
  ASSERT_EQ(read(owned[0], &ch, 1), 1);
  close(owned[0]);
  pid_t waiter = fork();
  if (waiter == 0) {
    HMTX mine = NULLHANDLE;
    if (DosOpenMutexSem(name.c_str(), &mine) != NO_ERROR || DosRequestMutexSem(mine, SEM_INDEFINITE_WAIT) != NO_ERROR)
      _exit(1);
    _exit(DosReleaseMutexSem(mine) == NO_ERROR ? 0 : 2);
  }
  /* The waiter is asleep once it marked the word contended. */
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((__atomic_load_n(word, __ATOMIC_SEQ_CST) & kWaiters) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(__atomic_load_n(word, __ATOMIC_SEQ_CST) & kWaiters, 0u);
  ASSERT_EQ(write(go[1], &ch, 1), 1);
  close(go[1]);
  int status = -1;
  ASSERT_EQ(waitpid(owner, &status, 0), owner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t done = 0;
  while ((done = waitpid(waiter, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (done == 0) {
    kill(waiter, SIGKILL);
    waitpid(waiter, &status, 0);
  }
  EXPECT_EQ(done, waiter) << "the waiter still sleeps";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  munmap(addr, sizeof(uint32_t));
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(Os2NamedMutexSem, OnlyTheOwningThreadReleases) {
  std::string name = zz_unique(OS2_SEM_NAME_PREFIX, "owner");
  HMTX h = NULLHANDLE;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, 0, TRUE), NO_ERROR);
  APIRET other_thread = NO_ERROR;
  std::thread([&] { other_thread = DosReleaseMutexSem(h); }).join();
  EXPECT_EQ(other_thread, ERROR_NOT_OWNER);
  int status = zz_in_child([&] {
    HMTX mine = NULLHANDLE;
    if (DosOpenMutexSem(name.c_str(), &mine) != NO_ERROR)
      return 1;
    if (DosReleaseMutexSem(mine) != ERROR_NOT_OWNER)
      return 2;
    return DosRequestMutexSem(mine, SEM_IMMEDIATE_RETURN) == ERROR_TIMEOUT ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(DosCloseMutexSem(h), ERROR_SEM_BUSY) << "owned here";
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

/* Opens of one name in one process share one mapping, and a thread owns
 * the semaphore through any of them. Closing an open that another one
 * outlives goes through whoever owns the semaphore; the process's last
 * open is refused (ERROR_SEM_BUSY, closing nothing) while a thread of the
 * process owns it, since the owner's mutex would go with the mapping. */
TEST(Os2NamedMutexSem, OnlyTheLastOpenInTheProcessIsKeptWhileOwned) {
  struct Row {
    const char *what;
    int held;         /* the open the owner requested through: 0 created, 1 opened */
    int closed_first; /* the open closed first */
    bool caller_owns; /* the closing thread owns it, or another thread does */
  };
  const Row rows[] = {
      {"another thread owns through the opened one, created closed first", 1, 0, false},
      {"another thread owns through the created one, opened closed first", 0, 1, false},
      {"another thread owns through the created one, which is closed first", 0, 0, false},
      {"another thread owns through the opened one, which is closed first", 1, 1, false},
      {"the caller owns through the created one, opened closed first", 0, 1, true},
      {"the caller owns through the opened one, which is closed first", 1, 1, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::string name = zz_unique(OS2_SEM_NAME_PREFIX, "opens");
    HMTX h[2] = {NULLHANDLE, NULLHANDLE};
    ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h[0], 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosOpenMutexSem(name.c_str(), &h[1]), NO_ERROR);
    const HMTX held = h[row.held], first = h[row.closed_first], last = h[1 - row.closed_first];
    std::atomic<int> step{0}; /* 1: owned, 2: may release */
    APIRET requested = NO_ERROR, released = NO_ERROR;
    std::thread owner;
    if (row.caller_owns) {
      requested = DosRequestMutexSem(held, SEM_INDEFINITE_WAIT);
    } else {
      owner = std::thread([&] {
        requested = DosRequestMutexSem(held, SEM_INDEFINITE_WAIT);
        step = 1;
        for (int i = 0; i < 10000 && step != 2; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        /* Ownership is the semaphore's, not the open's: any open that is
         * left gives it back. */
        released = DosReleaseMutexSem(last);
      });
      for (int i = 0; i < 10000 && step != 1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(requested, NO_ERROR);
    const APIRET first_closed = DosCloseMutexSem(first);
    EXPECT_EQ(first_closed, NO_ERROR) << "the other open keeps the mapping";
    TID tid = 0;
    EXPECT_EQ(DosQueryMutexSem(last, nullptr, &tid, nullptr), NO_ERROR);
    EXPECT_NE(tid, 0u) << "still owned";
    EXPECT_EQ(DosCloseMutexSem(last), ERROR_SEM_BUSY) << "the last open, owned here";
    EXPECT_TRUE(zz_exists(zz_sem_file(name)));
    if (row.caller_owns) {
      released = DosReleaseMutexSem(last);
    } else {
      step = 2;
      owner.join();
    }
    EXPECT_EQ(released, NO_ERROR);
    if (first_closed != NO_ERROR)
      DosCloseMutexSem(first);
    EXPECT_EQ(DosCloseMutexSem(last), NO_ERROR);
    EXPECT_FALSE(zz_exists(zz_sem_file(name)));
  }
}

/* Two threads close the process's last two opens at the same moment while
 * a third owns the semaphore: whichever comes second holds the last open,
 * so exactly one close goes through and the other is refused. */
TEST(Os2NamedMutexSem, RacingClosesOfTheLastTwoOpensKeepOneWhileOwned) {
  for (int round = 0; round < 100; round++) {
    SCOPED_TRACE(round);
    std::string name = zz_unique(OS2_SEM_NAME_PREFIX, "race");
    HMTX h[2] = {NULLHANDLE, NULLHANDLE};
    ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h[0], 0, TRUE), NO_ERROR);
    ASSERT_EQ(DosOpenMutexSem(name.c_str(), &h[1]), NO_ERROR);
    std::atomic<int> ready{0};
    APIRET rc[2] = {0, 0};
    auto close_one = [&](int i) {
      ready++;
      for (long spins = 0; ready != 2 && spins < 100000000; spins++) {
      }
      rc[i] = DosCloseMutexSem(h[i]);
    };
    std::thread a(close_one, 0), b(close_one, 1);
    a.join();
    b.join();
    EXPECT_TRUE((rc[0] == NO_ERROR && rc[1] == ERROR_SEM_BUSY) || (rc[0] == ERROR_SEM_BUSY && rc[1] == NO_ERROR))
        << rc[0] << " " << rc[1];
    const int left = rc[0] == NO_ERROR ? 1 : 0;
    EXPECT_EQ(DosReleaseMutexSem(h[left]), NO_ERROR);
    for (int i = 0; i < 2; i++)
      if (rc[i] != NO_ERROR)
        EXPECT_EQ(DosCloseMutexSem(h[i]), NO_ERROR);
    EXPECT_FALSE(zz_exists(zz_sem_file(name)));
  }
}

TEST(Os2NamedMutexSem, KilledUsersLeaveNothingThatCounts) {
  std::string name = zz_unique(OS2_SEM_NAME_PREFIX, "stale");
  int status = zz_in_child([&] {
    HMTX mine = NULLHANDLE;
    if (DosCreateMutexSem(name.c_str(), &mine, 0, TRUE) != NO_ERROR)
      return 1;
    raise(SIGKILL);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  HMTX h = NULLHANDLE;
  EXPECT_EQ(DosOpenMutexSem(name.c_str(), &h), ERROR_SEM_NOT_FOUND);
  EXPECT_FALSE(zz_exists(zz_sem_file(name)));
  status = zz_in_child([&] {
    HMTX mine = NULLHANDLE;
    if (DosCreateMutexSem(name.c_str(), &mine, 0, TRUE) != NO_ERROR)
      return 1;
    raise(SIGKILL);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, 0, FALSE), NO_ERROR) << "made afresh";
  EXPECT_EQ(DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN), NO_ERROR) << "not owned by the dead creator";
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  EXPECT_FALSE(zz_exists(zz_sem_file(name)));
}

/* The sweep removes files that nobody uses (here a killed user's) and no
 * other: not one in use, not another's that fails the checks; it looks at
 * no more entries than it is given. */
TEST(Os2Shm, SweepRemovesOnlyFilesNobodyUses) {
  std::string stale = zz_unique(OS2_SHM_NAME_PREFIX, "swept");
  int status = zz_in_child([&] {
    PVOID p = nullptr;
    if (DosAllocSharedMem(&p, stale.c_str(), 64, kReadWrite) != NO_ERROR)
      return 1;
    raise(SIGKILL);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string live = zz_unique(OS2_SHM_NAME_PREFIX, "live");
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, live.c_str(), 64, kReadWrite), NO_ERROR);
  std::string open_to_all = zz_shm_file(zz_unique(OS2_SHM_NAME_PREFIX, "open-to-all"));
  int fd = open(open_to_all.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0644), 0);
  close(fd);
  EXPECT_EQ(z_named_file_sweep(0), 0u) << "bounded by the entries it may look at";
  z_named_file_sweep(1u << 20);
  /* Another process's sweep may hold the stale file's gate just then, and
   * removes it a moment later. */
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (zz_exists(zz_shm_file(stale)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(zz_exists(zz_shm_file(stale)));
  EXPECT_TRUE(zz_exists(zz_shm_file(live)));
  EXPECT_TRUE(zz_exists(open_to_all));
  unlink(open_to_all.c_str());
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_FALSE(zz_exists(zz_shm_file(live)));
}

}  // namespace
