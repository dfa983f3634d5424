/* SPDX-License-Identifier: MIT */
/*
 * src/posix/zuthread-sched.h: thread priorities on POSIX scheduling, between
 * the threads' back end (src/posix/zuthread.cpp) and its scheduling part:
 * src/posix/zuthread-sched-unix.cpp on the portable calls, or
 * src/posix/zuthread-sched-linux.cpp on Linux's per-thread nice values and
 * its idle class (the ZCORE_LINUX_PATHS build option).
 */
#ifndef ZCORE_SRC_POSIX_ZUTHREAD_SCHED_H
#define ZCORE_SRC_POSIX_ZUTHREAD_SCHED_H

#include <pthread.h>

#include <zcore/zuthread.h>

/* What the scheduling calls need besides the pthread_t to reach the calling
 * thread (Linux: its kernel id); never 0. */
zintptr z_uthread_sched_self_internal(void) noexcept;

/* Notes the nice value that NORMAL stands for: the initialising thread's. */
void z_uthread_sched_init_internal(void) noexcept;

/* The result of a priority request. */
enum ZUThreadSchedResult {
  Z_UTHREAD_SCHED_APPLIED,  /* the thread runs at the requested priority */
  Z_UTHREAD_SCHED_RECORDED, /* the system grants this process nothing of it (raising, in general, needs a
                               privilege): the request is recorded only */
  Z_UTHREAD_SCHED_FAILED,   /* the system refused for another reason */
};

/* Applies prio (Z_UTHREAD_PRIORITY_INHERIT: the calling thread's own
 * scheduling) to the thread (thread, id), id as
 * z_uthread_sched_self_internal gave it on that thread. */
ZUThreadSchedResult z_uthread_sched_apply_internal(pthread_t thread, zintptr id, ZUThreadPriority prio) noexcept;

#endif /* ZCORE_SRC_POSIX_ZUTHREAD_SCHED_H */
