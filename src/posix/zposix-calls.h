/* SPDX-License-Identifier: MIT */
/*
 * src/posix/zposix-calls.h: the system calls that the POSIX back ends of
 * directories, the library loader, the profiler, page memory and the thread
 * families make where a test needs to see them fail, as one table. Each entry starts as the
 * system's own function; a test stores its own in an entry and restores
 * the table afterwards. The indirect call costs nothing next to the system
 * call behind it.
 */
#ifndef ZCORE_SRC_POSIX_ZPOSIX_CALLS_H
#define ZCORE_SRC_POSIX_ZPOSIX_CALLS_H

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

struct ZPosixCalls {
  /* Directories. */
  int (*open)(const char *path, int flags, mode_t mode);
  DIR *(*fdopendir)(int fd);
  struct dirent *(*readdir)(DIR *dir);
  int (*closedir)(DIR *dir);
  int (*fstatat)(int dirfd, const char *name, struct stat *st, int flags);
  int (*mkdir)(const char *path, mode_t mode);
  int (*rmdir)(const char *path);
  /* Page memory. */
  void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void *addr, size_t length);
  /* The profiler's clock. */
  int (*clock_gettime)(clockid_t clock, struct timespec *now);
  /* Shared libraries. */
  void *(*dlopen)(const char *file, int mode);
  void *(*dlsym)(void *handle, const char *name);
  int (*dlclose)(void *handle);
  /* Threads and synchronisation. The calls on every lock's and wait's fast
   * path (pthread_mutex_lock and _unlock, the condition variable's signal
   * and broadcast) are made directly and are not here. */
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
extern ZPosixCalls z_posix_calls;

#endif /* ZCORE_SRC_POSIX_ZPOSIX_CALLS_H */
