// SPDX-License-Identifier: MIT
// tests/os2/thread_test.cpp: threads, information blocks, priorities,
// system values and sleeping of the emulation layer.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os2/os2.h"

namespace {

using Clock = std::chrono::steady_clock;

// A wait for a thread that may already have ended: 0, or 309 when its
// identifier was gone before the wait began.
bool waited(TID id) {
  // The call takes an address, so it gets that of the by-value parameter and the caller's own
  // variable is never exposed to it.
  APIRET rc = DosWaitThread(&id, DCWW_WAIT);
  return rc == NO_ERROR || rc == ERROR_INVALID_THREADID;
}

// A gate that started threads wait at until the test opens it.
struct Gate {
  // Starts closed and nothing closes it again. It is atomic because the test thread writes it
  // while started threads poll it about once a millisecond.
  std::atomic<bool> open{false};
  void wait() const {
    while (!open)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Shared by a test and the thread it starts. It lives on the test's stack, so the test has to see
// the thread end before it returns, or the thread would write into a dead frame.
struct Probe {
  Gate gate;
  std::atomic<int> tid{0};
  std::atomic<bool> after_end{false};
  std::atomic<int> runs{0};
  std::atomic<size_t> stack{0};
};

// Waits for a thread that was let go: a thread that ends before the wait
// starts is already gone, and both answers say that it has ended.
bool waited_to_end(TID id) {
  APIRET rc = DosWaitThread(&id, DCWW_WAIT);
  return rc == NO_ERROR || rc == ERROR_INVALID_THREADID;
}

// Identifier and stack size are stored before the gate and the run is counted after it. While the
// gate is closed the thread is certain to be alive, and a count of 1 shows that it got through.
void probe_start(void *arg) {
  auto *p = static_cast<Probe *>(arg);
  p->tid = _gettid();
  pthread_attr_t attr;
  // A GNU extension that reports the attributes of a running thread. If it fails, stack stays 0
  // and the size test fails instead of passing by accident.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    p->stack = size;
    pthread_attr_destroy(&attr);
  }
  p->gate.wait();
  p->runs++;
}

void ending_start(void *arg) {
  auto *p = static_cast<Probe *>(arg);
  p->runs++;
  _endthread();
  p->after_end = true;  // never reached
}

TEST(Os2Thread, BeginThreadRunsStartAndWaitSeesItsEnd) {
  Probe p;
  int tid = _beginthread(probe_start, nullptr, 0, &p);
  ASSERT_GT(tid, 0);
  TID id = static_cast<TID>(tid);
  // The gate is still closed, so the thread cannot have ended and this answer does not depend on
  // timing.
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  p.gate.open = true;
  EXPECT_TRUE(waited_to_end(id));
  EXPECT_EQ(p.runs, 1);
  EXPECT_EQ(p.tid, tid);
  // The identifier is gone now, for a second wait and for a check alike.
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), ERROR_INVALID_THREADID);
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_INVALID_THREADID);
}

TEST(Os2Thread, WaitForAThreadThatEndedUnwaitedGivesInvalidThreadId) {
  Probe p;
  p.gate.open = true;
  TID id = static_cast<TID>(_beginthread(probe_start, nullptr, 0, &p));
  ASSERT_NE(id, 0u);
  // Polls without blocking until the answer is anything but "not terminated". The wait after the
  // loop therefore starts when the thread is known to have ended.
  while (DosWaitThread(&id, DCWW_NOWAIT) == ERROR_THREAD_NOT_TERMINATED)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), ERROR_INVALID_THREADID);
  EXPECT_EQ(p.runs, 1);
}

// Several waiters at once: none returns before the thread ends, all return
// success (0, or 309 for one that came after the end).
TEST(Os2Thread, ManyThreadsMayWaitForOneThread) {
  Probe p;
  TID id = static_cast<TID>(_beginthread(probe_start, nullptr, 0, &p));
  ASSERT_NE(id, 0u);
  // Set before the gate is opened. A waiter that returns and still reads false must have come back
  // while the thread was held, and counts as early.
  std::atomic<bool> released{false};
  std::atomic<int> early{0};
  // Plain values are enough: each waiter writes only its own element, and the test reads them
  // after joining all four.
  APIRET rcs[4];
  std::thread waiters[4];
  for (int i = 0; i < 4; i++)
    waiters[i] = std::thread([&, i] {
      TID copy = id;
      rcs[i] = DosWaitThread(&copy, DCWW_WAIT);
      if (!released)
        early++;
    });
  // Gives the waiters time to block inside the call. One that comes later still passes, but by way
  // of the 309 answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  released = true;
  p.gate.open = true;
  for (std::thread &w : waiters)
    w.join();
  EXPECT_EQ(early, 0);
  for (APIRET rc : rcs)
    EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_INVALID_THREADID) << rc;
  EXPECT_EQ(p.runs, 1);
}

TEST(Os2Thread, EndThreadLeavesTheStartRoutine) {
  Probe p;
  TID id = static_cast<TID>(_beginthread(ending_start, nullptr, 0, &p));
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(waited(id));
  EXPECT_EQ(p.runs, 1);
  EXPECT_FALSE(p.after_end);
}

// The reported size is compared with "at least" because a system may round a stack up. A request
// of 1 byte must come out as PTHREAD_STACK_MIN or more.
TEST(Os2Thread, StackSizeIsHonouredAndRaisedToTheMinimum) {
  const struct {
    unsigned asked;
    size_t at_least;
  } cases[] = {{512 * 1024, 512 * 1024}, {1, static_cast<size_t>(PTHREAD_STACK_MIN)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    // Declared inside the loop so that each case has an open gate and a zero stack size of its
    // own; the wait below ends the thread before this object goes.
    Probe p;
    p.gate.open = true;
    TID id = static_cast<TID>(_beginthread(probe_start, nullptr, c.asked, &p));
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(waited(id));
    EXPECT_GE(p.stack, c.at_least);
  }
}

// Returns the error number and leaves errno alone, as pthread functions do. The test can then see
// that _beginthread itself carries EAGAIN over into errno.
int failing_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

// Failure is reported as 0, not -1. The gate is open from the start, so a thread started by
// mistake would raise runs during the short sleep at the end.
TEST(Os2Thread, BeginThreadFailuresStartNothing) {
  Probe p;
  p.gate.open = true;
  errno = 0;
  EXPECT_EQ(_beginthread(nullptr, nullptr, 0, &p), 0);
  EXPECT_EQ(errno, EINVAL);
  char stack[64];
  EXPECT_EQ(_beginthread(probe_start, stack, sizeof stack, &p), 0);

  auto saved = os2_syscalls.pthread_create;
  os2_syscalls.pthread_create = failing_pthread_create;
  errno = 0;
  int tid = _beginthread(probe_start, nullptr, 0, &p);
  // Copied at once, because restoring the table and the checks that follow may change errno.
  int err = errno;
  os2_syscalls.pthread_create = saved;
  EXPECT_EQ(tid, 0);
  EXPECT_EQ(err, EAGAIN);

  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(p.runs, 0);
}

TEST(Os2Thread, WaitRefusesBadArguments) {
  TID own = static_cast<TID>(_gettid());
  ASSERT_NE(own, 0u);
  TID zero = 0, made_up = 0x7fff0123u;
  EXPECT_EQ(DosWaitThread(nullptr, DCWW_WAIT), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosWaitThread(&own, 2), ERROR_INVALID_PARAMETER);
  // A thread that waited for its own end would never return, so its own valid identifier is
  // refused.
  EXPECT_EQ(DosWaitThread(&own, DCWW_WAIT), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosWaitThread(&zero, DCWW_WAIT), ERROR_INVALID_THREADID);
  EXPECT_EQ(DosWaitThread(&made_up, DCWW_WAIT), ERROR_INVALID_THREADID);
}

// A thread that the layer did not start gets an identifier on its first
// call, keeps it, and can be waited for.
TEST(Os2Thread, OtherThreadsGetIdentifiersAndCanBeWaitedFor) {
  // 0 means not yet published: identifiers are nonzero, so the loop below spins until the other
  // thread has stored its own.
  std::atomic<int> tid{0};
  Gate gate;
  std::thread other([&] {
    tid = _gettid();
    EXPECT_EQ(_gettid(), tid.load());
    gate.wait();
  });
  while (tid == 0)
    std::this_thread::yield();
  EXPECT_NE(tid.load(), _gettid());
  TID id = static_cast<TID>(tid.load());
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  gate.open = true;
  APIRET rc = DosWaitThread(&id, DCWW_WAIT);
  EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_INVALID_THREADID) << rc;
  // The wait above does not replace the join: a std::thread that is destroyed while still joinable
  // ends the program. After the join the thread is certainly over, so its identifier must be
  // unknown.
  other.join();
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), ERROR_INVALID_THREADID);
}

TEST(Os2Thread, InfoBlocksDescribeTheCallingThread) {
  PTIB tib = nullptr;
  PPIB pib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), NO_ERROR);
  ASSERT_NE(tib, nullptr);
  ASSERT_NE(tib->tib_ptib2, nullptr);
  EXPECT_EQ(tib->tib_ptib2->tib2_ultid, static_cast<ULONG>(_gettid()));
  EXPECT_EQ(pib->pib_ulpid, static_cast<ULONG>(getpid()));
  // Both pointers are optional, and asking for neither is still a success.
  EXPECT_EQ(DosGetInfoBlocks(nullptr, nullptr), NO_ERROR);
  PTIB again = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&again, nullptr), NO_ERROR);
  // Repeated calls on one thread give the same block, while the second thread below must get a
  // different one.
  EXPECT_EQ(again, tib);
  std::thread([&] {
    PTIB theirs = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&theirs, nullptr), NO_ERROR);
    EXPECT_NE(theirs, tib);
    EXPECT_EQ(theirs->tib_ptib2->tib2_ultid, static_cast<ULONG>(_gettid()));
    // The class sits in the high byte and the level in the low byte, so a fresh thread shows its
    // class shifted by 8 with level 0.
    EXPECT_EQ(theirs->tib_ptib2->tib2_ulpri, PRTYC_REGULAR << 8);
  }).join();
}

// The scheduling calls, recorded instead of made, so that the mapping can
// be checked whatever the test's privileges.
struct SchedRecord {
  // A nonzero fail_errno makes both replacements fail with that error. Calls are counted even when
  // refused, but the last_ values change only on success.
  static int nice_calls, policy_calls, last_nice, last_policy, last_rt, fail_errno;
  static int setpriority(int, id_t, int prio) {
    nice_calls++;
    if (fail_errno != 0) {
      errno = fail_errno;
      return -1;
    }
    last_nice = prio;
    return 0;
  }
  static int sched_setscheduler(pid_t, int policy, const struct sched_param *param) {
    policy_calls++;
    if (fail_errno != 0) {
      errno = fail_errno;
      return -1;
    }
    last_policy = policy;
    last_rt = param->sched_priority;
    return 0;
  }
};
int SchedRecord::nice_calls, SchedRecord::policy_calls, SchedRecord::last_nice, SchedRecord::last_policy,
    SchedRecord::last_rt, SchedRecord::fail_errno;

// Saves the whole call table and puts it back in TearDown, which also runs after a failed
// assertion, so the replacements do not leak into later tests. The counters are static and need
// clearing for each test.
class Os2Priority : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = os2_syscalls;
    os2_syscalls.setpriority = SchedRecord::setpriority;
    os2_syscalls.sched_setscheduler = SchedRecord::sched_setscheduler;
    SchedRecord::nice_calls = SchedRecord::policy_calls = SchedRecord::fail_errno = 0;
  }
  void TearDown() override { os2_syscalls = saved_; }
  Os2Syscalls saved_;
};

// Reads the block of the calling thread, so it must run on the thread whose priority is wanted.
ULONG own_ulpri() {
  PTIB tib = nullptr;
  EXPECT_EQ(DosGetInfoBlocks(&tib, nullptr), NO_ERROR);
  return tib->tib_ptib2->tib2_ulpri;
}

TEST_F(Os2Priority, ClassAndLevelAreKeptAndMappedOntoLinux) {
  // Each step runs on one fresh thread, from regular class, level 0.
  const struct {
    ULONG cls;
    LONG delta;
    ULONG ulpri;
    int policy;
    int nice_offset;  // from the thread's starting nice value
    int rt;
  } steps[] = {
      {PRTYC_REGULAR, 31, 0x21f, SCHED_OTHER, -10, 0},
      {PRTYC_NOCHANGE, -16, 0x20f, SCHED_OTHER, -4, 0},
      {PRTYC_REGULAR, -31, 0x200, SCHED_OTHER, 0, 0},
      {PRTYC_TIMECRITICAL, 5, 0x305, SCHED_RR, 0, 6},
      {PRTYC_IDLETIME, 0, 0x105, SCHED_IDLE, 0, 0},
      {PRTYC_FOREGROUNDSERVER, 26, 0x41f, SCHED_OTHER, -20, 0},
  };
  std::thread([&] {
    ASSERT_EQ(own_ulpri(), PRTYC_REGULAR << 8);
    errno = 0;
    // On Linux the nice value belongs to a single thread, hence gettid. This reads the real value,
    // since only the setting calls are replaced.
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    for (const auto &s : steps) {
      SCOPED_TRACE(s.ulpri);
      // -1 marks that no policy call was made. An ordinary step may leave the policy alone, but if
      // it does set one, it must be the expected one.
      SchedRecord::last_policy = -1;
      ASSERT_EQ(DosSetPriority(PRTYS_THREAD, s.cls, s.delta, 0), NO_ERROR);
      EXPECT_EQ(own_ulpri(), s.ulpri);
      if (s.policy != SCHED_OTHER || SchedRecord::last_policy != -1)
        EXPECT_EQ(SchedRecord::last_policy, s.policy);
      if (s.policy == SCHED_RR)
        EXPECT_EQ(SchedRecord::last_rt, s.rt);
      if (s.policy == SCHED_OTHER) {
        int expected = base + s.nice_offset;
        // Nice values stop at -20: with a base of -5, an offset of -20 gives -25 and is expected
        // as -20.
        EXPECT_EQ(SchedRecord::last_nice, expected < -20 ? -20 : expected);
      }
    }
  }).join();
}

TEST_F(Os2Priority, UnchangedPriorityMakesNoSystemCall) {
  std::thread([] {
    // Asks for the class and level that the thread already has, so there is nothing to pass on to
    // the system.
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, 0), NO_ERROR);
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -5, 0), NO_ERROR);  // clamped at 0
  }).join();
  EXPECT_EQ(SchedRecord::nice_calls + SchedRecord::policy_calls, 0);
}

TEST_F(Os2Priority, RefusalLeavesClassAndLevelUnchanged) {
  std::thread([] {
    SchedRecord::fail_errno = EPERM;
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 10, 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(own_ulpri(), PRTYC_REGULAR << 8);
    SchedRecord::fail_errno = 0;
    // Repeats the refused request. Ending at level 10 and not 20 shows that the refused delta was
    // not kept.
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 10, 0), NO_ERROR);
    EXPECT_EQ(own_ulpri(), (PRTYC_REGULAR << 8) | 10);
  }).join();
}

TEST_F(Os2Priority, RefusesBadArguments) {
  // Deltas of 32 and -32 lie just outside the accepted range, and the last row is well formed but
  // names a thread that does not exist. The count after the loop shows that each refusal comes
  // before any system call.
  const struct {
    ULONG scope, cls;
    LONG delta;
    ULONG id;
    APIRET rc;
  } cases[] = {
      {PRTYS_PROCESS, PRTYC_REGULAR, 0, 0, ERROR_INVALID_SCOPE},
      {3, PRTYC_REGULAR, 0, 0, ERROR_INVALID_SCOPE},
      {PRTYS_THREAD, 5, 0, 0, ERROR_INVALID_PCLASS},
      {PRTYS_THREAD, PRTYC_REGULAR, 32, 0, ERROR_INVALID_PDELTA},
      {PRTYS_THREAD, PRTYC_REGULAR, -32, 0, ERROR_INVALID_PDELTA},
      {PRTYS_THREAD, PRTYC_REGULAR, 1, 0x7fff0123u, ERROR_INVALID_THREADID},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rc);
    EXPECT_EQ(DosSetPriority(c.scope, c.cls, c.delta, c.id), c.rc);
  }
  ULONG ulpri;
  EXPECT_EQ(os2_thread_query_priority(0x7fff0123u, &ulpri), ERROR_INVALID_THREADID);
  EXPECT_EQ(os2_thread_query_priority(0, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SchedRecord::nice_calls + SchedRecord::policy_calls, 0);
}

struct PriorityProbe {
  Gate gate;
  std::atomic<ULONG> ulpri{0};
  std::atomic<int> policy{-1};
};

// Reads its priority only after the gate, so the creator can finish its change first. It records
// both the layer's value and the policy that the kernel reports for this thread.
void priority_probe_start(void *arg) {
  auto *p = static_cast<PriorityProbe *>(arg);
  p->gate.wait();
  p->ulpri = own_ulpri();
  p->policy = sched_getscheduler(0);
}

// Set from the creator at once, before the new thread may have run at all:
// the request reaches the new thread's own scheduling.
TEST(Os2ThreadPriority, CreatorSetsTheNewThreadsPriority) {
  PriorityProbe p;
  TID id = static_cast<TID>(_beginthread(priority_probe_start, nullptr, 0, &p));
  ASSERT_NE(id, 0u);
  // Moving to the idle class lowers the thread, which Linux allows without privilege, so this test
  // can use the real calls.
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 0, id), NO_ERROR);
  ULONG ulpri = 0;
  EXPECT_EQ(os2_thread_query_priority(id, &ulpri), NO_ERROR);
  EXPECT_EQ(ulpri, PRTYC_IDLETIME << 8);
  p.gate.open = true;
  EXPECT_TRUE(waited_to_end(id));
  EXPECT_EQ(p.ulpri, PRTYC_IDLETIME << 8);
  EXPECT_EQ(p.policy, SCHED_IDLE);
}

// Lowers itself first and then starts a child. The stored class comes from a query made while the
// child is held, the policy from the child itself, so both the layer's record and the kernel's are
// checked. The child's probe is on this stack, hence the wait before returning.
void inherit_start(void *arg) {
  auto *p = static_cast<PriorityProbe *>(arg);
  ASSERT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0), NO_ERROR);
  PriorityProbe child;
  TID id = static_cast<TID>(_beginthread(priority_probe_start, nullptr, 0, &child));
  ASSERT_NE(id, 0u);
  ULONG ulpri = 0;
  EXPECT_EQ(os2_thread_query_priority(id, &ulpri), NO_ERROR);
  p->ulpri = ulpri;
  child.gate.open = true;
  EXPECT_TRUE(waited_to_end(id));
  p->policy = child.policy.load();
}

TEST(Os2ThreadPriority, NewThreadsInheritTheCreatorsPriority) {
  PriorityProbe p;
  TID id = static_cast<TID>(_beginthread(inherit_start, nullptr, 0, &p));
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(waited(id));
  EXPECT_EQ(p.ulpri, PRTYC_IDLETIME << 8);
  EXPECT_EQ(p.policy, SCHED_IDLE);
}

// Raising a priority needs a privilege; the real system decides.
TEST(Os2ThreadPriority, RaisingIsRefusedWithoutThePrivilege) {
  std::thread([] {
    id_t self = static_cast<id_t>(gettid());
    errno = 0;
    int before = getpriority(PRIO_PROCESS, self);
    // Probe the privilege on a throw-away thread of the same credentials.
    bool privileged = false;
    // The nice value is per thread, so the attempt leaves the outer thread at its starting value.
    // The join comes before the result is read.
    std::thread([&] {
      id_t me = static_cast<id_t>(gettid());
      privileged = setpriority(PRIO_PROCESS, me, before - 1) == 0;
    }).join();
    APIRET rc = DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 31, 0);
    if (privileged) {
      EXPECT_EQ(rc, NO_ERROR);
      // Level 31 lowers the nice value by 10, down to the limit: from 0 it becomes -10, from -15
      // it becomes -20.
      EXPECT_EQ(getpriority(PRIO_PROCESS, self), before - 10 < -20 ? -20 : before - 10);
      EXPECT_EQ(own_ulpri(), (PRTYC_REGULAR << 8) | 31);
    } else {
      EXPECT_NE(rc, NO_ERROR);
      EXPECT_EQ(getpriority(PRIO_PROCESS, self), before);
      EXPECT_EQ(own_ulpri(), PRTYC_REGULAR << 8);
    }
  }).join();
}

long failing_sysconf(int) {
  errno = EINVAL;
  return -1;
}

TEST(Os2Sys, QuerySysInfoGivesTheProcessorCount) {
  ULONG count = 0;
  EXPECT_EQ(DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &count, sizeof count), NO_ERROR);
  EXPECT_EQ(count, static_cast<ULONG>(sysconf(_SC_NPROCESSORS_ONLN)));

  // In order: an unsupported index, a reversed range, a range running past a supported index, a
  // buffer too small for one value, and no buffer at all.
  const struct {
    ULONG first, last, cb;
    bool buf;
    APIRET rc;
  } cases[] = {
      {1, 1, 4, true, ERROR_INVALID_PARAMETER},   {26, 25, 4, true, ERROR_INVALID_PARAMETER},
      {26, 27, 8, true, ERROR_INVALID_PARAMETER}, {26, 26, 2, true, ERROR_BUFFER_OVERFLOW},
      {26, 26, 4, false, ERROR_INVALID_PARAMETER},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rc);
    ULONG buf[2] = {0, 0};
    EXPECT_EQ(DosQuerySysInfo(c.first, c.last, c.buf ? buf : nullptr, c.cb), c.rc);
  }

  auto saved = os2_syscalls.sysconf;
  os2_syscalls.sysconf = failing_sysconf;
  // Cleared so that the last check proves a failed query writes nothing, not even the -1 from
  // sysconf.
  count = 0;
  EXPECT_NE(DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &count, sizeof count), NO_ERROR);
  os2_syscalls.sysconf = saved;
  EXPECT_EQ(count, 0u);
}

// Plays one interrupted sleep: the first call fails with EINTR and claims 7 ms are left, later
// calls succeed. Only two requests are stored, but further calls are still counted, so an extra
// one would be noticed.
struct SleepRecord {
  static int calls;
  static struct timespec requests[2];
  static int nanosleep(const struct timespec *request, struct timespec *remain) {
    if (calls < 2)
      requests[calls] = *request;
    if (calls++ == 0) {
      remain->tv_sec = 0;
      remain->tv_nsec = 7000000;
      errno = EINTR;
      return -1;
    }
    return 0;
  }
};
int SleepRecord::calls;
struct timespec SleepRecord::requests[2];

int einval_nanosleep(const struct timespec *, struct timespec *) {
  errno = EINVAL;
  return -1;
}

TEST(Os2Sys, SleepResumesAnInterruptedSleepForTheRemainingTime) {
  SleepRecord::calls = 0;
  auto saved = os2_syscalls.nanosleep;
  os2_syscalls.nanosleep = SleepRecord::nanosleep;
  APIRET rc = DosSleep(1500);
  // Restored before the checks, since a failed ASSERT leaves the test at once and would keep the
  // replacement installed.
  os2_syscalls.nanosleep = saved;
  EXPECT_EQ(rc, NO_ERROR);
  ASSERT_EQ(SleepRecord::calls, 2);
  // 1500 ms splits into 1 s and 500000000 ns. The second request must be the 7 ms reported as
  // left, not the full time again.
  EXPECT_EQ(SleepRecord::requests[0].tv_sec, 1);
  EXPECT_EQ(SleepRecord::requests[0].tv_nsec, 500000000L);
  EXPECT_EQ(SleepRecord::requests[1].tv_sec, 0);
  EXPECT_EQ(SleepRecord::requests[1].tv_nsec, 7000000L);

  // An error other than EINTR must end the sleep and be reported, not retried.
  os2_syscalls.nanosleep = einval_nanosleep;
  rc = DosSleep(5);
  os2_syscalls.nanosleep = saved;
  EXPECT_EQ(rc, ERROR_INVALID_PARAMETER);
}

// Empty but needed: the default action of SIGUSR1 would end the process, and an ignored signal
// would not interrupt the sleep.
void on_signal(int) {}

// A real signal in the middle of the sleep: the whole time still passes.
TEST(Os2Sys, SleepOutlastsASignal) {
  struct sigaction action = {}, old = {};
  action.sa_handler = on_signal;  // no SA_RESTART: nanosleep sees EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  std::atomic<bool> sleeping{false};
  std::chrono::milliseconds slept{0};
  // Starts as nonzero so that success can only come from the call. The sleeper writes it and slept
  // without locking, and the join makes both readable here.
  APIRET rc = 1;
  std::thread sleeper([&] {
    sleeping = true;
    auto start = Clock::now();
    rc = DosSleep(150);
    slept = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  });
  while (!sleeping)
    std::this_thread::yield();
  // The flag is set just before the sleep begins, so this pause lets the thread get well into its
  // 150 ms before the signal is sent to it alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pthread_kill(sleeper.native_handle(), SIGUSR1);
  sleeper.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(rc, NO_ERROR);
  EXPECT_GE(slept.count(), 149);
  EXPECT_EQ(DosSleep(0), NO_ERROR);
}

}  // namespace
