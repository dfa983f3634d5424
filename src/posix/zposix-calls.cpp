// SPDX-License-Identifier: MIT
/*
 * src/posix/zposix-calls.cpp: the table of system calls that tests may
 * replace, filled with the system's own functions.
 */
#include "posix/zposix-calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

/* open takes its mode through "...": a function of fixed arguments stands
 * in for it. */
static int zz_posix_open(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }

ZPosixCalls z_posix_calls = {
    zz_posix_open, ::fdopendir, ::readdir, ::closedir,      ::fstatat, ::mkdir,   ::rmdir,
    ::mmap,        ::munmap,    ::clock_gettime, ::dlopen, ::dlsym,   ::dlclose,
};
