/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-unresolved.c: a shared library that needs a function
 * no library defines, for the tests that load it: binding every symbol at
 * load time must refuse it.
 */
extern int ztest_unresolved_nowhere(void);

int ztest_unresolved_call(void) { return ztest_unresolved_nowhere(); }
