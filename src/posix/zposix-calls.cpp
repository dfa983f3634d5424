// SPDX-License-Identifier: MIT
/*
 * src/posix/zposix-calls.cpp: the table of system calls that tests may
 * replace, filled with the system's own functions.
 */
#include "posix/zposix-calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

/* open takes its mode through "...": a function of fixed arguments stands
 * in for it. */
static int zz_posix_open(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }

/* setpriority's first two parameters differ in type between systems. */
static int zz_posix_setpriority(int which, unsigned who, int prio) {
  return setpriority(static_cast<decltype(PRIO_PROCESS)>(which), static_cast<id_t>(who), prio);
}

ZPosixCalls z_posix_calls = {
    zz_posix_open, ::fdopendir, ::readdir, ::closedir,      ::fstatat, ::mkdir,   ::rmdir,
    ::mmap,        ::munmap,    ::clock_gettime, ::dlopen, ::dlsym,   ::dlclose,
    ::pthread_mutex_init, ::pthread_cond_init, ::pthread_cond_wait, ::pthread_create, ::pthread_join,
    ::pthread_setschedparam, zz_posix_setpriority, ::sysconf, ::nanosleep,
};
