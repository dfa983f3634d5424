// SPDX-License-Identifier: MIT
// tests/zuthread_test.cpp: threads and thread-local keys.
#include "ztest-support.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os2/os2.h"
#include "ztest-backend.h"
#include "zmain-private.h"
#include "zuthread-private.h"

namespace {

using std::chrono::milliseconds;

// Waits, bounded, until pred holds.
template <typename P>
bool eventually(P pred) {
  // At most 5000 looks with a sleep of at least 1 ms after each, so a condition that does not come
  // true costs five seconds or more before the caller sees false.
  for (int i = 0; i < 5000; i++) {
    if (pred())
      return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  // One last look after the final sleep, so a condition that became true during it still counts.
  return pred();
}

// Holds threads at a chosen point until the test sets open. It starts closed, and nothing in it
// closes it again, so one store releases all waiters, including those that arrive later. Waiters
// poll it, so the gate must outlive any thread that may still be in wait().
struct Gate {
  std::atomic<bool> open{false};
  void wait() const {
    while (!open)
      std::this_thread::sleep_for(milliseconds(1));
  }
};

template <typename F>
std::string captured(F fn) {
  // The lambda captures nothing and so converts to a plain function pointer; the real callable
  // travels behind the void pointer as the address of this call's own parameter. Captures by
  // reference in fn are fine, since it runs before this returns.
  return ztest_capture_stdout([](void *arg) { (*static_cast<F *>(arg))(); }, &fn);
}

// Runs fn on a thread started by the library and joins it.
template <typename F>
void on_library_thread(F fn) {
  // The thread gets the address of the parameter fn, which is gone once this function returns. The
  // join below is what keeps it valid for the thread's whole run.
  ZUThread *t = z_uthread_create(
      [](zpointer arg) -> zpointer {
        (*static_cast<F *>(arg))();
        return nullptr;
      },
      &fn, TRUE);
  // A failed assertion here returns from this helper alone; the calling test carries on.
  ASSERT_NE(t, nullptr);
  z_uthread_join(t);
  z_uthread_unref(t);
}

/* ---------------------------------------------------------------- keys */

class ZUThreadLocal : public ZCoreTest {};

// Counts destroy calls and keeps the last value passed. The members are static because a key takes
// a plain function with no user data, and atomic because ending threads call destroy while the
// test thread may read. Counts carry over from test to test, so reset() comes before any check of
// them.
struct DestroyLog {
  static std::atomic<int> calls;
  static std::atomic<zpointer> last;
  static void reset() {
    calls = 0;
    last = nullptr;
  }
  static void destroy(zpointer data) {
    calls++;
    last = data;
  }
};
std::atomic<int> DestroyLog::calls{0};
std::atomic<zpointer> DestroyLog::last{nullptr};

TEST_F(ZUThreadLocal, NewKeyReadsNullAndValuesArePerThread) {
  ZUThreadKey *key = z_uthread_local_new(nullptr);
  ASSERT_NE(key, nullptr);
  int mine = 1, theirs = 2;
  EXPECT_EQ(z_uthread_get_local(key), nullptr);
  z_uthread_set_local(key, &mine);
  // The new thread must see NULL although the creating thread has stored a value, and its own
  // store must not show up there: the last read below still expects &mine.
  on_library_thread([&] {
    EXPECT_EQ(z_uthread_get_local(key), nullptr);
    z_uthread_set_local(key, &theirs);
    EXPECT_EQ(z_uthread_get_local(key), &theirs);
  });
  // The same holds for a thread the library did not start: its first read gives NULL too.
  std::thread([&] { EXPECT_EQ(z_uthread_get_local(key), nullptr); }).join();
  EXPECT_EQ(z_uthread_get_local(key), &mine);
  z_uthread_local_free(key);
}

TEST_F(ZUThreadLocal, NullKeyIsIgnored) {
  int v = 0;
  // NULL in place of a key reads as NULL; storing, replacing and freeing have no result to
  // compare, so for those the test asks just that the calls return.
  EXPECT_EQ(z_uthread_get_local(nullptr), nullptr);
  z_uthread_set_local(nullptr, &v);
  z_uthread_replace_local(nullptr, &v);
  z_uthread_local_free(nullptr);
}

TEST_F(ZUThreadLocal, SetOverwritesAndReplaceDestroysTheOldValue) {
  int a = 1, b = 2;
  // Set hands the old value back to the caller's care and destroys nothing. Replace destroys the
  // old value if there is a destroy function, the value is not NULL, and it differs from the new
  // one. Replacing &a by &a expects 0 calls, because the key goes on holding that pointer.
  const struct {
    const char *name;
    bool with_destroy, replace;
    zpointer old_value, new_value;
    int destroyed;
  } cases[] = {
      {"set over a value", true, false, &a, &b, 0},
      {"replace a value", true, true, &a, &b, 1},
      {"replace NULL", true, true, nullptr, &b, 0},
      {"replace without destroy function", false, true, &a, &b, 0},
      {"replace a value by itself", true, true, &a, &a, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DestroyLog::reset();
    ZUThreadKey *key = z_uthread_local_new(c.with_destroy ? DestroyLog::destroy : nullptr);
    z_uthread_set_local(key, c.old_value);
    if (c.replace)
      z_uthread_replace_local(key, c.new_value);
    else
      z_uthread_set_local(key, c.new_value);
    EXPECT_EQ(z_uthread_get_local(key), c.new_value);
    EXPECT_EQ(DestroyLog::calls, c.destroyed);
    if (c.destroyed != 0)
      EXPECT_EQ(DestroyLog::last, c.old_value);
    // Freeing a key does not drop the value stored under it, and shutdown would still pass that
    // value to the destroy function. Clearing it first keeps the locals a and b out of such a late
    // call.
    z_uthread_set_local(key, nullptr);
    z_uthread_local_free(key);
  }
}

TEST_F(ZUThreadLocal, OnlyKeysWithDestroyFunctionsGetARecord) {
  ZUThreadKey *plain = z_uthread_local_new(nullptr);
  ZUThreadKey *destroying = z_uthread_local_new(DestroyLog::destroy);
  // Taken after both keys exist, so that the differences below count just what first use
  // allocates: nothing for the plain key, one block for the key with a destroy function.
  long before = ZTestAllocator::live_blocks;
  z_uthread_get_local(plain);
  EXPECT_EQ(ZTestAllocator::live_blocks, before);
  z_uthread_get_local(destroying);
  EXPECT_EQ(ZTestAllocator::live_blocks, before + 1);
  z_uthread_get_local(destroying);  // the slot is there: nothing more
  EXPECT_EQ(ZTestAllocator::live_blocks, before + 1);
  z_uthread_local_free(plain);
  z_uthread_local_free(destroying);
}

// Threads that use a fresh key at the same moment share one slot, and the
// destroy function runs once per thread, with that thread's value.
TEST_F(ZUThreadLocal, FirstUsesAtOnceMakeOneSlot) {
  DestroyLog::reset();
  ZUThreadKey *key = z_uthread_local_new(DestroyLog::destroy);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  // The values are not initialised because just their addresses matter: eight distinct non-NULL
  // pointers, one for each thread to store.
  int values[kThreads];
  zpointer slots[kThreads];
  struct Arg {
    ZUThreadKey *key;
    std::atomic<int> *ready;
    int *value;
    zpointer *slot;
  } args[kThreads];
  ZUThread *threads[kThreads];
  for (int i = 0; i < kThreads; i++) {
    args[i] = {key, &ready, &values[i], &slots[i]};
    threads[i] = z_uthread_create(
        [](zpointer data) -> zpointer {
          auto *a = static_cast<Arg *>(data);
          a->ready->fetch_add(1);
          // Each thread announces itself and then spins until all eight have arrived, so that
          // their first uses of the key fall as close together as possible.
          while (a->ready->load() < kThreads)
            std::this_thread::yield();
          z_uthread_set_local(a->key, a->value);
          *a->slot = z_atomic_pointer_get(&a->key->key);
          return nullptr;
        },
        &args[i], TRUE);
    ASSERT_NE(threads[i], nullptr);
  }
  for (ZUThread *t : threads) {
    z_uthread_join(t);
    z_uthread_unref(t);
  }
  for (zpointer slot : slots)
    EXPECT_EQ(slot, slots[0]);
  // Eight threads each stored one non-NULL value, so eight calls are due. Reading the count
  // straight after the joins relies on a thread's values being destroyed before its join returns.
  EXPECT_EQ(DestroyLog::calls, kThreads);
  z_uthread_local_free(key);
}

// The order and the clearing of slots at a thread's end.
struct OrderLog {
  // Static because destroy functions get the value and nothing else, while these have to look at
  // their own key and at the thread they run on.
  static ZUThreadKey *first, *second;
  // Needs no lock: the ending thread is the one that appends, and the test reads after joining it.
  static std::vector<std::string> *events;
  static zpointer ending_id;
  // Turns one destroy call into a line of text. For the second key holding "b", the line is
  // "second=b cleared here" when the slot already reads NULL during the call and the call runs on
  // the ending thread itself; "still set" or "elsewhere" shows which of the two did not hold.
  static void record(const char *name, ZUThreadKey *key, zpointer data) {
    std::string e = std::string(name) + "=" + static_cast<const char *>(data);
    e += z_uthread_get_local(key) == nullptr ? " cleared" : " still set";
    e += z_uthread_current_id() == ending_id ? " here" : " elsewhere";
    events->push_back(e);
  }
  static void destroy_first(zpointer data) { record("first", first, data); }
  static void destroy_second(zpointer data) { record("second", second, data); }
};
ZUThreadKey *OrderLog::first, *OrderLog::second;
std::vector<std::string> *OrderLog::events;
zpointer OrderLog::ending_id;

TEST_F(ZUThreadLocal, EndingThreadDestroysItsValuesNewestSlotFirst) {
  std::vector<std::string> events;
  OrderLog::events = &events;
  OrderLog::first = z_uthread_local_new(OrderLog::destroy_first);
  OrderLog::second = z_uthread_local_new(OrderLog::destroy_second);
  // A read is enough to set up a slot and stores nothing, so the order of slots is fixed here
  // while this thread keeps no value that would have to be destroyed.
  z_uthread_get_local(OrderLog::first);  // the first key's slot comes first
  z_uthread_get_local(OrderLog::second);
  static char a[] = "a", b[] = "b";
  on_library_thread([&] {
    // Noted before the thread ends, since record() compares it with the id of whichever thread
    // runs the destroy function.
    OrderLog::ending_id = z_uthread_current_id();
    z_uthread_set_local(OrderLog::first, a);
    z_uthread_set_local(OrderLog::second, b);
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "second=b cleared here");
  EXPECT_EQ(events[1], "first=a cleared here");
  z_uthread_local_free(OrderLog::first);
  z_uthread_local_free(OrderLog::second);
}

struct RestoreLog {
  static ZUThreadKey *key, *other;
  static std::atomic<int> calls;
  static int limit;
  static int token;
  // Stores a value in the other key (visited before this one) until limit.
  static void destroy(zpointer) {
    // The count goes up before the comparison. With limit 2 the first call sees 1 and stores
    // again, and the second sees 2 and stores nothing.
    if (++calls < limit)
      z_uthread_set_local(other, &token);
  }
};
ZUThreadKey *RestoreLog::key, *RestoreLog::other;
std::atomic<int> RestoreLog::calls{0};
int RestoreLog::limit;
int RestoreLog::token;

TEST_F(ZUThreadLocal, StoringInADestroyFunctionCausesAnotherPassUpToFour) {
  // With limit 2, pass one destroys the value of key, which stores into other, already visited;
  // pass two destroys that and stores nothing: 2 calls, no warning. With limit 100 each pass
  // leaves a new value in other, so the work stops after pass four with 4 calls, one value left
  // over and a warning.
  const struct {
    int limit, calls;
    bool warned;
  } cases[] = {{2, 2, false}, {100, 4, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    RestoreLog::calls = 0;
    RestoreLog::limit = c.limit;
    // other's slot is newer, so it is visited first in every pass.
    RestoreLog::key = z_uthread_local_new(RestoreLog::destroy);
    RestoreLog::other = z_uthread_local_new(RestoreLog::destroy);
    // Slots are made at first use, so the order of these two reads, not the order in which the
    // keys were created, makes the slot of other the newer one.
    z_uthread_get_local(RestoreLog::key);
    z_uthread_get_local(RestoreLog::other);
    // The capture spans the join inside on_library_thread, so a warning printed while the thread
    // is ending still lands in out.
    std::string out = captured([] {
      on_library_thread([] { z_uthread_set_local(RestoreLog::key, &RestoreLog::token); });
    });
    EXPECT_EQ(RestoreLog::calls, c.calls);
    EXPECT_EQ(out.find("** Warning: ZUThread::zz_uthread_clean_destructors: ") != std::string::npos, c.warned)
        << out;
    z_uthread_local_free(RestoreLog::key);
    z_uthread_local_free(RestoreLog::other);
  }
}

TEST_F(ZUThreadLocal, FreedKeysValuesAreStillDestroyed) {
  DestroyLog::reset();
  ZUThreadKey *key = z_uthread_local_new(DestroyLog::destroy);
  int value = 0;
  Gate gate;
  struct Arg {
    ZUThreadKey *key;
    int *value;
    Gate *gate;
    std::atomic<bool> stored{false};
  } arg{key, &value, &gate};
  ZUThread *t = z_uthread_create(
      [](zpointer data) -> zpointer {
        auto *a = static_cast<Arg *>(data);
        z_uthread_set_local(a->key, a->value);
        a->stored = true;
        a->gate->wait();
        return nullptr;
      },
      &arg, TRUE);
  // The order matters: the value must be stored before the key is freed, and the thread must not
  // end until after that. The stored flag secures the first and the closed gate the second.
  ASSERT_TRUE(eventually([&] { return arg.stored.load(); }));
  z_uthread_local_free(key);
  gate.open = true;
  z_uthread_join(t);
  z_uthread_unref(t);
  EXPECT_EQ(DestroyLog::calls, 1);
  EXPECT_EQ(DestroyLog::last, &value);
}

TEST_F(ZUThreadLocal, ShutdownDestroysTheCallingThreadsValues) {
  DestroyLog::reset();
  ZUThreadKey *key = z_uthread_local_new(DestroyLog::destroy);
  int value = 0;
  z_uthread_set_local(key, &value);
  z_uthread_local_free(key);  // the record stays: shutdown still destroys
  // The calling thread does not end within the test, so shutdown is what brings about the destroy
  // call, and it has to do so with the key already freed.
  z_core_shutdown();
  EXPECT_EQ(DestroyLog::calls, 1);
  EXPECT_EQ(DestroyLog::last, &value);
}

TEST_F(ZUThreadLocal, KeyAllocationFailureIsReported) {
  // The countdown of 1 makes the very next allocation fail, which is that of the key itself.
  ZTestAllocator::fail_nth(1);
  ZUThreadKey *key = nullptr;
  std::string out = captured([&] { key = z_uthread_local_new(nullptr); });
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(out, "** Error: ZUThread::z_uthread_local_new: failed to allocate memory **\n");
}

// A slot that cannot be set up: the operations act as if there were no
// slot, and the next use tries again.
TEST_F(ZUThreadLocal, SlotFailuresLeaveTheKeyUsableLater) {
  DestroyLog::reset();
  int old_value = 1, value = 2;

  ZUThreadKey *key = z_uthread_local_new(DestroyLog::destroy);
  // Failing all allocations rather than the next one makes both operations below fail, hence two
  // error lines: the second call tries again instead of remembering the first failure.
  ZTestAllocator::fail_all = true;  // the destructor record
  std::string out = captured([&] {
    EXPECT_EQ(z_uthread_get_local(key), nullptr);
    z_uthread_set_local(key, &value);
  });
  ZTestAllocator::fail_all = false;
  EXPECT_EQ(out,
            "** Error: ZUThread::zz_uthread_get_tls_key: failed to allocate memory **\n"
            "** Error: ZUThread::zz_uthread_get_tls_key: failed to allocate memory **\n");
  // The failed attempts left no slot behind. The store that follows can therefore set one up from
  // the start, and the value reads back.
  EXPECT_EQ(key->key, nullptr);
  z_uthread_set_local(key, &old_value);
  EXPECT_EQ(z_uthread_get_local(key), &old_value);

#ifdef ZTEST_BACKEND_OS2
  // Every slot of the layer taken and no memory to grow: the platform
  // refuses.
  ZUThreadKey *starved = z_uthread_local_new(DestroyLog::destroy);
  std::vector<PTLSSLOT> hog;
  PTLSSLOT slot;
  auto saved_calloc = os2_syscalls.tls_calloc;
  // With this allocation refused the layer cannot add slots, so the loop below ends once those it
  // already has are used up. The slots taken are kept in hog so that they can be given back.
  os2_syscalls.tls_calloc = [](size_t, size_t) -> void * { return nullptr; };
  while (DosAllocThreadLocalMemory(1, &slot) == NO_ERROR)
    hog.push_back(slot);
  // Read after the loop, so that whatever it changed does not count against the two failed
  // operations.
  long blocks = ZTestAllocator::live_blocks;
  out = captured([&] {
    z_uthread_replace_local(starved, &value);
    EXPECT_EQ(z_uthread_get_local(starved), nullptr);
  });
  EXPECT_EQ(ZTestAllocator::live_blocks, blocks);  // the record was given back
  EXPECT_EQ(out, "** Error: ZUThread::zz_uthread_get_tls_key: DosAllocThreadLocalMemory() failed **\n"
                     "** Error: ZUThread::zz_uthread_get_tls_key: DosAllocThreadLocalMemory() failed **\n");
  // Growth is allowed again and the hoarded slots go back before the key is tried once more;
  // otherwise that attempt would meet the same refusal.
  os2_syscalls.tls_calloc = saved_calloc;
  for (PTLSSLOT s : hog)
    DosFreeThreadLocalMemory(s);
  z_uthread_replace_local(starved, &value);
  EXPECT_EQ(z_uthread_get_local(starved), &value);
  // No value has been destroyed so far: the failed replace had no slot to take an old value from,
  // the later one replaced NULL, and old_value is still stored under key.
  EXPECT_EQ(DestroyLog::calls, 0);
  z_uthread_set_local(starved, nullptr);
  z_uthread_local_free(starved);
#endif

  z_uthread_set_local(key, nullptr);
  z_uthread_local_free(key);
}

/* ------------------------------------------------------------- threads */

class ZUThreadTest : public ZCoreTest {};

// What a test thread running job_main is told to do and what it reports back. The test writes
// exit_code and call_exit, which are plain fields, before it creates the thread; the fields used
// while the thread runs are atomic. The thread works on the Job by pointer, so the Job must stay
// alive until the thread has finished with it.
struct Job {
  Gate gate;
  std::atomic<bool> after_exit{false};
  std::atomic<int> runs{0};
  std::atomic<zpointer> id{nullptr};
  std::atomic<ZUThread *> seen{nullptr};
  std::atomic<long> ktid{0};      /* the kernel's id of the thread */
  std::atomic<bool> done{false};  /* about to return */
  int exit_code = 0;
  bool call_exit = false;
};

zpointer job_main(zpointer data) {
  auto *job = static_cast<Job *>(data);
  job->ktid = static_cast<long>(syscall(SYS_gettid));
  job->id = z_uthread_current_id();
  job->seen = z_uthread_current();
  // Counts entries into the function, so that tests of failed creation can show that no thread
  // ran.
  job->runs++;
  job->gate.wait();
  // Two ways to end: by z_uthread_exit with a code, or by a plain return. On the exit path of a
  // library thread neither after_exit nor done gets set, which is why job_ended() also looks at
  // the reference count.
  if (job->call_exit) {
    z_uthread_exit(job->exit_code);
    job->after_exit = true;
  }
  job->done = true;
  // Tests that return normally expect a join result of 0, so a 99 there would show that the
  // function's return value had been taken for the exit code.
  return reinterpret_cast<zpointer>(99);  // never an exit code
}

// Waits, bounded, until the job's thread has ended (or, on the POSIX back
// end, where an ended thread's identity cannot be looked at safely, until
// it is a moment past its last step: its return, or the drop of its own
// reference to t).
bool job_ended(Job &job, ZUThread *t = nullptr) {
#ifdef ZTEST_BACKEND_OS2
  // Callers wait for job.id to be set before they come here, because it is read just once and an
  // empty id would name no thread of theirs. The wait asks without blocking until the layer no
  // longer knows the id.
  TID tid = static_cast<TID>(reinterpret_cast<uintptr_t>(job.id.load()));
  return eventually([&] { return DosWaitThread(&tid, DCWW_NOWAIT) == ERROR_INVALID_THREADID; });
#else
  // A job that returns sets done. One that calls z_uthread_exit does not, so for it the caller
  // passes t, and a count of 1 means that the thread has dropped its reference and the caller's is
  // left. Without t, such a job would run into the time limit.
  bool done = eventually(
      [&] { return job.done.load() || (t != nullptr && z_atomic_int_get(&z_uthread_base(t)->ref_count) == 1); });
  // Both signs come shortly before the thread is really over, so it gets a moment to finish.
  std::this_thread::sleep_for(milliseconds(50));
  return done;
#endif
}

TEST_F(ZUThreadTest, NullFunctionStartsNothing) {
  std::string out = captured([] { EXPECT_EQ(z_uthread_create(nullptr, nullptr, TRUE), nullptr); });
  EXPECT_EQ(out, "");
}

TEST_F(ZUThreadTest, JoinReturnsTheExitCode) {
  // A plain return joins as 0. Codes given to z_uthread_exit come through unchanged, negative ones
  // included, so a join result of -3 is a legitimate code here.
  const struct {
    bool call_exit;
    int code, expected;
  } cases[] = {{false, 0, 0}, {true, 7, 7}, {true, -3, -3}, {true, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    Job job;
    job.call_exit = c.call_exit;
    job.exit_code = c.code;
    job.gate.open = true;
    ZUThread *t = z_uthread_create(job_main, &job, TRUE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(z_uthread_join(t), c.expected);
    EXPECT_FALSE(job.after_exit);
    EXPECT_EQ(job.runs, 1);
    z_uthread_unref(t);
  }
}

TEST_F(ZUThreadTest, CurrentInsideTheThreadIsItsRecord) {
  Job job;
  job.gate.open = true;
  ZUThread *t = z_uthread_create_full(job_main, &job, TRUE, Z_UTHREAD_PRIORITY_INHERIT, 256 * 1024);
  ASSERT_NE(t, nullptr);
  z_uthread_join(t);
  // Creator and thread share one record: the pointer that z_uthread_current() gave inside the
  // thread is the one the creation call returned.
  EXPECT_EQ(job.seen, t);
  ZUThreadBase *base = z_uthread_base(t);
  EXPECT_TRUE(base->ours);
  EXPECT_EQ(base->func, &job_main);
  EXPECT_EQ(base->data, &job);
  EXPECT_NE(job.id, z_uthread_current_id());
  EXPECT_NE(job.id, nullptr);
  z_uthread_unref(t);
}

TEST_F(ZUThreadTest, JoinOfNullOrNotJoinableReturnsAtOnce) {
  EXPECT_EQ(z_uthread_join(nullptr), -1);
  Job job;
  ZUThread *t = z_uthread_create(job_main, &job, FALSE);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(z_uthread_join(t), -1);  // the thread is still held at its gate
  // job_ended() needs the thread's id on the OS/2 back end, so the thread must have published it
  // before it is let go.
  ASSERT_TRUE(eventually([&] { return job.id.load() != nullptr; }));
  // The creator may drop its reference while the thread is still at the gate, since the running
  // thread holds one of its own. From here on t must not be used, and job_ended() is called
  // without it.
  z_uthread_unref(t);
  job.gate.open = true;
  // This thread cannot be joined, yet it works on job, which lives on this stack, so the test
  // waits here for its end.
  EXPECT_TRUE(job_ended(job));
}

TEST_F(ZUThreadTest, JoinOfAnEndedThreadReturnsItsCodeAtOnce) {
  Job job;
  job.call_exit = true;
  job.exit_code = 5;
  job.gate.open = true;
  ZUThread *t = z_uthread_create(job_main, &job, TRUE);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(eventually([&] { return job.id.load() != nullptr; }));
  ASSERT_TRUE(job_ended(job, t));
  std::string out = captured([&] {
    // The code is kept in the record, so it can be fetched after the thread has gone and as often
    // as wanted while a reference is held. Neither call may print an error.
    EXPECT_EQ(z_uthread_join(t), 5);
    EXPECT_EQ(z_uthread_join(t), 5);
  });
  EXPECT_EQ(out, "");
  z_uthread_unref(t);
}

TEST_F(ZUThreadTest, TwoThreadsMayJoinOneThread) {
  Job job;
  job.call_exit = true;
  job.exit_code = 11;
  ZUThread *t = z_uthread_create(job_main, &job, TRUE);
  ASSERT_NE(t, nullptr);
  // No job here exits with -100, so that value means the join has not returned yet.
  std::atomic<int> results[2] = {-100, -100};
  std::thread joiners[2];
  for (int i = 0; i < 2; i++)
    joiners[i] = std::thread([&, i] { results[i] = z_uthread_join(t); });
  // Gives both joiners time to get into their wait. The two checks that follow show that neither
  // came back while the thread was held at its gate.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(results[0], -100);
  EXPECT_EQ(results[1], -100);
  job.gate.open = true;
  for (std::thread &j : joiners)
    j.join();
  EXPECT_EQ(results[0], 11);
  EXPECT_EQ(results[1], 11);
  z_uthread_unref(t);
}

TEST_F(ZUThreadTest, JoiningItselfFailsInsteadOfHanging) {
  struct Arg {
    std::atomic<ZUThread *> self{nullptr};
    zint32 code = -100;
    std::string out;
  } arg;
  ZUThread *t = z_uthread_create(
      [](zpointer data) -> zpointer {
        auto *a = static_cast<Arg *>(data);
        ZUThread *self = z_uthread_current();
        // Runs on the thread itself. The plain fields code and out can be read by the test
        // afterwards because it joins the thread first.
        a->out = captured([&] { a->code = z_uthread_join(self); });
        return nullptr;
      },
      &arg, TRUE);
  ASSERT_NE(t, nullptr);
  z_uthread_join(t);
  // The -100 was overwritten, so the join did return; it gives the code recorded so far, which is
  // 0 as the thread has not exited with one.
  EXPECT_EQ(arg.code, 0);
  // The same text is expected on both back ends, as are the other messages here that name an OS/2
  // call outside a conditional block.
  EXPECT_EQ(arg.out, "** Error: ZUThread::z_uthread_wait_internal: DosWaitThread() failed **\n");
  z_uthread_unref(t);
}

// A record lives as long as its thread or its last holder.
TEST_F(ZUThreadTest, RecordsLiveAsLongAsTheirLastReference) {
  z_uthread_current();  // the library's own key gets its slot and record
  long base_blocks = ZTestAllocator::live_blocks;
  {  // the creator lets go at once: the ending thread frees the record
    Job job;
    ZUThread *t = z_uthread_create(job_main, &job, TRUE);
    ASSERT_NE(t, nullptr);
    z_uthread_unref(t);
    // The thread is held at its gate and still has its own reference, so the creator's unref must
    // not have freed the record.
    EXPECT_GT(ZTestAllocator::live_blocks, base_blocks);
    job.gate.open = true;
    // With the reference gone the thread can no longer be joined, so its end is recognised by the
    // block count falling back to where it began.
    EXPECT_TRUE(eventually([&] { return ZTestAllocator::live_blocks == base_blocks; }));
  }
  {  // the creator keeps its reference: the record outlives the thread
    Job job;
    job.gate.open = true;
    job.call_exit = true;
    job.exit_code = 3;
    ZUThread *t = z_uthread_create(job_main, &job, TRUE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(z_uthread_join(t), 3);
    // The one extra block is the record: the thread's end dropped its reference, and the creator's
    // keeps the exit code readable until the unref below.
    EXPECT_EQ(ZTestAllocator::live_blocks, base_blocks + 1);
    EXPECT_EQ(z_uthread_base(t)->ret_code, 3);
    z_uthread_unref(t);
    EXPECT_EQ(ZTestAllocator::live_blocks, base_blocks);
  }
}

TEST_F(ZUThreadTest, ReferenceCountsOfOtherThreadsRecords) {
  z_uthread_current();  // the library's own key gets its slot and record
  std::thread([] {
    // Counted on the new thread before its first z_uthread_current(), which makes a record for it;
    // the second call returns the same one without a further block.
    long before = ZTestAllocator::live_blocks;
    ZUThread *cur = z_uthread_current();
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(z_uthread_current(), cur);
    EXPECT_EQ(ZTestAllocator::live_blocks, before + 1);
    // The record starts at 1, and the repeated z_uthread_current() above did not add to that: two
    // refs make 3, two unrefs bring it back to 1 with the block still there, and the third unref
    // frees it.
    z_uthread_ref(cur);
    z_uthread_ref(cur);
    EXPECT_EQ(z_uthread_base(cur)->ref_count, 3);
    z_uthread_unref(cur);
    z_uthread_unref(cur);
    EXPECT_EQ(ZTestAllocator::live_blocks, before + 1);
    z_uthread_unref(cur);
    EXPECT_EQ(ZTestAllocator::live_blocks, before);
  }).join();
  z_uthread_ref(nullptr);
  z_uthread_unref(nullptr);
}

TEST_F(ZUThreadTest, ThreadsTheLibraryDidNotStartGetPlainRecords) {
  std::thread([] {
    ZUThread *cur = z_uthread_current();
    ASSERT_NE(cur, nullptr);
    ZUThreadBase *base = z_uthread_base(cur);
    // A record made on demand for a foreign thread differs from one the library creates: ours is
    // false, it cannot be joined, and its single reference is the one released at the end of this
    // lambda.
    EXPECT_FALSE(base->ours);
    EXPECT_FALSE(base->joinable);
    EXPECT_EQ(base->ref_count, 1);
    EXPECT_EQ(base->prio, Z_UTHREAD_PRIORITY_INHERIT);
    EXPECT_EQ(z_uthread_join(cur), -1);
    // On such a thread z_uthread_exit() returns after its warning instead of ending the thread,
    // and the code 4 is not recorded.
    std::string out = captured([] { z_uthread_exit(4); });
    EXPECT_EQ(out, "** Warning: ZUThread::z_uthread_exit: z_uthread_exit() cannot be called from an unknown thread **\n");
    EXPECT_EQ(base->ret_code, 0);
    // The library never sees this thread end: its record is the test's.
    z_uthread_unref(cur);
  }).join();
  // The thread that shuts the library down has its record freed then.
  EXPECT_NE(z_uthread_current(), nullptr);
}

TEST_F(ZUThreadTest, CurrentReportsAllocationFailure) {
  z_uthread_current();  // the library's own key gets its slot and record
  std::thread([] {
    ZTestAllocator::fail_nth(1);
    std::string out = captured([] { EXPECT_EQ(z_uthread_current(), nullptr); });
    EXPECT_EQ(out, "** Error: ZUThread::z_uthread_current: failed to allocate memory **\n");
    // The first failure left no record, so z_uthread_exit() has to ask for one again and meets
    // this second failure. That is why the allocation error is expected and not the warning about
    // an unknown thread.
    ZTestAllocator::fail_nth(1);
    out = captured([] { z_uthread_exit(1); });
    EXPECT_EQ(out, "** Error: ZUThread::z_uthread_current: failed to allocate memory **\n");
  }).join();
}

int refuse_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

TEST_F(ZUThreadTest, CreationFailuresStartNothingAndLeakNothing) {
  Job job;
  job.gate.open = true;
  ZTestAllocator::fail_nth(1);
  std::string out = captured([&] { EXPECT_EQ(z_uthread_create(job_main, &job, TRUE), nullptr); });
  EXPECT_EQ(out, "** Error: ZUThread::z_uthread_create_internal: failed to allocate memory **\n");

#ifdef ZTEST_BACKEND_OS2
  auto saved = os2_syscalls.pthread_create;
  os2_syscalls.pthread_create = refuse_pthread_create;
  out = captured([&] { EXPECT_EQ(z_uthread_create(job_main, &job, TRUE), nullptr); });
  os2_syscalls.pthread_create = saved;
#else
  {
    ZTestPosixCallsOverride calls;
    z_posix_calls.pthread_create = refuse_pthread_create;
    out = captured([&] { EXPECT_EQ(z_uthread_create(job_main, &job, TRUE), nullptr); });
  }
#endif
  EXPECT_EQ(out, "** Error: ZUThread::z_uthread_create_internal: _beginthread() failed **\n");
  // Leaves a wrongly started thread time to run before the count is checked. The gate is open, so
  // nothing would hold it back.
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(job.runs, 0);
}

#ifdef ZTEST_BACKEND_OS2
/* The scheduling calls of the layer, refused as without the privilege. */
int refuse_setpriority(int, id_t, int) {
  // Fails the way the real call does, with -1 and the reason in errno.
  errno = EPERM;
  return -1;
}
int refuse_sched_setscheduler(pid_t, int, const struct sched_param *) {
  errno = EPERM;
  return -1;
}

class ZUThreadPriorityTest : public ZCoreTest {
 protected:
  void refuse() {
    os2_syscalls.setpriority = refuse_setpriority;
    os2_syscalls.sched_setscheduler = refuse_sched_setscheduler;
  }
  void TearDown() override {
    // Put back before the base class tears down, so that whatever runs there already uses the real
    // calls.
    os2_syscalls = saved_;
    ZCoreTest::TearDown();
  }
  // Copied when the fixture is constructed, before a test body can replace an entry; the whole
  // table is saved, so tests may change other calls than these two.
  Os2Syscalls saved_ = os2_syscalls;
};

#else
/* The scheduling calls of the POSIX back end, refused. */
class ZUThreadPriorityTest : public ZCoreTest {
 protected:
  static void refuse(int err) {
    // Static so that the two lambdas can use it without a capture and still convert to plain
    // function pointers. They read it when called, so a second refuse() with another code takes
    // effect at once.
    static int refusal;
    refusal = err;
    z_posix_calls.setpriority = [](int, unsigned, int) {
      errno = refusal;
      return -1;
    };
    z_posix_calls.pthread_setschedparam = [](pthread_t, int, const struct sched_param *) { return refusal; };
  }
  ZTestPosixCallsOverride calls_;
};
#endif

TEST_F(ZUThreadPriorityTest, RejectsNullAndUnknownPriorities) {
  Job job;
  ZUThread *t = z_uthread_create(job_main, &job, TRUE);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(z_uthread_set_priority(nullptr, Z_UTHREAD_PRIORITY_LOW));
  std::string out = captured([&] {
    // Values outside the enumeration are turned down without a message, and the recorded priority
    // stays at INHERIT as set on creation.
    EXPECT_FALSE(z_uthread_set_priority(t, static_cast<ZUThreadPriority>(8)));
    EXPECT_FALSE(z_uthread_set_priority(t, static_cast<ZUThreadPriority>(-1)));
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(z_uthread_base(t)->prio, Z_UTHREAD_PRIORITY_INHERIT);
  job.gate.open = true;
  z_uthread_join(t);
  z_uthread_unref(t);
}

#ifdef ZTEST_BACKEND_OS2
// Each priority reaches the thread as its class and level.
TEST_F(ZUThreadPriorityTest, AppliesClassAndLevelToTheThread) {
  // The high byte of ulpri is the class and the low byte the level: 0x100 is class 1, level 0, and
  // 0x200 is class 2, level 0. LOWEST, LOW and NORMAL are all expected to read back as the latter.
  const struct {
    ZUThreadPriority prio;
    ULONG ulpri;
  } cases[] = {
      {Z_UTHREAD_PRIORITY_IDLE, 0x100},    {Z_UTHREAD_PRIORITY_LOWEST, 0x200},
      {Z_UTHREAD_PRIORITY_NORMAL, 0x200},  {Z_UTHREAD_PRIORITY_LOW, 0x200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prio);
    Job job;
    ZUThread *t = z_uthread_create(job_main, &job, TRUE);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(z_uthread_set_priority(t, c.prio));
    EXPECT_EQ(z_uthread_base(t)->prio, c.prio);
    // The priority may be set before the thread has run at all, but querying it takes the thread's
    // id, which job_main has to publish first.
    ASSERT_TRUE(eventually([&] { return job.id.load() != nullptr; }));
    ULONG ulpri = 0;
    EXPECT_EQ(os2_thread_query_priority(static_cast<ULONG>(reinterpret_cast<uintptr_t>(job.id.load())), &ulpri),
              NO_ERROR);
    EXPECT_EQ(ulpri, c.ulpri);
    job.gate.open = true;
    z_uthread_join(t);
    z_uthread_unref(t);
  }
}

// Raised levels, with the scheduling calls refused and then allowed.
TEST_F(ZUThreadPriorityTest, RefusedRaiseWarnsAndKeepsThePriority) {
  // Set up before the thread is created, so that the priority asked for on creation already meets
  // the refusal.
  refuse();
  Job job;
  ZUThread *t = nullptr;
  std::string out = captured([&] { t = z_uthread_create_full(job_main, &job, TRUE, Z_UTHREAD_PRIORITY_HIGH, 0); });
  ASSERT_NE(t, nullptr);  // the thread runs all the same
  EXPECT_EQ(out, "** Warning: ZUThread::z_uthread_set_priority: DosSetPriority() failed **\n");
  EXPECT_EQ(z_uthread_base(t)->prio, Z_UTHREAD_PRIORITY_INHERIT);
  out = captured([&] { EXPECT_FALSE(z_uthread_set_priority(t, Z_UTHREAD_PRIORITY_TIMECRITICAL)); });
  EXPECT_EQ(out, "** Warning: ZUThread::z_uthread_set_priority: DosSetPriority() failed **\n");
  EXPECT_EQ(z_uthread_base(t)->prio, Z_UTHREAD_PRIORITY_INHERIT);

  // Allowed, but recorded only: the test does not really raise anything.
  os2_syscalls.setpriority = [](int, id_t, int) { return 0; };
  // Just setpriority was replaced; sched_setscheduler is still the refusing version, so this raise
  // has to succeed without it.
  EXPECT_TRUE(z_uthread_set_priority(t, Z_UTHREAD_PRIORITY_HIGHEST));
  ASSERT_TRUE(eventually([&] { return job.id.load() != nullptr; }));
  ULONG ulpri = 0;
  ULONG tid = static_cast<ULONG>(reinterpret_cast<uintptr_t>(job.id.load()));
  EXPECT_EQ(os2_thread_query_priority(tid, &ulpri), NO_ERROR);
  // 0x21f is class 2 with level 0x1f, which is 31, the top of the range.
  EXPECT_EQ(ulpri, 0x21fu);
  // From level 31 back to the lowest: the delta stays within the range.
  EXPECT_TRUE(z_uthread_set_priority(t, Z_UTHREAD_PRIORITY_LOWEST));
  EXPECT_EQ(os2_thread_query_priority(tid, &ulpri), NO_ERROR);
  EXPECT_EQ(ulpri, 0x200u);
  job.gate.open = true;
  z_uthread_join(t);
  z_uthread_unref(t);
}

#else
// Each priority reaches the thread as the system grants it to an
// unprivileged process: lowered ones applied, the others recorded.
TEST_F(ZUThreadPriorityTest, AppliesWhatTheSystemGrants) {
  // getpriority() may return -1 as a genuine nice value, so an error can be told apart just by
  // clearing errno first and looking at it afterwards.
  errno = 0;
  int base_nice = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // Nice values are relative to what the process started with and stop at 19: from 0, LOWEST gives
  // 15; from 10 it would give 25 and is held at 19. IDLE changes the policy and leaves the nice
  // value alone.
  const struct {
    ZUThreadPriority prio;
    int policy; /* -1: not looked at */
    int nice;   /* -100: not looked at */
  } cases[] = {
#ifdef ZTEST_LINUX_PATHS
      {Z_UTHREAD_PRIORITY_IDLE, SCHED_IDLE, base_nice},
      {Z_UTHREAD_PRIORITY_LOWEST, SCHED_OTHER, base_nice + 15 > 19 ? 19 : base_nice + 15},
      {Z_UTHREAD_PRIORITY_LOW, SCHED_OTHER, base_nice + 5 > 19 ? 19 : base_nice + 5},
      {Z_UTHREAD_PRIORITY_NORMAL, SCHED_OTHER, base_nice},
#else
      {Z_UTHREAD_PRIORITY_LOWEST, SCHED_OTHER, -100},
      {Z_UTHREAD_PRIORITY_NORMAL, SCHED_OTHER, -100},
#endif
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prio);
    Job job;
    ZUThread *t = z_uthread_create(job_main, &job, TRUE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(captured([&] { EXPECT_TRUE(z_uthread_set_priority(t, c.prio)); }), "");
    EXPECT_EQ(z_uthread_base(t)->prio, c.prio);
    ASSERT_TRUE(eventually([&] { return job.ktid.load() != 0; }));
    pthread_t pt;
    zpointer id = job.id.load();
    // On this back end the id carries the bytes of the pthread_t, so they are copied back out
    // rather than cast. The thread is still held at its gate while pt is in use.
    memcpy(&pt, &id, sizeof pt);
    int policy;
    struct sched_param param;
    ASSERT_EQ(pthread_getschedparam(pt, &policy, &param), 0);
    if (c.policy != -1)
      EXPECT_EQ(policy, c.policy);
    // Nice values run from -20 to 19, so -100 cannot be a real expectation. On Linux getpriority()
    // accepts a kernel thread id and then reports that one thread.
    if (c.nice != -100)
      EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(job.ktid.load())), c.nice);
    job.gate.open = true;
    z_uthread_join(t);
    z_uthread_unref(t);
  }
}

// What the process is not allowed is recorded, silently; any other refusal
// warns and keeps the priority.
TEST_F(ZUThreadPriorityTest, RaisesWithoutThePrivilegeAreRecorded) {
  // With EPERM both the priority given on creation and the later change succeed without output,
  // and the record takes the wanted value although the system applied nothing.
  refuse(EPERM);
  Job job;
  ZUThread *t = nullptr;
  std::string out = captured([&] { t = z_uthread_create_full(job_main, &job, TRUE, Z_UTHREAD_PRIORITY_HIGH, 0); });
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(z_uthread_base(t)->prio, Z_UTHREAD_PRIORITY_HIGH);
  out = captured([&] { EXPECT_TRUE(z_uthread_set_priority(t, Z_UTHREAD_PRIORITY_TIMECRITICAL)); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(z_uthread_base(t)->prio, Z_UTHREAD_PRIORITY_TIMECRITICAL);

  refuse(ESRCH);
  out = captured([&] { EXPECT_FALSE(z_uthread_set_priority(t, Z_UTHREAD_PRIORITY_HIGHEST)); });
  EXPECT_EQ(out, "** Warning: ZUThread::z_uthread_set_priority: DosSetPriority() failed **\n");
  // The record keeps the last priority that was accepted, not the HIGHEST just refused.
  EXPECT_EQ(z_uthread_base(t)->prio, Z_UTHREAD_PRIORITY_TIMECRITICAL);
  job.gate.open = true;
  z_uthread_join(t);
  // A joined thread is gone: nothing is applied to whoever has its id now.
  z_posix_calls = ZTestPosixCallsOverride::real();
  out = captured([&] { EXPECT_FALSE(z_uthread_set_priority(t, Z_UTHREAD_PRIORITY_LOW)); });
  EXPECT_EQ(out, "** Warning: ZUThread::z_uthread_set_priority: DosSetPriority() failed **\n");
  z_uthread_unref(t);
}
#endif

TEST_F(ZUThreadPriorityTest, PlainRecordsSetOnlyTheirOwnThread) {
  ZUThread *other = nullptr;
  std::thread([&] {
    // The pointer is carried out of the thread on purpose. The library does not see this thread
    // end, so the record and its reference remain for the test to use and release.
    other = z_uthread_current();
    EXPECT_TRUE(z_uthread_set_priority(other, Z_UTHREAD_PRIORITY_IDLE));
    EXPECT_EQ(z_uthread_base(other)->prio, Z_UTHREAD_PRIORITY_IDLE);
#if defined(ZTEST_BACKEND_OS2) || defined(ZTEST_LINUX_PATHS)
    // An argument of 0 asks about the calling thread, which shows that the change reached the
    // system and not just the record.
    EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
#endif
  }).join();
  // Now called from another thread, with the record's own thread gone, so nothing can be applied
  // and the call must say so.
  EXPECT_FALSE(z_uthread_set_priority(other, Z_UTHREAD_PRIORITY_IDLE));
  z_uthread_unref(other);
}

long refuse_sysconf(int) {
  errno = EINVAL;
  return -1;
}
int refuse_nanosleep(const struct timespec *, struct timespec *) {
  errno = EINVAL;
  return -1;
}

TEST_F(ZUThreadPriorityTest, SystemServicesAndTheirFailures) {
  EXPECT_EQ(z_uthread_ideal_count(), static_cast<zint32>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(z_uthread_sleep(0), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(z_uthread_sleep(20), 0);
  // Just the lower bound is checked, on a clock that is not set back or forward, because a sleep
  // may last longer on a busy machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));
  z_uthread_yield();
#ifdef ZTEST_BACKEND_OS2
  EXPECT_EQ(z_uthread_current_id(), reinterpret_cast<zpointer>(static_cast<zintptr>(_gettid())));
  os2_syscalls.sysconf = refuse_sysconf;
  os2_syscalls.nanosleep = refuse_nanosleep;
#else
  pthread_t self = pthread_self();
  zpointer id = nullptr;
  // The bytes of pthread_self() go into an id that starts as NULL, so this comparison expects any
  // bytes the handle does not fill to be zero.
  memcpy(&id, &self, sizeof self);
  EXPECT_EQ(z_uthread_current_id(), id);
  z_posix_calls.sysconf = refuse_sysconf;
  z_posix_calls.nanosleep = refuse_nanosleep;
#endif
  // When the system cannot tell the number of processors the answer is 1, which callers can still
  // use as a thread count, together with a warning.
  std::string out = captured([] { EXPECT_EQ(z_uthread_ideal_count(), 1); });
  EXPECT_EQ(out, "** Warning: ZUThread::z_uthread_ideal_count: failed to call DosQuerySysInfo() **\n");
  EXPECT_EQ(z_uthread_sleep(5), -1);
}

/* ----------------------------------------------------------- lifecycle */

TEST(ZUThreadLifecycle, ThreadStepRunsAfterAtomicAndBeforeTheRest) {
  // Static because the trace hook is a plain function pointer and its lambda can capture nothing;
  // it finds the local vector through this pointer.
  static std::vector<std::string> *names;
  std::vector<std::string> seen;
  names = &seen;
  z_core_trace_internal = [](const char *step, int is_init) noexcept {
    if (is_init)
      names->push_back(step);
  };
  z_core_init();
  // The hook is removed before shutdown, so that it is not called for those steps and cannot
  // outlive the vector it writes to.
  z_core_trace_internal = nullptr;
  z_core_shutdown();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "memory");
  EXPECT_EQ(seen[1], "atomic");
  size_t at = 0;
  while (at < seen.size() && seen[at] != "thread")
    at++;
  ASSERT_LT(at, seen.size());
  // None of these three may follow the thread step, so a "socket" step, if there is one, has to
  // come before it.
  for (size_t i = at + 1; i < seen.size(); i++)
    EXPECT_TRUE(seen[i] != "memory" && seen[i] != "atomic" && seen[i] != "socket") << seen[i];
}

TEST(ZUThreadLifecycle, RepeatedInitAndShutdownWithThreadsBetween) {
  ZTestAllocator::reset();
  for (int cycle = 0; cycle < 10; cycle++) {
    SCOPED_TRACE(cycle);
    z_core_init_full(ZTestAllocator::table());
    // Makes a record for this thread in each cycle. It is not released here, so the final check
    // for 0 live blocks also shows that shutdown frees it.
    EXPECT_NE(z_uthread_current(), nullptr);
    DestroyLog::reset();
    ZUThreadKey *key = z_uthread_local_new(DestroyLog::destroy);
    Job jobs[3];
    ZUThread *threads[3];
    for (int i = 0; i < 3; i++) {
      jobs[i].gate.open = true;
      // Just the middle thread ends through z_uthread_exit, with the cycle number as its code; the
      // other two return and join as 0. In cycle 4 the results are 0, 4, 0.
      jobs[i].call_exit = i == 1;
      jobs[i].exit_code = cycle;
      threads[i] = z_uthread_create(job_main, &jobs[i], TRUE);
      ASSERT_NE(threads[i], nullptr);
    }
    // A fourth thread stores one value and ends, which accounts for the single destroy call
    // expected below.
    on_library_thread([&] { z_uthread_set_local(key, &jobs[0]); });
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(z_uthread_join(threads[i]), i == 1 ? cycle : 0);
      EXPECT_EQ(jobs[i].seen, threads[i]);
      z_uthread_unref(threads[i]);
    }
    EXPECT_EQ(DestroyLog::calls, 1);
    z_uthread_local_free(key);
    z_core_shutdown();
    EXPECT_EQ(ZTestAllocator::live_blocks, 0);
  }
}

// Cycles must not use up thread-local memory: the library's own slot is
// the same in every cycle, and a thread started in the last cycle still
// finds its record (exit code through join) and its key values.
TEST(ZUThreadLifecycle, ThousandsOfCyclesKeepThreadsWorking) {
  ZTestAllocator::reset();
  constexpr int kCycles = 5000;
  for (int cycle = 0; cycle < kCycles; cycle++) {
    z_core_init_full(ZTestAllocator::table());
    ZUThreadKey *key = z_uthread_local_new(nullptr);
    ASSERT_NE(key, nullptr);
    z_uthread_set_local(key, &cycle);
    ASSERT_EQ(z_uthread_get_local(key), &cycle) << "cycle " << cycle;
    // Starting a thread in each cycle would be slow, so it happens in cycles 0, 50 and so on up to
    // 4950, and in the last one, 4999: 101 threads in all.
    if (cycle % 50 == 0 || cycle == kCycles - 1) {
      Job job;
      job.gate.open = true;
      job.call_exit = true;
      job.exit_code = 7;
      ZUThread *t = z_uthread_create(job_main, &job, TRUE);
      ASSERT_NE(t, nullptr) << "cycle " << cycle;
      ASSERT_EQ(z_uthread_join(t), 7) << "cycle " << cycle;
      EXPECT_FALSE(job.after_exit);
      EXPECT_EQ(job.seen, t);
      z_uthread_unref(t);
    }
    z_uthread_local_free(key);
    z_core_shutdown();
    ASSERT_EQ(ZTestAllocator::live_blocks, 0) << "cycle " << cycle;
  }
}

// Keys are bounded by memory alone: thousands in one run, each with its own
// value, on the creating thread and on a thread started afterwards.
TEST(ZUThreadLifecycle, ThousandsOfKeysInOneRun) {
  ZTestAllocator::reset();
  z_core_init_full(ZTestAllocator::table());
  constexpr int kKeys = 6000;
  std::vector<ZUThreadKey *> keys(kKeys);
  static int values[kKeys];
  for (int i = 0; i < kKeys; i++) {
    // Keys alternate, so that 3000 of them have a destroy function and 3000 do not.
    keys[i] = z_uthread_local_new(i % 2 == 0 ? DestroyLog::destroy : nullptr);
    ASSERT_NE(keys[i], nullptr);
    z_uthread_set_local(keys[i], &values[i]);
  }
  DestroyLog::reset();
  for (int i = 0; i < kKeys; i++)
    ASSERT_EQ(z_uthread_get_local(keys[i]), &values[i]) << "key " << i;
  on_library_thread([&] {
    for (int i = 0; i < kKeys; i++) {
      ASSERT_EQ(z_uthread_get_local(keys[i]), nullptr) << "key " << i;
      // The values are handed out in reverse: key 0 gets the last value here but the first on the
      // creating thread. As kKeys is even, no key gets the same value on both, so a mix-up between
      // threads cannot go unnoticed.
      z_uthread_set_local(keys[i], &values[kKeys - 1 - i]);
    }
    for (int i = 0; i < kKeys; i++)
      ASSERT_EQ(z_uthread_get_local(keys[i]), &values[kKeys - 1 - i]) << "key " << i;
  });
  // The ending thread had a value under all 6000 keys, and half of those keys have a destroy
  // function, so 3000 calls are due. The creating thread's values are still in place and add none.
  EXPECT_EQ(DestroyLog::calls, kKeys / 2);
  for (int i = 0; i < kKeys; i++) {
    // Cleared before the key is freed, since shutdown would otherwise still hand these values to
    // the destroy function.
    z_uthread_set_local(keys[i], nullptr);
    z_uthread_local_free(keys[i]);
  }
  z_core_shutdown();
  EXPECT_EQ(ZTestAllocator::live_blocks, 0);
}

// Each allocation that creating a thread makes, failed in turn, in a fresh
// cycle: the call gives NULL and leaves nothing, or the thread works fully
// (its z_uthread_exit ends it with its code).
TEST(ZUThreadLifecycle, CreationFailsCleanlyOrGivesAWorkingThread) {
  ZTestAllocator::reset();
  bool succeeded = false;
  // Fails the first allocation, then the second and so on, until a creation succeeds. The bound of
  // 20 ends the loop if none does, and the check after it then reports that.
  for (long nth = 1; !succeeded && nth < 20; nth++) {
    SCOPED_TRACE(nth);
    z_core_init_full(ZTestAllocator::table());
    long before = ZTestAllocator::live_blocks;
    Job job;
    job.gate.open = true;
    job.call_exit = true;
    job.exit_code = 7;
    ZTestAllocator::fail_nth(nth);
    ZUThread *t = nullptr;
    std::string out = captured([&] { t = z_uthread_create(job_main, &job, TRUE); });
    // Disarms the countdown, which may still be pending if creation made fewer allocations than
    // nth; otherwise it would hit a later, unrelated one.
    ZTestAllocator::fail_nth(0);
    if (t == nullptr) {
      EXPECT_NE(out.find("** Error: "), std::string::npos);
      EXPECT_EQ(ZTestAllocator::live_blocks, before);
      // Gives a thread started by mistake the time to show itself in job.runs.
      std::this_thread::sleep_for(milliseconds(5));
      EXPECT_EQ(job.runs, 0);
    } else {
      succeeded = true;
      EXPECT_EQ(z_uthread_join(t), 7);
      EXPECT_FALSE(job.after_exit);
      EXPECT_EQ(job.seen, t);
      z_uthread_unref(t);
      EXPECT_EQ(captured([] {}), "");
    }
    z_core_shutdown();
    EXPECT_EQ(ZTestAllocator::live_blocks, 0);
  }
  EXPECT_TRUE(succeeded);
}

// Each allocation of z_core_init failed in turn: an error line, no leak
// once shut down, and the next cycle works.
TEST(ZUThreadLifecycle, InitFailuresAreReportedAndRetried) {
  ZTestAllocator::reset();
  bool clean = false;
  for (long nth = 1; !clean && nth < 40; nth++) {
    SCOPED_TRACE(nth);
    ZTestAllocator::fail_nth(nth);
    std::string out = captured([] { z_core_init_full(ZTestAllocator::table()); });
    // A countdown still above zero means that init made fewer than nth allocations, so each of
    // them has had its turn and the loop can end after this round.
    clean = ZTestAllocator::fail_countdown.load() > 0; /* init did not reach the nth */
    ZTestAllocator::fail_nth(0);
    if (!clean)
      EXPECT_NE(out.find("** Error: "), std::string::npos);
    // Whatever part is missing, nothing crashes and threads either start
    // and work or are refused.
    Job job;
    job.gate.open = true;
    ZUThread *t = z_uthread_create(job_main, &job, TRUE);
    // After a partly failed init a refused thread is acceptable, but one that did start must run
    // and join normally.
    if (t != nullptr) {
      EXPECT_EQ(z_uthread_join(t), 0);
      z_uthread_unref(t);
    }
    z_core_shutdown();
    EXPECT_EQ(ZTestAllocator::live_blocks, 0);

    // A second cycle with nothing failing shows that the failed one left no state behind that
    // would hinder a new start; here creation must succeed.
    z_core_init_full(ZTestAllocator::table());
    Job again;
    again.gate.open = true;
    again.call_exit = true;
    again.exit_code = 5;
    t = z_uthread_create(job_main, &again, TRUE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(z_uthread_join(t), 5);
    z_uthread_unref(t);
    z_core_shutdown();
    EXPECT_EQ(ZTestAllocator::live_blocks, 0);
  }
  EXPECT_TRUE(clean);
}

TEST(ZUThreadLifecycle, NothingStartsBeforeInit) {
  Job job;
  job.gate.open = true;
  // No fixture or call in this test starts the library, so the result rests on earlier tests
  // having shut it down again.
  EXPECT_EQ(z_uthread_create(job_main, &job, TRUE), nullptr);
  EXPECT_EQ(z_uthread_current(), nullptr);
  EXPECT_EQ(z_uthread_join(nullptr), -1);
  EXPECT_EQ(job.runs, 0);
}

}  // namespace
