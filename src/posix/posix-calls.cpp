/*
 * src/posix/posix-calls.cpp: the table of src/posix/posix-calls.h, filled
 * with the system's own calls.
 */
#include "posix/posix-calls.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

/* setpriority's first two parameters differ in type between systems. */
int zz_posix_setpriority(int which, unsigned who, int prio) {
  return setpriority(static_cast<decltype(PRIO_PROCESS)>(which), static_cast<id_t>(who), prio);
}

}  // namespace

ZPosixCalls z_posix_calls = {
    pthread_mutex_init, pthread_cond_init, pthread_cond_wait, pthread_create, pthread_join,
    pthread_setschedparam, zz_posix_setpriority, sysconf, nanosleep,
};
