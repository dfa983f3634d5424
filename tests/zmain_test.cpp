// SPDX-License-Identifier: MIT
// tests/zmain_test.cpp: the lifecycle: the order of the families' steps,
// repeated and nested calls, and what init_full does with the allocator.
#include "ztest-support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zmain-private.h"
#include "zmem-private.h"

namespace {

// The order in which the families' steps start; shutdown runs it backwards.
const char *const kStepOrder[] = {"memory", "atomic", "socket", "thread", "condvar", "rwlock", "profiler", "loader"};

struct TraceEvent {
  std::string step;
  int is_init;
};

// Kept global because the trace hook is a plain function without a context argument. SetUp empties
// it, and tests clear it again between phases to look at one phase alone.
std::vector<TraceEvent> g_events;
void (*g_nested_call)(void) = nullptr;

// The event is stored before the nested call runs. If a nested call started steps again, their
// events would follow in the log and make it longer than a plain run.
void record_step(const char *step, int is_init) noexcept {
  g_events.push_back({step, is_init});
  if (g_nested_call != nullptr)
    g_nested_call();
}

// Gives the position in kStepOrder, for example 0 for "memory" and 7 for "loader", or -1 for a
// name that is not listed.
int step_rank(const std::string &step) {
  for (int i = 0; i < static_cast<int>(sizeof kStepOrder / sizeof kStepOrder[0]); i++)
    if (step == kStepOrder[i])
      return i;
  return -1;
}

// Picks the starts (1) or the stops (0) out of a mixed log and keeps their relative order, which
// the order checks depend on.
std::vector<std::string> steps_of(const std::vector<TraceEvent> &events, int is_init) {
  std::vector<std::string> steps;
  for (const TraceEvent &event : events)
    if (event.is_init == is_init)
      steps.push_back(event.step);
  return steps;
}

// Starts and ends every case with the library down, the table empty and the
// trace off, whatever the case did.
class ZMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZTestAllocator::reset();
    g_events.clear();
    g_nested_call = nullptr;
    z_core_trace_internal = record_step;
  }
  void TearDown() override {
    // The hook goes first so that the cleanup below is not recorded and cannot trigger a nested
    // call.
    z_core_trace_internal = nullptr;
    g_nested_call = nullptr;
    z_core_shutdown();
    // Needed besides z_core_shutdown(), which does nothing when the library was not initialised. A
    // table set directly with z_mem_set_vtable() would otherwise reach the next case.
    z_mem_shutdown();
  }
};

// True when a block from z_malloc goes to neither the counting allocator
// nor anything but the runtime's own free (ASan checks the pairing).
void expect_runtime_allocator() {
  long calls = ZTestAllocator::malloc_calls;
  void *block = z_malloc(32);
  // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
  // statement.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ZTestAllocator::malloc_calls, calls);
  free(block);
}

// Works with differences from the counts on entry, so blocks that initialisation or earlier steps
// took do not matter. The block goes back through z_free(), which shows that both directions use
// the counting table.
void expect_counting_allocator() {
  long calls = ZTestAllocator::malloc_calls;
  long live = ZTestAllocator::live_blocks;
  void *block = z_malloc(32);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ZTestAllocator::malloc_calls, calls + 1);
  EXPECT_EQ(ZTestAllocator::live_blocks, live + 1);
  z_free(block);
  EXPECT_EQ(ZTestAllocator::live_blocks, live);
}

const char kRefusedTableLine[] = "** Error: MAIN::z_core_init_full: failed to initialize memory table **\n";

}  // namespace

TEST(ZMain, VersionIsStaticText) {
  const char *before = z_core_version();
  z_core_init();
  EXPECT_STREQ(z_core_version(), "0.0.4");
  // Compares pointers, not text: the same storage must be returned before initialisation, while
  // initialised and after shutdown.
  EXPECT_EQ(z_core_version(), before);
  z_core_shutdown();
  EXPECT_EQ(z_core_version(), before);
}

TEST_F(ZMainTest, StepsRunOnceInOrderAndShutdownReversesThem) {
  z_core_init();
  // The repeated call must add no events. If it did, "memory" with rank 0 would follow a higher
  // rank and the strict comparison below would fail.
  z_core_init();
  std::vector<std::string> started = steps_of(g_events, 1);
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.front(), "memory");
  for (size_t i = 0; i < started.size(); i++) {
    SCOPED_TRACE(started[i]);
    EXPECT_GE(step_rank(started[i]), 0) << "unknown step";
    // Ranks must rise but may skip values, so a step that is not traced is accepted: ranks 0, 2, 3
    // pass, while 0, 2, 2 and 0, 3, 2 fail.
    if (i > 0)
      EXPECT_GT(step_rank(started[i]), step_rank(started[i - 1])) << "out of order or twice";
  }
  EXPECT_TRUE(steps_of(g_events, 0).empty());

  // Drops the start events, so the final check can show that shutdown starts nothing.
  g_events.clear();
  z_core_shutdown();
  z_core_shutdown();
  std::vector<std::string> stopped = steps_of(g_events, 0);
  // The expected list is built from the recorded start order and not from kStepOrder, so it holds
  // whichever steps were traced. The second shutdown must not add to it.
  EXPECT_EQ(stopped, std::vector<std::string>(started.rbegin(), started.rend()));
  EXPECT_TRUE(steps_of(g_events, 1).empty());
}

TEST_F(ZMainTest, ShutdownWithoutInitDoesNothing) {
  // Installs a table without initialising the library, which gives a wrongly run memory step
  // something visible to destroy.
  ASSERT_TRUE(z_mem_set_vtable(ZTestAllocator::table()));
  z_core_shutdown();
  EXPECT_TRUE(g_events.empty());
  // The memory step did not run: the table is still there.
  EXPECT_TRUE(z_mem_is_table_installed_internal());
  expect_counting_allocator();
}

TEST_F(ZMainTest, InitAfterShutdownRunsEveryStepAgainWithRuntimeAllocator) {
  z_core_init_full(ZTestAllocator::table());
  // Saved as the reference for the second cycle, before the shutdown and the clear below remove it
  // from the log.
  std::vector<std::string> first = steps_of(g_events, 1);
  z_core_shutdown();
  g_events.clear();

  z_core_init();
  EXPECT_EQ(steps_of(g_events, 1), first);
  // The first cycle's table was forgotten at shutdown.
  expect_runtime_allocator();
  z_core_shutdown();
  EXPECT_EQ(steps_of(g_events, 0), std::vector<std::string>(first.rbegin(), first.rend()));
}

TEST_F(ZMainTest, FlagIsSetBeforeStepsRunAndClearedBeforeShutdownSteps) {
  z_core_init();
  z_core_shutdown();
  // The reference holds the starts followed by the stops of one ordinary cycle. It is copied
  // before g_nested_call is set, so it contains no nested effects.
  const std::vector<TraceEvent> plain = g_events;
  g_events.clear();

  // A step that calls back into the lifecycle must find the flag already
  // changed, or the steps would run again inside themselves.
  g_nested_call = z_core_init;
  z_core_init();
  g_nested_call = z_core_shutdown;
  z_core_shutdown();
  // Must be an ASSERT, because the loop indexes g_events by the size of plain and would read past
  // the end of a shorter log.
  ASSERT_EQ(g_events.size(), plain.size());
  for (size_t i = 0; i < plain.size(); i++) {
    EXPECT_EQ(g_events[i].step, plain[i].step);
    EXPECT_EQ(g_events[i].is_init, plain[i].is_init);
  }
}

TEST_F(ZMainTest, RefusedTablePrintsErrorAndFallsBackToRuntimeAllocator) {
  const ZMemVTable *full = ZTestAllocator::table();
  // Each of these tables lacks exactly one function, so a check that overlooks any single entry is
  // caught by its own case.
  const ZMemVTable no_malloc = {nullptr, full->realloc, full->free};
  const ZMemVTable no_realloc = {full->malloc, nullptr, full->free};
  const ZMemVTable no_free = {full->malloc, full->realloc, nullptr};
  const struct {
    const char *name;
    const ZMemVTable *table;
  } cases[] = {{"null table", nullptr}, {"no malloc", &no_malloc}, {"no realloc", &no_realloc}, {"no free", &no_free}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_events.clear();
    std::string out = ztest_capture_stdout(
        [](void *table) { z_core_init_full(static_cast<const ZMemVTable *>(table)); },
        const_cast<ZMemVTable *>(c.table));
    EXPECT_EQ(out, kRefusedTableLine);
    EXPECT_FALSE(steps_of(g_events, 1).empty()) << "the library was not initialised";
    expect_runtime_allocator();
    // Brings the library down again so that the next case starts its own initialisation and
    // records its own steps.
    z_core_shutdown();
  }
}

TEST_F(ZMainTest, RefusedTableKeepsTheTableInstalledBefore) {
  // Set before initialisation, so a table is already present when the null one is refused. The
  // fallback to the runtime allocator must then not replace it.
  ASSERT_TRUE(z_mem_set_vtable(ZTestAllocator::table()));
  std::string out = ztest_capture_stdout([](void *) { z_core_init_full(nullptr); }, nullptr);
  EXPECT_EQ(out, kRefusedTableLine);
  expect_counting_allocator();
}

TEST_F(ZMainTest, InitFullOnInitialisedLibraryInstallsTableAndRunsNoStep) {
  z_core_init();
  g_events.clear();
  // On a library that is already up the table is still taken over, but no step runs and nothing is
  // printed. The empty log together with the counting allocator shows both halves.
  std::string out = ztest_capture_stdout([](void *) { z_core_init_full(ZTestAllocator::table()); }, nullptr);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(g_events.empty());
  expect_counting_allocator();
}

TEST_F(ZMainTest, TableSetBeforeInitSurvivesInit) {
  ASSERT_TRUE(z_mem_set_vtable(ZTestAllocator::table()));
  z_core_init();
  expect_counting_allocator();
  long live = ZTestAllocator::live_blocks;
  long reallocs = ZTestAllocator::realloc_calls;
  // A null block goes through the table's malloc, so of these two calls only the second raises
  // realloc_calls, which is why the expected difference is 1.
  void *block = z_realloc(nullptr, 8);
  block = z_realloc(block, 64);
  EXPECT_EQ(ZTestAllocator::realloc_calls, reallocs + 1);
  z_free(block);
  EXPECT_EQ(ZTestAllocator::live_blocks, live);
}

TEST_F(ZMainTest, ShutdownEmptiesTheTable) {
  z_core_init_full(ZTestAllocator::table());
  ASSERT_TRUE(z_mem_is_table_installed_internal());
  z_core_shutdown();
  EXPECT_FALSE(z_mem_is_table_installed_internal());

  z_core_init();
  // A plain z_core_init() counts as having a table too: the flag is true although the caller
  // supplied none.
  EXPECT_TRUE(z_mem_is_table_installed_internal());
  z_core_shutdown();
  EXPECT_FALSE(z_mem_is_table_installed_internal());
}

TEST_F(ZMainTest, SetVtableRefusesIncompleteTableAndChangesNothing) {
  z_core_init_full(ZTestAllocator::table());
  const ZMemVTable *full = ZTestAllocator::table();
  // Lacks only free, the last of the three entries, so a refusal that came after copying the first
  // two would be a partial change.
  const ZMemVTable no_free = {full->malloc, full->realloc, nullptr};
  EXPECT_FALSE(z_mem_set_vtable(nullptr));
  EXPECT_FALSE(z_mem_set_vtable(&no_free));
  expect_counting_allocator();

  z_mem_restore_vtable();
  expect_runtime_allocator();
}

TEST_F(ZMainTest, TableIsCopiedOutOfTheCallersStructure) {
  {
    ZMemVTable table = *ZTestAllocator::table();
    z_core_init_full(&table);
    // Had the library kept the caller's pointer, its next allocation would call through a null
    // function pointer. The inner scope also ends the structure's life before the allocator is
    // used.
    memset(&table, 0, sizeof table);
  }
  expect_counting_allocator();
}

// A table that remembers its live blocks, so that what the library can no
// longer free after shutdown is given back at the end of the case.
namespace {
// Holds the blocks handed out by the table below and not yet freed. Its size is how the test
// notices whether a call reached the table.
std::vector<void *> g_tracked;
void *tracked_malloc(zsize n) {
  void *p = malloc(n);
  if (p != nullptr)
    g_tracked.push_back(p);
  return p;
}
// A moved block replaces its old address in the same slot, so the count stays the same. When
// realloc fails the old entry is kept, because the old block is still allocated.
void *tracked_realloc(void *mem, zsize n) {
  void *p = realloc(mem, n);
  if (p != nullptr)
    for (void *&q : g_tracked)
      if (q == mem)
        q = p;
  return p;
}
void tracked_free(void *mem) {
  for (size_t i = 0; i < g_tracked.size(); i++)
    if (g_tracked[i] == mem) {
      g_tracked.erase(g_tracked.begin() + static_cast<long>(i));
      break;
    }
  free(mem);
}
}  // namespace

TEST_F(ZMainTest, CallsAfterShutdownFailOrDoNothingWithoutCrashing) {
  const ZMemVTable table = {tracked_malloc, tracked_realloc, tracked_free};
  z_core_init_full(&table);
  void *block = z_malloc(16);
  ZMutex *mutex = z_mutex_new();
  ZCryptoHash *hash = z_crypto_hash_new(Z_CRYPTO_HASH_TYPE_SHA1);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(hash, nullptr);
  z_core_shutdown();
  // Taken after shutdown, so blocks the library released on its way down are not counted, and any
  // later change must come from the calls below.
  const size_t held = g_tracked.size();

  EXPECT_EQ(z_malloc(8), nullptr);
  EXPECT_EQ(z_malloc0(8), nullptr);
  EXPECT_EQ(z_realloc(nullptr, 8), nullptr);
  EXPECT_EQ(z_realloc(block, 64), nullptr);
  EXPECT_EQ(z_mutex_new(), nullptr);
  EXPECT_EQ(z_crypto_hash_new(Z_CRYPTO_HASH_TYPE_MD5), nullptr);
  // With the table gone these calls must not release anything; the memory behind block, mutex and
  // hash is still listed in g_tracked.
  z_free(block);
  z_mutex_free(mutex);
  z_crypto_hash_free(hash);
  // Nothing reached the caller's table: the blocks stay where they were.
  EXPECT_EQ(g_tracked.size(), held);

  std::vector<void *> left;
  // Moves the list out first, which leaves the global empty for later use, then gives the blocks
  // back with free(), the partner of the malloc() in tracked_malloc.
  left.swap(g_tracked);
  for (void *p : left)
    free(p);
}

// ---- Calls before initialisation.

namespace {

const char kNotInitialisedLine[] =
    "** Error: MAIN::%s: the library is not initialised; call z_core_init() first **\n";

std::string not_initialised_line(const char *function) {
  char line[160];
  snprintf(line, sizeof line, kNotInitialisedLine, function);
  return line;
}

void allocate_twice_each(void *) {
  int local = 0;
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(z_malloc(8), nullptr);
    EXPECT_EQ(z_malloc0(8), nullptr);
    EXPECT_EQ(z_realloc(nullptr, 8), nullptr);
    EXPECT_EQ(z_realloc(&local, 8), nullptr);
  }
}

// What a case does before initialisation (or after shutdown) and the one
// line it must print, run in a fresh process: the line is printed once per
// process, so no earlier case may have used the process up.
struct EarlyCall {
  const char *name;
  void (*call)(void *);
  std::string expected;
};

// Exits with 0 when the call printed what it should, else 1 with what it
// printed on standard error.
[[noreturn]] void run_early_call(const EarlyCall &c) {
  std::string out = ztest_capture_stdout(c.call, nullptr);
  if (out == c.expected && !testing::Test::HasFailure())
    _exit(0);
  fprintf(stderr, "printed: [%s]\n", out.c_str());
  _exit(1);
}

}  // namespace

TEST(ZMainDeathTest, AllocationBeforeInitSaysWhyOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EarlyCall cases[] = {
      {"z_malloc first",
       [](void *) {
         EXPECT_EQ(z_malloc(16), nullptr);
         allocate_twice_each(nullptr);
       },
       not_initialised_line("z_malloc")},
      {"z_malloc0 first",
       [](void *) {
         EXPECT_EQ(z_malloc0(16), nullptr);
         allocate_twice_each(nullptr);
       },
       not_initialised_line("z_malloc0")},
      {"z_realloc first",
       [](void *) {
         EXPECT_EQ(z_realloc(nullptr, 16), nullptr);
         allocate_twice_each(nullptr);
       },
       not_initialised_line("z_realloc")},
      // The line comes before the family's own, and names the cause.
      {"a family's call",
       [](void *) { EXPECT_EQ(z_list_append(nullptr, nullptr), nullptr); },
       not_initialised_line("z_malloc0") + "** Error: ZList::z_list_append: failed to allocate memory **\n"},
      {"after shutdown",
       [](void *) {
         z_core_init();
         void *block = z_malloc(8);
         EXPECT_NE(block, nullptr);
         z_free(block);
         z_core_shutdown();
         allocate_twice_each(nullptr);
       },
       not_initialised_line("z_malloc")},
      {"eight threads at once",
       [](void *) {
         std::vector<std::thread> threads;
         for (int i = 0; i < 8; i++)
           threads.emplace_back([] {
             for (int j = 0; j < 100; j++)
               (void)z_malloc(8);
           });
         for (std::thread &t : threads)
           t.join();
       },
       not_initialised_line("z_malloc")},
      // A table installed without z_core_init serves allocations quietly.
      {"table set before init",
       [](void *) {
         ASSERT_TRUE(z_mem_set_vtable(ZTestAllocator::table()));
         void *block = z_malloc(8);
         EXPECT_NE(block, nullptr);
         z_free(block);
       },
       ""},
      // A refusing allocator is memory running out, not a missing init.
      {"installed table that refuses",
       [](void *) {
         z_core_init_full(ZTestAllocator::table());
         ZTestAllocator::fail_nth(1);
         EXPECT_EQ(z_malloc(8), nullptr);
         z_core_shutdown();
       },
       ""},
  };
  for (const EarlyCall &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(run_early_call(c), testing::ExitedWithCode(0), "");
  }
}
