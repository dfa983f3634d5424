// SPDX-License-Identifier: MIT
// tests/zhpp-thread_test.cpp: the C++ face's locks, condition variable,
// threads and thread-local pointers, driven by the standard library's own
// lock tools: scoped_lock over two mutexes taken in opposite orders,
// shared_lock readers against a unique_lock writer, a queue on a
// condition variable with a predicate, exit codes of threads with captured
// state, what happens where a failure has no channel, and the shared
// memory lock and ring buffer from several threads.
#include <zcore/zcore.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "zmem-private.h"
#include "ztest-support.h"

namespace {

class ZHppThreadTest : public ZCoreTest {};

template <class Lock>
class ZHppLockableTest : public ZCoreTest {};

using LockTypes = ::testing::Types<zcore::mutex, zcore::spinlock, zcore::shared_mutex>;
TYPED_TEST_SUITE(ZHppLockableTest, LockTypes);

/* Two threads take both locks through std::scoped_lock, naming them in
 * opposite orders: the deadlock avoidance of std::lock must see try_lock
 * fail on a held lock and back off, or this hangs. */
TYPED_TEST(ZHppLockableTest, ScopedLockInOppositeOrdersDoesNotDeadlock) {
  TypeParam a, b;
  long counter = 0;
  constexpr int kRounds = 2000;
  auto body = [&](bool forward) {
    for (int i = 0; i < kRounds; ++i) {
      if (forward) {
        std::scoped_lock both(a, b);
        ++counter;
      } else {
        std::scoped_lock both(b, a);
        ++counter;
      }
    }
  };
  {
    zcore::thread one(body, true);
    zcore::thread two(body, false);
  }
  EXPECT_EQ(counter, 2L * kRounds);
}

/* lock_guard and unique_lock hold the lock for their scope: another thread
 * cannot take it meanwhile, and can once the guard is gone. */
TYPED_TEST(ZHppLockableTest, GuardsHoldTheLockForTheirScope) {
  TypeParam lock;
  auto try_elsewhere = [&] {
    bool taken = false;
    zcore::thread probe([&] {
      taken = lock.try_lock();
      if (taken)
        lock.unlock();
    });
    probe.join();
    return taken;
  };
  {
    std::lock_guard<TypeParam> guard(lock);
    EXPECT_FALSE(try_elsewhere());
  }
  EXPECT_TRUE(try_elsewhere());
  std::unique_lock<TypeParam> held(lock);
  EXPECT_FALSE(try_elsewhere());
  held.unlock();
  EXPECT_TRUE(try_elsewhere());
  EXPECT_TRUE(held.try_lock());
  EXPECT_FALSE(try_elsewhere());
}

/* An unlock by a thread that does not hold the lock has no channel in the
 * requirement; its error_code form reports it, and the holder keeps the
 * lock either way. (The read-write lock does not know its holder.) */
TEST_F(ZHppThreadTest, UnlockByAnotherThreadIsReportedAndChangesNothing) {
  zcore::mutex lock;
  std::lock_guard<zcore::mutex> guard(lock);
  std::error_code ec;
  bool ok = true;
  testing::internal::CaptureStdout();
  zcore::thread other([&] {
    ok = lock.unlock(ec);
    lock.unlock();
  });
  other.join();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ec, std::errc::operation_not_permitted);
  EXPECT_NE(printed.find("** Error:"), std::string::npos) << printed;
  zcore::thread probe([&] { ok = lock.try_lock(); });
  probe.join();
  EXPECT_FALSE(ok) << "the holder lost the lock";
}

/* Readers through std::shared_lock share the lock and exclude a writer
 * through std::unique_lock, and the writer excludes them: each side checks
 * that the other is absent while it is inside. */
TEST_F(ZHppThreadTest, SharedLockReadersAndUniqueLockWriterExcludeEachOther) {
  zcore::shared_mutex rw;
  std::atomic<int> readers{0}, writers{0}, overlaps{0}, max_readers{0};
  constexpr int kRounds = 500;
  auto reader = [&] {
    for (int i = 0; i < kRounds; ++i) {
      std::shared_lock<zcore::shared_mutex> lock(rw);
      int now = ++readers;
      for (int seen = max_readers; now > seen && !max_readers.compare_exchange_weak(seen, now);) {
      }
      if (writers != 0)
        ++overlaps;
      --readers;
    }
  };
  auto writer = [&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock<zcore::shared_mutex> lock(rw);
      if (++writers != 1 || readers != 0)
        ++overlaps;
      --writers;
    }
  };
  {
    std::vector<zcore::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back(reader);
    threads.emplace_back(writer);
    threads.emplace_back(writer);
  }
  EXPECT_EQ(overlaps, 0);

  /* Sharing itself, without timing: a second reader gets in beside a first,
   * a writer does not, and no reader gets in beside a writer. */
  std::shared_lock<zcore::shared_mutex> first(rw);
  bool second = false, exclusive = true;
  zcore::thread probe([&] {
    second = rw.try_lock_shared();
    if (second)
      rw.unlock_shared();
    exclusive = rw.try_lock();
  });
  probe.join();
  EXPECT_TRUE(second);
  EXPECT_FALSE(exclusive);
  first.unlock();
  std::unique_lock<zcore::shared_mutex> writing(rw);
  zcore::thread blocked([&] { second = rw.try_lock_shared(); });
  blocked.join();
  EXPECT_FALSE(second);
}

/* A bounded queue on a condition variable: the consumer waits with a
 * predicate, the producer waits for room the same way; every item arrives,
 * in order. */
TEST_F(ZHppThreadTest, ConditionVariableQueueWithPredicate) {
  zcore::mutex m;
  zcore::condition_variable changed;
  std::deque<int> queue;
  constexpr int kItems = 2000;
  constexpr std::size_t kRoom = 4;
  std::vector<int> received;
  zcore::thread consumer([&] {
    for (int i = 0; i < kItems; ++i) {
      std::unique_lock<zcore::mutex> lock(m);
      changed.wait(lock, [&] { return !queue.empty(); });
      received.push_back(queue.front());
      queue.pop_front();
      EXPECT_TRUE(changed.notify_all());
    }
  });
  for (int i = 0; i < kItems; ++i) {
    std::unique_lock<zcore::mutex> lock(m);
    changed.wait(lock, [&] { return queue.size() < kRoom; });
    queue.push_back(i);
    EXPECT_TRUE(changed.notify_one());
  }
  consumer.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i)
    ASSERT_EQ(received[i], i);
}

/* wait() without a held lock: the C call refuses, the error_code form says
 * so, and the plain form, which has no channel, ends the program. */
TEST_F(ZHppThreadTest, WaitWithoutTheLockIsReportedOrEndsTheProgram) {
  zcore::mutex m;
  zcore::condition_variable cv;
  std::unique_lock<zcore::mutex> not_held(m, std::defer_lock);
  std::error_code ec;
  EXPECT_FALSE(cv.wait(not_held, ec));
  EXPECT_EQ(ec, std::errc::operation_not_permitted);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(cv.wait(not_held), "");
}

/* A lock that cannot be made throws; one that cannot be locked (here the
 * empty object a failed constructor would leave without exceptions) throws
 * from lock() and reports through lock(ec). */
TEST_F(ZHppThreadTest, CreationFailureThrowsSystemError) {
  ZTestAllocator::fail_all = true;
  testing::internal::CaptureStdout();
  EXPECT_THROW(zcore::mutex(), std::system_error);
  EXPECT_THROW(zcore::condition_variable(), std::system_error);
  EXPECT_THROW(zcore::shared_mutex(), std::system_error);
  EXPECT_THROW(zcore::thread([] {}), std::system_error);
  testing::internal::GetCapturedStdout();
  ZTestAllocator::fail_all = false;
}

/* Threads run lambdas with captured state, including move-only state that
 * they destroy on their own thread; an integer result is the exit code,
 * a void callable exits with 0, and arguments are passed through. */
TEST_F(ZHppThreadTest, ThreadsRunCapturedStateAndReturnExitCodes) {
  std::atomic<int> sum{0};
  std::vector<zcore::thread> threads;
  for (int i = 1; i <= 4; ++i)
    threads.emplace_back([&sum, i, owned = std::make_unique<int>(i * 10)] {
      sum += *owned;
      return i * 3;
    });
  zint32 codes = 0;
  for (zcore::thread &t : threads) {
    EXPECT_TRUE(t.joinable());
    codes += t.join();
    EXPECT_FALSE(t.joinable());
  }
  EXPECT_EQ(codes, 3 + 6 + 9 + 12);
  EXPECT_EQ(sum, 100);

  struct Row {
    const char *what;
    zcore::thread thread;
    zint32 code;
  };
  enum class status { failed = 9 };
  Row rows[] = {
      {"void callable", zcore::thread([] {}), 0},
      {"arguments", zcore::thread([](int a, int b) { return a - b; }, 50, 8), 42},
      {"enumeration", zcore::thread([] { return status::failed; }), 9},
      {"negative", zcore::thread([] { return -5; }), -5},
      {"options", zcore::thread(zcore::thread_options{zcore::thread_priority::inherit, 1u << 20}, [] { return 1; }), 1},
  };
  for (Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.thread.join(), row.code);
    EXPECT_EQ(row.thread.join(), -1) << "joined twice";
  }
}

/* Destroying or assigning over a joinable thread joins it. */
TEST_F(ZHppThreadTest, DestructionAndAssignmentJoin) {
  std::atomic<int> done{0};
  auto slow = [&] {
    zcore::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++done;
  };
  { zcore::thread t(slow); }
  EXPECT_EQ(done, 1);
  zcore::thread t(slow);
  t = zcore::thread(slow);
  EXPECT_GE(done, 2);
  zcore::thread moved(std::move(t));
  EXPECT_FALSE(t.joinable());
  EXPECT_EQ(moved.join(), 0);
  EXPECT_EQ(done, 3);
}

TEST_F(ZHppThreadTest, SleepForWaitsAtLeastTheDuration) {
  for (auto d : {std::chrono::microseconds(1), std::chrono::microseconds(15000)}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(zcore::this_thread::sleep_for(d));
    EXPECT_GE(std::chrono::steady_clock::now() - start, d);
  }
  EXPECT_TRUE(zcore::this_thread::sleep_for(std::chrono::seconds(-1)));
}

TEST_F(ZHppThreadTest, PrioritiesReachTheThread) {
  zcore::thread t(zcore::thread_options{zcore::thread_priority::low, 0},
                  [] { return zcore::this_thread::set_priority(zcore::thread_priority::lowest) ? 1 : 0; });
  EXPECT_EQ(t.join(), 1);
  EXPECT_FALSE(zcore::thread().set_priority(zcore::thread_priority::low));
}

struct Counted {
  static std::atomic<int> destroyed;
  ~Counted() { ++destroyed; }
};
std::atomic<int> Counted::destroyed{0};

/* A thread's value is destroyed once, when its library thread ends or when
 * reset() replaces it; each thread sees its own; no_delete leaves values
 * alone. */
TEST_F(ZHppThreadTest, ThreadLocalPtrDestroysEachValueOnce) {
  Counted::destroyed = 0;
  zcore::thread_local_ptr<Counted> local;
  local.reset(new Counted);
  Counted *mine = local.get();
  {
    std::vector<zcore::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&] {
        if (local.get() != nullptr)
          return 1;
        local.reset(new Counted);
        local.reset(new Counted); /* destroys the first */
        return 0;
      });
    for (zcore::thread &t : threads)
      EXPECT_EQ(t.join(), 0);
  }
  EXPECT_EQ(Counted::destroyed, 6);
  EXPECT_EQ(local.get(), mine);
  local.reset(mine); /* itself: kept */
  EXPECT_EQ(Counted::destroyed, 6);
  std::unique_ptr<Counted> back(local.release());
  EXPECT_EQ(local.get(), nullptr);
  back.reset();
  EXPECT_EQ(Counted::destroyed, 7);

  Counted kept;
  zcore::thread_local_ptr<Counted, zcore::no_delete> borrowed;
  zcore::thread user([&] { borrowed.reset(&kept); });
  user.join();
  EXPECT_EQ(Counted::destroyed, 7);
}

}  // namespace

namespace {

/* ---- shared memory ---- */

std::string unique_shm_name(const char *what) {
  static int serial = 0;
  return std::string("zhpp-") + what + "." + std::to_string(zcore::this_process::id()) + "." +
         std::to_string(++serial);
}

/* The segment's lock held by std::lock_guard from two threads: a
 * read-yield-write increment in the segment loses nothing. An unlock by a
 * thread that does not hold the lock is reported and changes nothing.
 * (Both threads share one object: two objects of one name in one process,
 * locked in turn from two threads, leave the lock's system object behind
 * when freed, a fault of the segment family's that is not the wrapper's.) */
TEST_F(ZHppThreadTest, SharedMemoryLockWorksWithLockGuard) {
  const std::string name = unique_shm_name("shm");
  zcore::shared_memory first(name, 64);
  ASSERT_EQ(first.size(), 64u);
  constexpr int kRounds = 300;
  auto body = [&] {
    auto *counter = reinterpret_cast<volatile zuint32 *>(first.bytes().data());
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard<zcore::shared_memory> guard(first);
      zuint32 seen = *counter;
      zcore::this_thread::yield();
      *counter = seen + 1;
    }
  };
  {
    zcore::thread one(body);
    zcore::thread two(body);
  }
  EXPECT_EQ(*reinterpret_cast<const zuint32 *>(first.bytes().data()), 2u * kRounds);

  std::unique_lock<zcore::shared_memory> held(first);
  std::error_code ec;
  bool ok = true;
  zcore::thread other([&] { ok = first.unlock(ec); });
  other.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(&ec.category(), &zcore::ipc_category());
}

/* The ring buffer through spans: what is written comes back in order, a
 * write that does not fit is 0 with no error, an empty read is 0 with no
 * error, and a zero-length read is an error in each form. */
TEST_F(ZHppThreadTest, ShmBufferReadsAndWritesSpans) {
  const std::string name = unique_shm_name("buffer");
  std::error_code ec;
  zcore::shm_buffer buffer(name, 16, ec);
  ASSERT_TRUE(buffer) << ec.message();
  EXPECT_EQ(buffer.free_space(ec), 16u);
  const std::string message = "0123456789";
  EXPECT_EQ(buffer.write(zcore::as_bytes(message), ec), message.size());
  EXPECT_EQ(buffer.used_space(ec), message.size());
  EXPECT_EQ(buffer.write(zcore::as_bytes(message), ec), 0u) << "does not fit";
  EXPECT_FALSE(ec);

  zcore::shm_buffer reader(name, 0, ec);
  std::string got(4, '\0');
  EXPECT_EQ(reader.read(zcore::as_writable_bytes(got), ec), 4u);
  EXPECT_EQ(got, "0123");
  got.assign(32, '\0');
  EXPECT_EQ(reader.read(zcore::as_writable_bytes(got), ec), 6u);
  EXPECT_EQ(got.substr(0, 6), "456789");
  EXPECT_EQ(reader.read(zcore::as_writable_bytes(got), ec), 0u);
  EXPECT_FALSE(ec) << "empty is no error";

  buffer.write(zcore::as_bytes(message), ec);
  reader.clear();
  EXPECT_EQ(buffer.used_space(ec), 0u);

  EXPECT_EQ(reader.read(zcore::span<std::byte>(), ec), 0u);
  EXPECT_EQ(ec, zcore::ipc_errc::invalid_argument);
  EXPECT_THROW(reader.read(zcore::span<std::byte>()), zcore::system_error);
}

}  // namespace

/* Guards made and dropped on several threads at once, with none held
 * outside them: whichever thread's guard is the only one alive brings the
 * library up or down, and every thread that holds a guard finds it up. */
TEST(ZHppLibraryThreads, GuardsOnManyThreadsKeepTheLibraryUpWhileAnyIsHeld) {
  std::atomic<long> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&refused] {
      for (int i = 0; i < 300; ++i) {
        zcore::library guard;
        void *block = z_malloc(16);
        if (block == nullptr)
          ++refused;
        z_free(block);
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(refused, 0) << "a thread holding a guard found the library down";
  EXPECT_EQ(z_mem_is_table_installed_internal(), 0) << "the last guard left the library up";
}
