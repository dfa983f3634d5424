/*
 * src/posix/posix-calls.h: the platform calls of the POSIX back ends that
 * can fail only when the system runs short of something, reached through one
 * table so that a test can make them fail (as the emulation layer's
 * os2_syscalls does for the OS/2 back ends). The calls on every lock's and
 * wait's fast path (pthread_mutex_lock and _unlock, the condition variable's
 * signal and broadcast) are made directly and are not in the table.
 */
#ifndef ZCORE_SRC_POSIX_POSIX_CALLS_H
#define ZCORE_SRC_POSIX_POSIX_CALLS_H

#include <pthread.h>
#include <time.h>

struct ZPosixCalls {
  int (*pthread_mutex_init)(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr);
  int (*pthread_cond_init)(pthread_cond_t *cond, const pthread_condattr_t *attr);
  int (*pthread_cond_wait)(pthread_cond_t *cond, pthread_mutex_t *mutex);
  int (*pthread_create)(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *arg), void *arg);
  int (*pthread_join)(pthread_t thread, void **result);
  int (*pthread_setschedparam)(pthread_t thread, int policy, const struct sched_param *param);
  int (*setpriority)(int which, unsigned who, int prio);
  long (*sysconf)(int name);
  int (*nanosleep)(const struct timespec *request, struct timespec *remain);
};

/* The real calls, unless a test has put others in. */
extern ZPosixCalls z_posix_calls;

#endif /* ZCORE_SRC_POSIX_POSIX_CALLS_H */
