/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-loadable.c: a shared library for the tests of the
 * module calls and of the library loader: one function with a known
 * result, and one data symbol.
 */
int ztest_loadable_answer(void) { return 4242; }

int ztest_loadable_data = 7;
