// SPDX-License-Identifier: MIT
// tests/zshmbuffer_test.cpp: the ring buffer in shared memory: the ring's
// rules case by case and against a byte-queue model, its byte layout, the
// argument and size checks, damaged positions and other capacities, and
// writers and readers in several processes at once.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zipc-private.h"
#include "zshm-helper.h"
#include "ztest-native.h"
#include "ztest-os2.h"
#include "ztest-process.h"
#include "ztest-support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Looks for both kernel objects a ring can leave in /dev/shm, the memory segment and the
// semaphore, and answers true if either is there, so a half-finished clean-up counts as a
// leftover. The key must be built as the library builds it, from the name plus the suffix, or the
// check would look at the wrong file and pass.
bool zz_exists(const std::string &name) {
  char *key = z_ipc_get_platform_key((name + "_z_shm_object").c_str(), FALSE);
  struct stat st;
  bool found = stat(("/dev/shm/zcore-sharemem." + std::string(key)).c_str(), &st) == 0 ||
               stat(("/dev/shm/zcore-sem32." + std::string(key)).c_str(), &st) == 0;
  // The path strings hold copies of the key by now, so the buffer the library allocated can go
  // back through z_free.
  z_free(key);
  return found;
}

// Remembers the names handed out by unique() and checks at the end of the test that nothing is
// left under them. A test must therefore free its buffers and segment objects itself, and take its
// names from unique() to be covered.
class ZShmBufferTest : public ZCoreTest {
 protected:
  // Gives a name such as "ztest ring buf 4242.1": the process id keeps test programs running side
  // by side apart, the serial number keeps the rings of one program apart.
  std::string unique(const std::string &what = "buf") {
    static std::atomic<int> serial{0};
    std::string name = "ztest ring " + what + " " + std::to_string(getpid()) + "." + std::to_string(++serial);
    names_.push_back(name);
    return name;
  }
  /* A buffer of capacity cap, with the segment object of the same name
   * beside it (the same mapping) to look at the layout. */
  ZShmBuffer *make(zsize cap, ZShm **segment = nullptr) {
    std::string name = unique();
    ZError *error = nullptr;
    ZShmBuffer *buf = z_shm_buffer_new(name.c_str(), cap, &error);
    EXPECT_NE(buf, nullptr) << z_error_get_message(error);
    z_error_free(error);
    // Size 0 opens the segment that the buffer has just created instead of making one. The result
    // is a second holder of the same objects, so the caller has to free it as well as the buffer.
    if (segment != nullptr)
      *segment = z_shm_new(name.c_str(), 0, Z_SHM_ACCESS_READWRITE, nullptr);
    return buf;
  }
  // The names are checked while the library still runs, because zz_exists calls into it. The base
  // class stops the library, so its TearDown comes last.
  void TearDown() override {
    for (const std::string &name : names_)
      EXPECT_FALSE(zz_exists(name)) << name;
    ZCoreTest::TearDown();
  }
  std::vector<std::string> names_;
};

// Hands back the bare result: the number of bytes when they were stored, 0 when they did not fit,
// -1 on an error, whose details are dropped.
zssize zz_write(ZShmBuffer *buf, const std::string &bytes) {
  return z_shm_buffer_write(buf, bytes.data(), static_cast<zsize>(bytes.size()), nullptr);
}

// An empty ring and a failed read both come out as an empty string. Tests that must tell them
// apart call z_shm_buffer_read themselves.
std::string zz_read(ZShmBuffer *buf, zsize len) {
  std::string out(len, '\0');
  zssize r = z_shm_buffer_read(buf, out.data(), len, nullptr);
  out.resize(r < 0 ? 0 : static_cast<size_t>(r));
  return out;
}

// Byte i is seed * 13 + i * 7 cut to 8 bits, so seed 1 starts 13, 20, 27 and seed 2 starts 26, 33,
// 40. The step is odd, so a value comes back only after 256 bytes, and shifted or swapped data
// shows in a comparison.
std::string zz_pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = static_cast<char>(seed * 13 + i * 7);
  return s;
}

// Takes a stored position straight from the mapping: word 0 is the read position, word 1 the write
// position. It does not take the ring's lock, so it fits only tests in which nobody else is
// writing.
zuint32 zz_pos(ZShm *segment, int which) {
  zuint32 v;
  memcpy(&v, static_cast<char *>(z_shm_get_address(segment)) + 4 * which, 4);
  return v;
}

/* The ring's rules with capacity 100: refused writes, partial reads,
 * wrap-around and an exact fill behind the read position, with the used
 * and free space and the stored positions after every step. */
TEST_F(ZShmBufferTest, RingCasesWithCapacity100) {
  ZShm *segment = nullptr;
  ZShmBuffer *buf = make(100, &segment);
  ASSERT_NE(buf, nullptr);
  ASSERT_NE(segment, nullptr);
  // Two positions of 4 bytes and a data area of 101 bytes. The one byte beyond the capacity stays
  // unused, so that a full ring (positions 0 and 100) differs from an empty one (equal positions).
  EXPECT_EQ(z_shm_get_size(segment), 109u) << "capacity + 9";
  // The used space and the two positions are the values expected after the operation, not before
  // it.
  struct Step {
    char op;   /* 'w' write n bytes, 'r' read up to n */
    zsize n;
    zssize result;
    zssize used;
    zuint32 read_pos, write_pos;
  };
  // Positions count modulo 101. Writing 80 bytes at 100 gives 180 - 101 = 79, and the used space
  // is 79 - 100 + 101 = 80. A write is stored whole or refused with 0, while a read takes what
  // there is, as the request for 10 bytes with 4 left shows.
  const Step steps[] = {
      {'r', 10, 0, 0, 0, 0},        {'w', 101, 0, 0, 0, 0},     {'w', 100, 100, 100, 0, 100},
      {'w', 1, 0, 100, 0, 100},     {'r', 96, 96, 4, 96, 100},  {'r', 10, 4, 0, 100, 100},
      {'w', 80, 80, 80, 100, 79},   {'r', 80, 80, 0, 79, 79},   {'w', 60, 60, 60, 79, 38},
      {'r', 60, 60, 0, 38, 38},     {'w', 90, 90, 90, 38, 27},  {'w', 10, 10, 100, 38, 37},
      {'w', 1, 0, 100, 38, 37},     {'r', 100, 100, 0, 37, 37},
  };
  std::string model;
  int seed = 0;
  for (const Step &step : steps) {
    SCOPED_TRACE(testing::Message() << step.op << step.n);
    if (step.op == 'w') {
      // The seed moves on even for a write that is refused. Bytes that slipped in all the same
      // would differ from the model at the next read.
      std::string bytes = zz_pattern(step.n, ++seed);
      EXPECT_EQ(zz_write(buf, bytes), step.result);
      if (step.result > 0)
        model += bytes;
    } else {
      std::string got = zz_read(buf, step.n);
      EXPECT_EQ(static_cast<zssize>(got.size()), step.result);
      EXPECT_EQ(got, model.substr(0, got.size())) << "in the order written";
      model.erase(0, got.size());
    }
    EXPECT_EQ(z_shm_buffer_get_used_space(buf, nullptr), step.used);
    EXPECT_EQ(z_shm_buffer_get_free_space(buf, nullptr), 100 - step.used);
    EXPECT_EQ(zz_pos(segment, 0), step.read_pos);
    EXPECT_EQ(zz_pos(segment, 1), step.write_pos);
  }
  z_shm_free(segment);
  z_shm_buffer_free(buf);
}

/* The clear empties the ring in steps that each leave it empty (so that a
 * process ending inside it leaves no bytes between the positions); the
 * result is still the whole segment zeroed, also after a ring that
 * wrapped, and the ring is usable again. */
TEST_F(ZShmBufferTest, ClearZeroesTheWholeSegment) {
  ZShm *segment = nullptr;
  ZShmBuffer *buf = make(100, &segment);
  ASSERT_NE(buf, nullptr);
  ASSERT_NE(segment, nullptr);
  ASSERT_EQ(zz_write(buf, zz_pattern(80, 1)), 80);
  ASSERT_EQ(zz_read(buf, 70).size(), 70u);
  ASSERT_EQ(zz_write(buf, zz_pattern(60, 2)), 60) << "wraps around the end";
  ASSERT_EQ(zz_pos(segment, 0), 70u);
  ASSERT_EQ(zz_pos(segment, 1), 39u);
  z_shm_buffer_clear(buf);
  const auto *bytes = static_cast<const zuint8 *>(z_shm_get_address(segment));
  EXPECT_EQ(std::count(bytes, bytes + z_shm_get_size(segment), 0), static_cast<long>(z_shm_get_size(segment)));
  EXPECT_EQ(z_shm_buffer_get_used_space(buf, nullptr), 0);
  EXPECT_EQ(zz_write(buf, zz_pattern(100, 3)), 100);
  EXPECT_EQ(zz_read(buf, 100), zz_pattern(100, 3));
  z_shm_free(segment);
  z_shm_buffer_free(buf);
}

// The smallest ring has a data area of two bytes, so both positions step between 0 and 1. Three
// rounds make them pass the end of the area in both states, full and empty.
TEST_F(ZShmBufferTest, CapacityOneHoldsOneByte) {
  ZShm *segment = nullptr;
  ZShmBuffer *buf = make(1, &segment);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(z_shm_get_size(segment), 10u);
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(zz_write(buf, "x"), 1);
    EXPECT_EQ(zz_write(buf, "y"), 0);
    EXPECT_EQ(z_shm_buffer_get_free_space(buf, nullptr), 0);
    EXPECT_EQ(zz_read(buf, 5), "x");
    EXPECT_EQ(zz_read(buf, 5), "");
  }
  z_shm_free(segment);
  z_shm_buffer_free(buf);
}

/* Random operations against a byte-queue model, through two objects of
 * one name that take turns. */
TEST_F(ZShmBufferTest, RandomOperationsMatchAByteQueue) {
  // The fixed seed repeats the same sequence of operations in each run, so a failure can be
  // reproduced.
  std::mt19937 rng(12345);
  for (zsize cap : {1u, 7u, 100u, 4096u}) {
    SCOPED_TRACE(cap);
    std::string name = unique("random");
    // The second call finds the segment of the first and opens it. Both objects must therefore see
    // one ring, whichever of them did the last operation.
    ZShmBuffer *bufs[2] = {z_shm_buffer_new(name.c_str(), cap, nullptr), z_shm_buffer_new(name.c_str(), cap, nullptr)};
    ASSERT_NE(bufs[0], nullptr);
    ASSERT_NE(bufs[1], nullptr);
    std::deque<char> model;
    for (int i = 0; i < 3000; i++) {
      ZShmBuffer *buf = bufs[rng() % 2];
      // Lengths run from 1 to cap + 2. The top two can never fit, even in an empty ring, and 0 is
      // left out because it is an invalid argument rather than an empty operation.
      zsize len = 1 + static_cast<zsize>(rng() % (cap + 2));
      // Writes get two of the four cases and reads one, so the ring is often full or nearly full
      // and refusals are exercised.
      switch (rng() % 4) {
      case 0:
      case 1: {
        std::string bytes = zz_pattern(len, i);
        // A write that does not fit as a whole must leave the ring unchanged, so the model takes
        // all of the bytes or none.
        zssize want = model.size() + len <= cap ? static_cast<zssize>(len) : 0;
        ASSERT_EQ(zz_write(buf, bytes), want);
        if (want > 0)
          model.insert(model.end(), bytes.begin(), bytes.end());
        break;
      }
      case 2: {
        std::string got = zz_read(buf, len);
        size_t want = std::min<size_t>(len, model.size());
        ASSERT_EQ(got.size(), want);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin()));
        model.erase(model.begin(), model.begin() + static_cast<long>(want));
        break;
      }
      default:
        ASSERT_EQ(z_shm_buffer_get_used_space(buf, nullptr), static_cast<zssize>(model.size()));
        ASSERT_EQ(z_shm_buffer_get_free_space(buf, nullptr), static_cast<zssize>(cap - model.size()));
      }
    }
    z_shm_buffer_clear(bufs[0]);
    EXPECT_EQ(z_shm_buffer_get_used_space(bufs[1], nullptr), 0);
    z_shm_buffer_free(bufs[0]);
    z_shm_buffer_free(bufs[1]);
  }
}

TEST_F(ZShmBufferTest, BadArgumentsAreRefused) {
  ZShmBuffer *buf = make(16);
  ASSERT_NE(buf, nullptr);
  char byte = 0;
  struct Row {
    const char *what;
    zssize got;
  };
  ZError *errors[8] = {};
  const Row rows[] = {
      {"read NULL buffer", z_shm_buffer_read(nullptr, &byte, 1, &errors[0])},
      {"read NULL storage", z_shm_buffer_read(buf, nullptr, 1, &errors[1])},
      {"read length 0", z_shm_buffer_read(buf, &byte, 0, &errors[2])},
      {"write NULL buffer", z_shm_buffer_write(nullptr, &byte, 1, &errors[3])},
      {"write NULL data", z_shm_buffer_write(buf, nullptr, 1, &errors[4])},
      {"write length 0", z_shm_buffer_write(buf, &byte, 0, &errors[5])},
      {"free space of NULL", z_shm_buffer_get_free_space(nullptr, &errors[6])},
      {"used space of NULL", z_shm_buffer_get_used_space(nullptr, &errors[7])},
  };
  for (size_t i = 0; i < 8; i++) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(rows[i].got, -1);
    ASSERT_NE(errors[i], nullptr);
    EXPECT_EQ(z_error_get_code(errors[i]), Z_ERROR_IPC_INVALID_ARGUMENT);
    EXPECT_EQ(z_error_get_native_code(errors[i]), 0);
    EXPECT_STREQ(z_error_get_message(errors[i]), "Invalid input argument");
    z_error_free(errors[i]);
  }
  ZError *error = nullptr;
  EXPECT_EQ(z_shm_buffer_new(nullptr, 10, &error), nullptr);
  EXPECT_STREQ(z_error_get_message(error), "Invalid input argument");
  z_error_free(error);
  /* Capacities whose counts would not fit the signed results (an empty
   * ring of 2^31 bytes would report free space -2^31), up to those whose
   * segment size would not fit 32 bits, even while a ring of the name is
   * open (a wrapped size of 0 would open it). */
  const std::string name = unique("huge");
  ZShmBuffer *open = z_shm_buffer_new(name.c_str(), 16, nullptr);
  ASSERT_NE(open, nullptr);
  for (zsize huge : {0x80000000u, 0x80000001u, 0xFFFFFFF6u, 0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(huge);
    error = nullptr;
    EXPECT_EQ(z_shm_buffer_new(name.c_str(), huge, &error), nullptr);
    EXPECT_EQ(z_error_get_code(error), Z_ERROR_IPC_INVALID_ARGUMENT);
    EXPECT_STREQ(z_error_get_message(error), "Invalid input argument");
    z_error_free(error);
  }
  z_shm_buffer_free(open);
  z_shm_buffer_free(nullptr);
  z_shm_buffer_clear(nullptr);
  z_shm_buffer_take_ownership(nullptr);
  z_shm_buffer_take_ownership(buf);
  z_shm_buffer_free(buf);
}

TEST_F(ZShmBufferTest, SegmentTooSmallForARingIsRefused) {
  std::string name = unique("small");
  ZShm *segment = z_shm_new(name.c_str(), 9, Z_SHM_ACCESS_READWRITE, nullptr);
  ASSERT_NE(segment, nullptr);
  ZError *error = nullptr;
  EXPECT_EQ(z_shm_buffer_new(name.c_str(), 0, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IPC_INVALID_ARGUMENT);
  EXPECT_STREQ(z_error_get_message(error), "Too small memory segment to hold required data");
  z_error_free(error);
  z_shm_free(segment);
  /* Capacity 0 of a name nobody uses: there is no size to create with. */
  error = nullptr;
  EXPECT_EQ(z_shm_buffer_new(name.c_str(), 0, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_native_code(error), ZTestNative::kBadSize);
  z_error_free(error);
}

/* Positions outside the data area (a damaged segment) give an error, not
 * a read or write beyond the mapping, and the lock is free afterwards. */
TEST_F(ZShmBufferTest, DamagedPositionsGiveAnError) {
  ZShm *segment = nullptr;
  ZShmBuffer *buf = make(100, &segment);
  ASSERT_NE(buf, nullptr);
  auto *words = static_cast<zuint32 *>(z_shm_get_address(segment));
  // With capacity 100 a position may be 0 to 100, so 101 is the first bad value. Each pair has one
  // bad position and one good one, so a check of a single side would not pass.
  const zuint32 damaged[][2] = {{101, 0}, {0, 101}, {0xffffffffu, 5}, {7, 0x80000000u}};
  for (const auto &pos : damaged) {
    SCOPED_TRACE(testing::Message() << pos[0] << "," << pos[1]);
    words[0] = pos[0];
    words[1] = pos[1];
    char bytes[200];
    ZError *error = nullptr;
    EXPECT_EQ(z_shm_buffer_read(buf, bytes, sizeof bytes, &error), -1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(z_error_get_code(error), Z_ERROR_IPC_FAILED);
    z_error_free(error);
    EXPECT_EQ(z_shm_buffer_write(buf, bytes, 1, nullptr), -1);
    EXPECT_EQ(z_shm_buffer_get_used_space(buf, nullptr), -1);
    EXPECT_EQ(z_shm_buffer_get_free_space(buf, nullptr), -1);
    ASSERT_TRUE(z_shm_lock(segment, nullptr)) << "the lock was given back";
    ASSERT_TRUE(z_shm_unlock(segment, nullptr));
  }
  // The clear sets the positions anew without judging the old ones, so it brings even a damaged
  // ring back into use.
  z_shm_buffer_clear(buf);
  EXPECT_EQ(z_shm_buffer_get_free_space(buf, nullptr), 100);
  z_shm_free(segment);
  z_shm_buffer_free(buf);
}

/* Another process sees the bytes, the clear, and with another capacity
 * either the segment's own size (asked for more) or an error (asked for
 * less, so the positions lie outside its data area). */
TEST_F(ZShmBufferTest, OtherProcessesShareTheRing) {
  std::string name = unique("shared");
  ZShmBuffer *buf = z_shm_buffer_new(name.c_str(), 100, nullptr);
  ASSERT_NE(buf, nullptr);
  ZTestChild same, bigger, smaller;
  // The name contains spaces, which also separate the words of a helper command, so it travels in
  // encoded form.
  std::string encoded = ztest_encode(name);
  ASSERT_EQ(same.call("buf " + encoded + " 100"), "ok");
  ASSERT_EQ(bigger.call("buf " + encoded + " 4096"), "ok");
  ASSERT_EQ(smaller.call("buf " + encoded + " 10"), "ok");
  // Afterwards the read position is 85 and the write position 90. Both lie beyond the data area of
  // a ring of capacity 10, which is why the smaller child gets errors, while the bigger one works
  // with the size of the segment it found.
  ASSERT_EQ(zz_write(buf, std::string(90, 'p')), 90);
  ASSERT_EQ(zz_read(buf, 85), std::string(85, 'p'));
  EXPECT_EQ(same.call("bwrite hello"), "ok 5");
  EXPECT_EQ(bigger.call("bspace"), "ok 90 10");
  EXPECT_EQ(bigger.call("bread 3"), "ok 3 ppp");
  EXPECT_EQ(smaller.call("bread 3"), "err 610 0");
  EXPECT_EQ(smaller.call("bwrite x"), "err 610 0");
  // Of the 5 bytes left, the bigger child took 3. Two remain in front of the "hello" that the
  // other child wrote.
  EXPECT_EQ(zz_read(buf, 20), "pphello");
  EXPECT_EQ(same.call("bwrite again"), "ok 5");
  z_shm_buffer_clear(buf);
  EXPECT_EQ(same.call("bspace"), "ok 100 0") << "the clear is seen everywhere";
  EXPECT_EQ(bigger.call("bread 5"), "ok 0 ");
  for (ZTestChild *child : {&same, &bigger, &smaller})
    EXPECT_EQ(child->call("bfree"), "ok");
  z_shm_buffer_free(buf);
}

TEST_F(ZShmBufferTest, FailedAllocationsAreReportedAndLeaveNothing) {
  std::string name = unique("alloc");
  int failures = 0;
  // Lets the first allocation fail, then the second and so on, until a creation gets through
  // without meeting the failure. The bound of 50 ends the loop if that never happens.
  for (long n = 1; n < 50; n++) {
    SCOPED_TRACE(n);
    ZError *error = nullptr;
    ZTestAllocator::fail_nth(n);
    ZShmBuffer *buf = nullptr;
    ztest_output_of([&] { buf = z_shm_buffer_new(name.c_str(), 64, &error); });
    // Disarmed at once, since freeing the error and looking up the name also go through the
    // library.
    ZTestAllocator::fail_nth(0);
    if (buf != nullptr) {
      z_shm_buffer_free(buf);
      break;
    }
    failures++;
    ASSERT_NE(error, nullptr);
    z_error_free(error);
    EXPECT_FALSE(zz_exists(name));
  }
  EXPECT_GE(failures, 5);
}

/* Three writer and three reader processes: every record arrives exactly
 * once, intact, and in order per writer within each reader. */
TEST_F(ZShmBufferTest, ProcessesWritingAndReadingAtOnceLoseNothing) {
  constexpr int kWriters = 3, kReaders = 3;
  constexpr zuint32 kRecords = 20000;
  std::string name = unique("stress");
  std::string encoded = ztest_encode(name);
  /* 1000 bytes: not a multiple of the record, so records wrap. */
  const std::string cap = "1000";
  // The parent's own handle keeps the ring in existence whatever the children do, and serves for
  // the final look at the used space.
  ZShmBuffer *keep = z_shm_buffer_new(name.c_str(), 1000, nullptr);
  ASSERT_NE(keep, nullptr);
  std::vector<std::unique_ptr<ZTestChild>> readers, writers;
  for (int i = 0; i < kReaders; i++) {
    readers.push_back(std::make_unique<ZTestChild>());
    // Waiting for "ready" makes sure the readers have the ring open before the first writer
    // starts. The writers are started with send, which waits for no answer, so they run at the
    // same time.
    ASSERT_EQ(readers.back()->call("reader " + encoded + " " + cap), "ready");
  }
  for (int i = 0; i < kWriters; i++) {
    writers.push_back(std::make_unique<ZTestChild>());
    writers.back()->send("writer " + encoded + " " + cap + " " + std::to_string(i) + " " + std::to_string(kRecords));
  }
  std::vector<std::vector<bool>> seen(kWriters, std::vector<bool>(kRecords, false));
  // Order is judged per reader and writer, since a record goes to one of the readers and their
  // output mixes freely. The start value -1 lets record 0 pass as an increase.
  std::vector<std::vector<long>> last(kReaders, std::vector<long>(kWriters, -1));
  zuint32 total = 0, duplicates = 0, disorder = 0, damaged = 0;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (total < kWriters * kRecords && damaged == 0 && Clock::now() < deadline) {
    for (int r = 0; r < kReaders; r++) {
      std::string line = readers[r]->line(5);
      // After a short wait for the first line, the rest of what this reader has is taken without
      // waiting, so that a quiet reader does not hold up the others.
      for (; !line.empty(); line = readers[r]->line(0)) {
        unsigned w = 0, seq = 0;
        // The ranges are checked before the numbers are used as indexes below.
        if (sscanf(line.c_str(), "rec %u %u", &w, &seq) != 2 || w >= kWriters || seq >= kRecords) {
          ADD_FAILURE() << line;
          damaged++;
          break;
        }
        duplicates += seen[w][seq];
        seen[w][seq] = true;
        disorder += static_cast<long>(seq) <= last[r][w];
        last[r][w] = seq;
        total++;
      }
    }
  }
  EXPECT_EQ(total, kWriters * kRecords) << "within the time";
  EXPECT_EQ(duplicates, 0u);
  EXPECT_EQ(disorder, 0u);
  for (auto &writer : writers)
    EXPECT_EQ(writer->line(1000), "ok");
  for (auto &reader : readers) {
    // The end of its input tells a reader to finish. By now the writers have reported that they
    // are done.
    reader->close_input();
    EXPECT_EQ(reader->line(5000), "ok");
    EXPECT_EQ(reader->wait(), 0);
  }
  for (auto &writer : writers) {
    writer->close_input();
    EXPECT_EQ(writer->wait(), 0);
  }
  EXPECT_EQ(z_shm_buffer_get_used_space(keep, nullptr), 0);
  z_shm_buffer_free(keep);
}

/* An existing ring whose capacity gives counts beyond the signed results
 * is refused when opened with size 0, before any count is asked for. The
 * segment is a sparse file of 2^31 + 9 bytes that this test holds open as
 * a user (so that the library takes it for a live one). */
TEST_F(ZShmBufferTest, ExistingRingWithCountsBeyondTheResultsIsRefused) {
  std::string name = unique("2g");
  char *key = z_ipc_get_platform_key((name + "_z_shm_object").c_str(), FALSE);
  std::string file = "/dev/shm/zcore-sharemem." + std::string(key);
  /* Outside the library's names until it holds its user lock, so that no
   * sweep takes it for a stale file. */
  std::string staging = "/dev/shm/ztest-staging." + std::to_string(getpid());
  z_free(key);
  int fd = open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0x80000009), 0);
  struct flock user = {};
  user.l_type = F_RDLCK;
  user.l_whence = SEEK_SET;
  user.l_start = 0;
  user.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &user), 0);
  ASSERT_EQ(rename(staging.c_str(), file.c_str()), 0);
  ZError *error = nullptr;
  EXPECT_EQ(z_shm_buffer_new(name.c_str(), 0, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IPC_INVALID_ARGUMENT);
  EXPECT_STREQ(z_error_get_message(error), "Invalid input argument");
  z_error_free(error);
  unlink(file.c_str());
  close(fd);
}

/* In a mount namespace of its own with a 1 MiB tmpfs on /dev/shm, a ring
 * that does not fit fails at creation with Z_ERROR_IPC_NO_RESOURCES and
 * leaves nothing (before, it was made sparse and the first write killed
 * the process with SIGBUS); one that fits works to its last byte. */
TEST_F(ZShmBufferTest, RingThatDoesNotFitSharedMemoryFailsAtCreation) {
  std::string name = unique("full");
  constexpr int kNoNamespace = 77;
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("ztest", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=1777") != 0)
      _exit(kNoNamespace);
    auto empty = [] {
      DIR *dir = opendir("/dev/shm");
      int entries = 0;
      while (dir != nullptr && readdir(dir) != nullptr)
        entries++;
      if (dir != nullptr)
        closedir(dir);
      return entries == 2;
    };
    ZError *error = nullptr;
    if (z_shm_buffer_new(name.c_str(), 4 << 20, &error) != nullptr)
      _exit(1);
    if (z_error_get_code(error) != Z_ERROR_IPC_NO_RESOURCES || z_error_get_native_code(error) != ZTestNative::kNoRoom)
      _exit(2);
    z_error_free(error);
    if (!empty())
      _exit(3);
    /* Just over the space left: the reservation, not the size, decides. */
    error = nullptr;
    if (z_shm_new(name.c_str(), (1 << 20) + 4096, Z_SHM_ACCESS_READWRITE, &error) != nullptr ||
        z_error_get_code(error) != Z_ERROR_IPC_NO_RESOURCES)
      _exit(4);
    z_error_free(error);
    if (!empty())
      _exit(5);
    ZShmBuffer *ring = z_shm_buffer_new(name.c_str(), 256 << 10, nullptr);
    if (ring == nullptr)
      _exit(6);
    std::string block(256 << 10, 'x');
    if (z_shm_buffer_write(ring, block.data(), static_cast<zsize>(block.size()), nullptr) != 256 << 10)
      _exit(7);
    z_shm_buffer_clear(ring);
    z_shm_buffer_free(ring);
    _exit(empty() ? 0 : 8);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the child did not end in time";
    }
    usleep(2000);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
    GTEST_SKIP() << "needs a private mount namespace (unshare -m and a tmpfs mount), not permitted here";
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

}  // namespace
