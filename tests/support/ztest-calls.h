/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-calls.h: the table of system calls that the back end
 * under test makes where a test needs to see them fail, under one name for
 * both back ends: ZTestCalls and ztest_calls are the POSIX back ends'
 * ZPosixCalls, or the emulation layer's Os2Syscalls when the tests are built
 * on the OS/2 back ends. Both have the entries the tests of several
 * families share (readdir, closedir, mmap, munmap, clock_gettime).
 * ZTestCallsScope puts the table back when it ends.
 */
#ifndef ZCORE_TESTS_ZTEST_CALLS_H
#define ZCORE_TESTS_ZTEST_CALLS_H

#ifdef ZTEST_BACKEND_OS2
#  include "os2/os2.h"
using ZTestCalls = Os2Syscalls;
#  define ztest_calls os2_syscalls
#else
#  include "posix/zposix-calls.h"
using ZTestCalls = ZPosixCalls;
#  define ztest_calls z_posix_calls
#endif

class ZTestCallsScope {
 public:
  ZTestCallsScope() : saved_(ztest_calls) {}
  ~ZTestCallsScope() { ztest_calls = saved_; }
  ZTestCallsScope(const ZTestCallsScope &) = delete;
  ZTestCallsScope &operator=(const ZTestCallsScope &) = delete;

 private:
  ZTestCalls saved_;
};

#endif /* ZCORE_TESTS_ZTEST_CALLS_H */
