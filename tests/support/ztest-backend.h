/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-backend.h: ways to make either back end of the thread
 * families refuse: on the OS/2 back ends through the emulation layer (a full
 * handle table), on the POSIX back ends through the table of
 * src/posix/zposix-calls.h.
 */
#ifndef ZCORE_TESTS_ZTEST_BACKEND_H
#define ZCORE_TESTS_ZTEST_BACKEND_H

#include <errno.h>

#include "ztest-os2.h"

#ifndef ZTEST_BACKEND_OS2
#include <errno.h>

#include "posix/zposix-calls.h"

/* Puts the real calls back when it goes, whatever the test changed. */
class ZTestPosixCallsOverride {
 public:
  ZTestPosixCallsOverride() : saved_(z_posix_calls) {}
  ~ZTestPosixCallsOverride() { z_posix_calls = saved_; }
  ZTestPosixCallsOverride(const ZTestPosixCallsOverride &) = delete;
  ZTestPosixCallsOverride &operator=(const ZTestPosixCallsOverride &) = delete;
  /* The real calls, for overrides that pass through. */
  static const ZPosixCalls &real() { return real_; }

 private:
  ZPosixCalls saved_;
  static inline ZPosixCalls real_ = z_posix_calls;
};
#endif

/* For its lifetime, every new mutex and condition variable fails to be made
 * by the system. */
#ifdef ZTEST_BACKEND_OS2
using ZTestSyncCreationRefused = ZTestHandleTableFull;
#else
class ZTestSyncCreationRefused : ZTestPosixCallsOverride {
 public:
  ZTestSyncCreationRefused() {
    z_posix_calls.pthread_mutex_init = [](pthread_mutex_t *, const pthread_mutexattr_t *) { return EAGAIN; };
    z_posix_calls.pthread_cond_init = [](pthread_cond_t *, const pthread_condattr_t *) { return EAGAIN; };
  }
};
#endif

/* For its lifetime, every sleep of a condition variable's waiter fails. */
#ifdef ZTEST_BACKEND_OS2
class ZTestSleepFails {
 public:
  ZTestSleepFails() : futex_(fail) {}

 private:
  static long fail(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
    if ((op & 127) == 0 /* FUTEX_WAIT */) {
      errno = EINVAL;
      return -1;
    }
    return ZTestFutexOverride::real()(word, op, val, timeout);
  }
  ZTestFutexOverride futex_;
};
#else
class ZTestSleepFails : ZTestPosixCallsOverride {
 public:
  ZTestSleepFails() {
    z_posix_calls.pthread_cond_wait = [](pthread_cond_t *, pthread_mutex_t *) { return EINVAL; };
  }
};
#endif

#endif /* ZCORE_TESTS_ZTEST_BACKEND_H */
