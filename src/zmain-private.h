/* SPDX-License-Identifier: MIT */
/*
 * src/zmain-private.h: what the tests may see of the lifecycle.
 */
#ifndef ZCORE_SRC_ZMAIN_PRIVATE_H
#define ZCORE_SRC_ZMAIN_PRIVATE_H

/* When set, called with each step's name ("memory", "atomic", "socket",
 * "thread", "condvar", "rwlock", "profiler", "loader") before the step's
 * start-up (is_init 1) or shutdown (is_init 0) runs. */
extern void (*z_core_trace_internal)(const char *step, int is_init) noexcept;

#endif /* ZCORE_SRC_ZMAIN_PRIVATE_H */
