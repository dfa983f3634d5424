/* SPDX-License-Identifier: MIT */
/*
 * tests/sweep/zsweep.h: the allocation-failure sweep's interface for the
 * families' workloads.
 *
 * The sweep runs every registered workload once to count its allocations,
 * then once more for each N from 1 to that count, each time in a fresh
 * process whose allocator table fails the N-th allocation (malloc or
 * realloc) and only that one. A run passes when the process ends normally,
 * every block it allocated through the table is freed once the library is
 * shut down, and the workload's checks held.
 *
 * A family joins by adding one file, tests/sweep/<family>_sweep.cpp, that
 * defines its workload with ZSWEEP_WORKLOAD(name) { ... }; the glob in
 * tests/CMakeLists.txt builds it into the sweep program, and the workload
 * becomes one test case. A workload:
 *  - wraps each call that may allocate in run.op("what", ok), where ok is
 *    whether the call says it succeeded (or, for a call that returns
 *    nothing, whether its effect is there): a failure is accepted only when
 *    the injected allocation failure happened since the previous op() or
 *    begin(), so a call that fails later or for no reason is caught;
 *    run.op_printing() also
 *    wants the error line the header promises for the failure;
 *  - checks with run.check(cond, "what") every result that a call reported
 *    as a success, so that a failure passed off as a success is caught;
 *  - frees everything it made, whatever failed, and stops early (after its
 *    clean-up) when an object it needs could not be made.
 * The library is initialised around the workload with the failing table,
 * and its own start-up blocks are not part of the count (run.restart()
 * brings them in).
 */
#ifndef ZCORE_TESTS_ZSWEEP_H
#define ZCORE_TESTS_ZSWEEP_H

#include <zcore/zcore.h>

class ZSweepRun {
 public:
  /* Records the result of one call; returns ok. */
  bool op(const char *what, bool ok);
  /* As op, for a call whose header promises an error line when it fails:
   * a failure must have printed one. */
  bool op_printing(const char *what, bool ok);
  /* Opens the window in which an injected failure excuses a failed result,
   * for calls whose result is not a plain expression; every op() opens the
   * next window too, so calls passed straight to op() need no begin(). */
  void begin();
  /* A claim about a result that was reported as a success. */
  void check(bool cond, const char *what);
  /* Shuts the library down and initialises it again with the failing
   * table; allocations go on being counted. */
  void restart();
  /* Whether the injected allocation failure has happened so far. */
  bool failed_yet() const;

 private:
  long mark_ = 0;
  long printed_mark_ = 0; /* how much the library had printed then */
};

using ZSweepWorkload = void (*)(ZSweepRun &run);

/* Adds a workload under name; used through ZSWEEP_WORKLOAD. */
int zsweep_register(const char *name, ZSweepWorkload workload);

#define ZSWEEP_WORKLOAD(name)                                                     \
  static void zsweep_workload_##name(ZSweepRun &run);                            \
  [[maybe_unused]] static const int zsweep_registered_##name =                   \
      zsweep_register(#name, zsweep_workload_##name);                            \
  static void zsweep_workload_##name(ZSweepRun &run)

#endif /* ZCORE_TESTS_ZSWEEP_H */
