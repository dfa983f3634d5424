// SPDX-License-Identifier: MIT
/*
 * tests/sweep/sweep_test.cpp: the allocation-failure sweep: the failing
 * allocator table, the fresh process per run, and one test case per
 * registered workload (see zsweep.h).
 */
#include "zsweep.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Workload {
  const char *name;
  ZSweepWorkload fn;
};

std::vector<Workload> &workloads() {
  static std::vector<Workload> all;
  return all;
}

/* What a run's process tells the parent, in memory shared with it. */
struct Report {
  long allocations; /* made (or refused) through the table by the workload */
  long failed_checks;
  char log[2048];
};

Report *report;

/* The failing table. Allocations are numbered from 1 once the library is
 * up; the one numbered fail_at is refused. Threads of the workload may
 * allocate, so the counters are atomic. */
std::atomic<long> zz_allocations{0};
std::atomic<long> zz_fail_at{0};
std::atomic<long> zz_injected{0};
std::atomic<long> zz_live{0};
std::atomic<bool> zz_counting{false};

bool zz_refuse() {
  if (!zz_counting)
    return false;
  long n = ++zz_allocations;
  if (n != zz_fail_at)
    return false;
  zz_injected++;
  return true;
}

zpointer zz_malloc(zsize n) {
  if (zz_refuse())
    return nullptr;
  void *p = malloc(n);
  if (p != nullptr)
    zz_live++;
  return p;
}

zpointer zz_realloc(zpointer mem, zsize n) {
  if (zz_refuse())
    return nullptr;
  return realloc(mem, n);
}

void zz_free(zpointer mem) {
  if (mem != nullptr)
    zz_live--;
  free(mem);
}

const ZMemVTable zz_table = {zz_malloc, zz_realloc, zz_free};

void zz_log(const char *format, ...) {
  size_t used = strlen(report->log);
  va_list args;
  va_start(args, format);
  if (used < sizeof report->log - 1)
    vsnprintf(report->log + used, sizeof report->log - used, format, args);
  va_end(args);
}

/* The body of one run's process: returns its exit status. */
int zz_child(const Workload &w, long fail_at) {
  /* The library's error lines go to an anonymous file, where op_printing
   * looks for them, rather than into the report. */
  int out = memfd_create("zsweep-stdout", 0);
  if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
    return 2;
  alarm(30);
  z_core_init_full(&zz_table);
  zz_fail_at = fail_at;
  zz_counting = true;
  ZSweepRun run;
  w.fn(run);
  zz_counting = false;
  report->allocations = zz_allocations;
  z_core_shutdown();
  if (zz_live != 0) {
    zz_log("%ld block(s) left after shutdown\n", zz_live.load());
    report->failed_checks++;
  }
  if (fail_at != 0 && fail_at <= zz_allocations && zz_injected == 0) {
    zz_log("allocation %ld was made but not refused\n", fail_at);
    report->failed_checks++;
  }
  return report->failed_checks == 0 ? 0 : 1;
}

/* Runs w in a fresh process failing allocation fail_at (0: none); returns
 * an empty text when the run passed, else what went wrong. */
std::string zz_run(const Workload &w, long fail_at, long *allocations) {
  memset(report, 0, sizeof *report);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0)
    return "fork failed";
  if (pid == 0)
    exit(zz_child(w, fail_at));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return "waitpid failed";
  *allocations = report->allocations;
  std::string what = report->log;
  if (WIFSIGNALED(status))
    what += "ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
  else if (WEXITSTATUS(status) != 0 && what.empty())
    what += "exit status " + std::to_string(WEXITSTATUS(status)) + "\n";
  return what;
}

/* Names the workload in gtest's messages. */
[[maybe_unused]] void PrintTo(const Workload &w, std::ostream *os) { *os << w.name; }

class AllocationFailure : public ::testing::TestWithParam<Workload> {};

TEST_P(AllocationFailure, IsReportedAndLeavesNothingBehind) {
  const Workload &w = GetParam();
  long total = 0;
  std::string what = zz_run(w, 0, &total);
  ASSERT_TRUE(what.empty()) << "without any failure:\n" << what;
  std::string failures;
  int reported = 0;
  for (long n = 1; n <= total && reported < 5; n++) {
    long made = 0;
    what = zz_run(w, n, &made);
    if (!what.empty()) {
      failures += "failing allocation " + std::to_string(n) + " of " + std::to_string(total) + ":\n" + what;
      reported++;
    }
  }
  if (!failures.empty())
    ADD_FAILURE() << failures;
}

INSTANTIATE_TEST_SUITE_P(Sweep, AllocationFailure, ::testing::ValuesIn(workloads()),
                         [](const ::testing::TestParamInfo<Workload> &info) {
                           return std::string(info.param.name);
                         });

} /* namespace */

int zsweep_register(const char *name, ZSweepWorkload workload) {
  workloads().push_back({name, workload});
  return 0;
}

/* How many bytes the library has printed so far. */
static long zz_printed() {
  fflush(stdout);
  struct stat st;
  return fstat(STDOUT_FILENO, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

/* Whether an error line was printed since offset from. */
static bool zz_error_line_since(long from) {
  long to = zz_printed();
  std::string text(static_cast<size_t>(to > from ? to - from : 0), '\0');
  if (text.empty() || pread(STDOUT_FILENO, &text[0], text.size(), from) != static_cast<ssize_t>(text.size()))
    return false;
  return text.find("** Error: ") != std::string::npos;
}

bool ZSweepRun::op(const char *what, bool ok) {
  long now = zz_injected;
  if (!ok && now == mark_) {
    zz_log("%s failed with no allocation refused while it ran\n", what);
    report->failed_checks++;
  }
  mark_ = now;
  printed_mark_ = zz_printed();
  return ok;
}

bool ZSweepRun::op_printing(const char *what, bool ok) {
  if (!ok && !zz_error_line_since(printed_mark_)) {
    zz_log("%s failed without an error line\n", what);
    report->failed_checks++;
  }
  return op(what, ok);
}

void ZSweepRun::begin() {
  mark_ = zz_injected;
  printed_mark_ = zz_printed();
}

void ZSweepRun::check(bool cond, const char *what) {
  if (!cond) {
    zz_log("%s\n", what);
    report->failed_checks++;
  }
}

void ZSweepRun::restart() {
  z_core_shutdown();
  z_core_init_full(&zz_table);
}

bool ZSweepRun::failed_yet() const { return zz_injected != 0; }

int main(int argc, char **argv) {
  /* The runs' processes write their reports here. */
  void *shared = mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED)
    return 2;
  report = static_cast<Report *>(shared);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  munmap(shared, sizeof(Report));
  return rc;
}
