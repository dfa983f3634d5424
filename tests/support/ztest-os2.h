/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-os2.h: ways to make the emulation layer refuse, for
 * the tests of the families built on it: a full handle table, and a
 * stand-in for the futex call of the semaphores.
 */
#ifndef ZCORE_TESTS_ZTEST_OS2_H
#define ZCORE_TESTS_ZTEST_OS2_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ztest-support.h"

/* The layer is built with the OS/2 back ends only. */
#ifdef ZTEST_BACKEND_OS2
#include "os2/os2.h"

/* Takes every free handle of the layer for its lifetime (with event
 * semaphores), so that any call that needs a new handle fails. */
class ZTestHandleTableFull {
 public:
  ZTestHandleTableFull() {
    HEV hev;
    while (DosCreateEventSem(nullptr, &hev, 0, 0) == NO_ERROR)
      held_.push_back(hev);
  }
  ~ZTestHandleTableFull() {
    for (HEV hev : held_)
      DosCloseEventSem(hev);
  }
  ZTestHandleTableFull(const ZTestHandleTableFull &) = delete;
  ZTestHandleTableFull &operator=(const ZTestHandleTableFull &) = delete;

 private:
  std::vector<HEV> held_;
};

/* Replaces os2_syscalls.futex for its lifetime. */
class ZTestFutexOverride {
 public:
  using Fn = long (*)(uint32_t *, int, uint32_t, const struct timespec *);
  explicit ZTestFutexOverride(Fn fn) : saved_(os2_syscalls.futex) { os2_syscalls.futex = fn; }
  ~ZTestFutexOverride() { os2_syscalls.futex = saved_; }
  ZTestFutexOverride(const ZTestFutexOverride &) = delete;
  ZTestFutexOverride &operator=(const ZTestFutexOverride &) = delete;
  /* The call that the override replaced, for overrides that pass through. */
  static Fn real() { return real_; }

 private:
  Fn saved_;
  static inline Fn real_ = os2_syscalls.futex;
};

#endif /* ZTEST_BACKEND_OS2 */

#endif /* ZCORE_TESTS_ZTEST_OS2_H */
