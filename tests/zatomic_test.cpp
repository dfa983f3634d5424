// SPDX-License-Identifier: MIT
// tests/zatomic_test.cpp: the atomic operations, native or simulated with
// the process-wide mutex (ZCORE_ATOMIC_SIM).
#include <atomic>
#include <thread>
#include <vector>

#include "zatomic-private.h"
#include "ztest-backend.h"
#include "ztest-support.h"

namespace {

class ZAtomicTest : public ZCoreTest {};

// One row: the starting value, the operation, and what it must return and leave behind.
struct IntCase {
  const char *name;
  zint32 before;
  zint32 (*op)(zint32 *v); /* returns the operation's result as an integer */
  zint32 result;
  zint32 after;
};

// The lambdas capture nothing, so they convert to the plain function pointer in IntCase.
// Operations without a result return 0 to fit it. The wrapping rows pin two's complement
// behaviour: INT32_MAX plus 2 gives INT32_MIN + 1, and decrementing INT32_MIN gives INT32_MAX,
// which is not 0 and so yields FALSE.
const IntCase kIntCases[] = {
    {"dec_and_test 1", 1, [](zint32 *v) { return z_atomic_int_dec_and_test(v); }, TRUE, 0},
    {"dec_and_test 0", 0, [](zint32 *v) { return z_atomic_int_dec_and_test(v); }, FALSE, -1},
    {"dec_and_test 2", 2, [](zint32 *v) { return z_atomic_int_dec_and_test(v); }, FALSE, 1},
    {"dec_and_test min", INT32_MIN, [](zint32 *v) { return z_atomic_int_dec_and_test(v); }, FALSE, INT32_MAX},
    {"inc", 41, [](zint32 *v) { z_atomic_int_inc(v); return 0; }, 0, 42},
    {"inc max wraps", INT32_MAX, [](zint32 *v) { z_atomic_int_inc(v); return 0; }, 0, INT32_MIN},
    {"add 5", 10, [](zint32 *v) { return z_atomic_int_add(v, 5); }, 10, 15},
    {"add -3", 0, [](zint32 *v) { return z_atomic_int_add(v, -3); }, 0, -3},
    {"add wraps", INT32_MAX, [](zint32 *v) { return z_atomic_int_add(v, 2); }, INT32_MAX, INT32_MIN + 1},
    {"cas match", 1, [](zint32 *v) { return z_atomic_int_compare_and_exchange(v, 1, 2); }, TRUE, 2},
    {"cas mismatch", 3, [](zint32 *v) { return z_atomic_int_compare_and_exchange(v, 1, 2); }, FALSE, 3},
    {"get", -7, [](zint32 *v) { return z_atomic_int_get(v); }, -7, -7},
    {"set", 9, [](zint32 *v) { z_atomic_int_set(v, -100); return 0; }, 0, -100},
    {"and", 0xFF, [](zint32 *v) { return (zint32)z_atomic_int_and((zuint32 *)v, 0x0F); }, 0xFF, 0x0F},
    {"or", 0xF0, [](zint32 *v) { return (zint32)z_atomic_int_or((zuint32 *)v, 0x0F); }, 0xF0, 0xFF},
    {"xor", 0xFF, [](zint32 *v) { return (zint32)z_atomic_int_xor((zuint32 *)v, 0x0F); }, 0xFF, 0xF0},
    {"or high bit", 1, [](zint32 *v) { return (zint32)z_atomic_int_or((zuint32 *)v, 0x80000000u); }, 1,
     (zint32)0x80000001u},
};

// Each row works on its own copy, so the table can be run again; the tests below use it before
// initialisation and after a failed one as well.
void zz_check_int_cases() {
  for (const IntCase &c : kIntCases) {
    SCOPED_TRACE(c.name);
    zint32 v = c.before;
    EXPECT_EQ(c.op(&v), c.result);
    EXPECT_EQ(v, c.after);
  }
}

TEST_F(ZAtomicTest, IntOperationsReturnOldValueOrFlag) { zz_check_int_cases(); }

// Uses TEST and not the fixture, so nothing here initialises the library first.
TEST(ZAtomic, OperationsWorkBeforeInitWithoutPrinting) {
  std::string out = ztest_output_of(zz_check_int_cases);
  EXPECT_EQ(out, "");
}

TEST_F(ZAtomicTest, PointerOperationsUseTheWholeWord) {
  static_assert(sizeof(zintptr) == sizeof(zpointer) && sizeof(zuintptr) == sizeof(zpointer),
                "pointer-sized atomics are as wide as a pointer");
  int a = 0, b = 0;
  zpointer p = &a;
  EXPECT_EQ(z_atomic_pointer_get(&p), &a);
  // p holds &a and not the expected &b, so nothing may be stored.
  EXPECT_EQ(z_atomic_pointer_compare_and_exchange(&p, &b, nullptr), FALSE);
  EXPECT_EQ(p, &a);
  EXPECT_EQ(z_atomic_pointer_compare_and_exchange(&p, &a, &b), TRUE);
  EXPECT_EQ(p, &b);
  z_atomic_pointer_set(&p, nullptr);
  EXPECT_EQ(p, nullptr);

  /* A borrow across the middle of the word, and bits at both of its ends:
   * on a 64-bit target these catch a word cut to an int. */
  constexpr int bits = static_cast<int>(sizeof(zuintptr)) * 8;
  // On a 64-bit target this is 1 << 32. Taking 1 away must borrow from the upper half and give
  // 0xFFFFFFFF; adding it again must carry back.
  const zintptr half = static_cast<zintptr>(static_cast<zuintptr>(1) << (bits / 2));
  zintptr n = half;
  EXPECT_EQ(z_atomic_pointer_add(&n, -1), half);
  EXPECT_EQ(n, half - 1);
  EXPECT_EQ(z_atomic_pointer_add(&n, 1), half - 1);
  EXPECT_EQ(n, half);
  const zuintptr top8 = ~(~static_cast<zuintptr>(0) >> 8); /* 0xFF00...00 */
  const zuintptr top4 = ~(~static_cast<zuintptr>(0) >> 4); /* 0xF000...00 */
  const zuintptr second4 = top8 ^ top4;                     /* 0x0F00...00 */
  // With 64 bits u starts as 0xFF000000000000FF. The and leaves 0x0F0000000000000F, the or makes
  // it 0xFF0000000000000F, and the xor clears the top byte to leave 0x0F. Each call returns the
  // value from before its change.
  zuintptr u = top8 | 0xFF;
  EXPECT_EQ(z_atomic_pointer_and(&u, second4 | 0x0F), top8 | 0xFF);
  EXPECT_EQ(u, second4 | 0x0F);
  EXPECT_EQ(z_atomic_pointer_or(&u, top4), second4 | 0x0F);
  EXPECT_EQ(u, top8 | 0x0F);
  EXPECT_EQ(z_atomic_pointer_xor(&u, top8), top8 | 0x0F);
  EXPECT_EQ(u, static_cast<zuintptr>(0x0F));
}

TEST_F(ZAtomicTest, NullVariableIsIgnored) {
  EXPECT_EQ(z_atomic_int_get(nullptr), 0);
  z_atomic_int_set(nullptr, 1);
  z_atomic_int_inc(nullptr);
  EXPECT_EQ(z_atomic_int_dec_and_test(nullptr), FALSE);
  // The expected value is 0, which z_atomic_int_get reports for a null variable, yet the exchange
  // must still say FALSE. The pointer exchange below does the same with nullptr.
  EXPECT_EQ(z_atomic_int_compare_and_exchange(nullptr, 0, 1), FALSE);
  EXPECT_EQ(z_atomic_int_add(nullptr, 1), 0);
  EXPECT_EQ(z_atomic_int_and(nullptr, 1), 0u);
  EXPECT_EQ(z_atomic_int_or(nullptr, 1), 0u);
  EXPECT_EQ(z_atomic_int_xor(nullptr, 1), 0u);
  EXPECT_EQ(z_atomic_pointer_get(nullptr), nullptr);
  // The test object's address serves only as a pointer that is not null.
  z_atomic_pointer_set(nullptr, this);
  EXPECT_EQ(z_atomic_pointer_compare_and_exchange(nullptr, nullptr, this), FALSE);
  EXPECT_EQ(z_atomic_pointer_add(nullptr, 1), 0);
  EXPECT_EQ(z_atomic_pointer_and(nullptr, 1), 0u);
  EXPECT_EQ(z_atomic_pointer_or(nullptr, 1), 0u);
  EXPECT_EQ(z_atomic_pointer_xor(nullptr, 1), 0u);
}

TEST_F(ZAtomicTest, LockFreeReportsTheBuild) {
#ifdef ZCORE_ATOMIC_SIM
  EXPECT_EQ(z_atomic_is_lock_free(), FALSE);
#else
  EXPECT_EQ(z_atomic_is_lock_free(), TRUE);
#endif
}

TEST_F(ZAtomicTest, HooksSetUpAndTearDownOnce) {
#ifdef ZCORE_ATOMIC_SIM
  const long own_blocks = 1; /* the process-wide mutex */
#else
  const long own_blocks = 0;
#endif
  // Taken with the library already up, so in the simulated build this figure includes the mutex.
  long after_init = ZTestAllocator::live_blocks.load();
  // A second initialisation must not allocate another mutex.
  z_atomic_thread_init();
  EXPECT_EQ(ZTestAllocator::live_blocks.load(), after_init);
  // The second call must find nothing left to release, so the count drops by own_blocks once.
  z_atomic_thread_shutdown();
  z_atomic_thread_shutdown();
  EXPECT_EQ(ZTestAllocator::live_blocks.load(), after_init - own_blocks);
  // With the hooks down, an operation must still give the right answer.
  zint32 v = 1;
  EXPECT_EQ(z_atomic_int_dec_and_test(&v), TRUE);
  // Sets the hooks up again, so the test ends with as many live blocks as it began with.
  z_atomic_thread_init();
  EXPECT_EQ(ZTestAllocator::live_blocks.load(), after_init);
}

TEST_F(ZAtomicTest, InitWithoutMutexLeavesOperationsWorking) {
  // The hooks are already set up here, and a repeated initialisation creates nothing; without this
  // shutdown the refusal would never be met.
  z_atomic_thread_shutdown();
  std::string out;
  {
    // The inner block limits how long creation is refused to this one initialisation.
    ZTestSyncCreationRefused full;
    out = ztest_output_of([] { z_atomic_thread_init(); });
  }
#ifdef ZCORE_ATOMIC_SIM
  EXPECT_EQ(out, "** Error: ZMutex::z_mutex_new: DosCreateMutexSem() failed **\n");
#else
  EXPECT_EQ(out, "");
#endif
  // Printing nothing is part of the claim: the error line belongs to the failed initialisation,
  // not to each later operation.
  EXPECT_EQ(ztest_output_of(zz_check_int_cases), "");
}

/* Many threads on shared words: every change must survive, and exactly one
 * decrement may see the count reach 0. */
TEST_F(ZAtomicTest, OperationsAreAtomicAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  zint32 counter = 0;
  zint32 cas_counter = 0;
  // One count for each decrement to come, 8 * 4000 = 32000, so the last one reaches 0.
  zint32 refs = kThreads * kRounds;
  zint32 zero_hits = 0;
  zuint32 bits = 0;
  // In the 32-bit case the final sum is 32000 << 15 = 1048576000, which is below INT32_MAX.
  zintptr word = 0;
  /* Above bit 32 where the word is 64-bit; as high as the sum still fits
   * where it is 32-bit. */
  const zintptr step = static_cast<zintptr>(1) << (sizeof(zintptr) == 8 ? 33 : 15);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        z_atomic_int_inc(&counter);
        z_atomic_int_add(&counter, 2);
        // Another thread may change the counter between the get and the exchange. The exchange
        // then fails and the loop reads afresh, so each round adds exactly 1.
        zint32 seen;
        do
          seen = z_atomic_int_get(&cas_counter);
        while (!z_atomic_int_compare_and_exchange(&cas_counter, seen, seen + 1));
        if (z_atomic_int_dec_and_test(&refs))
          z_atomic_int_inc(&zero_hits);
        // Each thread has four bits of its own: thread 0 flips bits 0 to 3 and thread 7 bits 28 to
        // 31. No two threads share a bit but all share the word, so a lost update can leave a bit
        // set.
        z_atomic_int_xor(&bits, 1u << (t * 4 + (i & 3)));
        z_atomic_pointer_add(&word, step);
      }
    });
  // The results are plain variables, so they are read only after every thread has ended.
  for (auto &thread : threads)
    thread.join();
  // Each round adds 1 and then 2, which makes 96000 in all.
  EXPECT_EQ(counter, kThreads * kRounds * 3);
  EXPECT_EQ(cas_counter, kThreads * kRounds);
  EXPECT_EQ(refs, 0);
  EXPECT_EQ(zero_hits, 1);
  EXPECT_EQ(bits, 0u); /* each bit flipped kRounds / 4 times, an even number */
  EXPECT_EQ(word, static_cast<zintptr>(kThreads) * kRounds * step);
}

// Without the fixture, the test resets the allocator's counts and pairs each initialisation with
// its shutdown itself.
TEST(ZAtomic, RepeatedInitAndShutdownKeepOperationsSound) {
  ZTestAllocator::reset();
  for (int cycle = 0; cycle < 20; cycle++) {
    z_core_init_full(ZTestAllocator::table());
    zint32 counter = 0;
    // The two threads use different operations on one counter, so inc and add must be atomic
    // towards each other too.
    std::thread a([&] { for (int i = 0; i < 500; i++) z_atomic_int_inc(&counter); });
    std::thread b([&] { for (int i = 0; i < 500; i++) z_atomic_int_add(&counter, 1); });
    // Both threads must have ended before the shutdown, as they still use the atomics.
    a.join();
    b.join();
    EXPECT_EQ(counter, 1000);
    z_core_shutdown();
    // Checked in each cycle, so a block left behind shows up in the cycle that leaked it.
    EXPECT_EQ(ZTestAllocator::live_blocks.load(), 0);
  }
}

}  // namespace
