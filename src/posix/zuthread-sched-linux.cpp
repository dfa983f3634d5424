// SPDX-License-Identifier: MIT
/*
 * src/posix/zuthread-sched-linux.cpp: thread priorities on Linux, where a
 * thread has a nice value of its own (setpriority on its kernel id) and an
 * unprivileged process may move a thread to SCHED_IDLE and raise its nice
 * value, but not lower it again nor use the real-time policies.
 *
 *   INHERIT       the calling thread's policy and nice value
 *   IDLE          SCHED_IDLE
 *   LOWEST, LOW   SCHED_OTHER, nice +15 and +5 (from the initialising
 *                 thread's nice value, clamped to 19)
 *   NORMAL        SCHED_OTHER, that nice value
 *   HIGH, HIGHEST SCHED_OTHER, nice -5 and -15 (clamped to -20)
 *   TIMECRITICAL  SCHED_RR at priority 1
 *
 * A step the process is not allowed (EPERM or EACCES) leaves that part as
 * it was and makes the request recorded only.
 *
 * Relies on gettid, sched_getscheduler, sched_getparam, getpriority,
 * pthread_getschedparam, and pthread_setschedparam and setpriority (through
 * z_posix_calls).
 */
#include "posix/zuthread-sched.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "posix/zposix-calls.h"

namespace {

int zz_uthread_base_nice = 0; /* set at initialisation, while no other thread uses the library */

int zz_uthread_nice_of_self() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  return (nice == -1 && errno != 0) ? zz_uthread_base_nice : nice;
}

}  // namespace

zintptr z_uthread_sched_self_internal(void) noexcept { return static_cast<zintptr>(gettid()); }

void z_uthread_sched_init_internal(void) noexcept { zz_uthread_base_nice = zz_uthread_nice_of_self(); }

ZUThreadSchedResult z_uthread_sched_apply_internal(pthread_t thread, zintptr id, ZUThreadPriority prio) noexcept {
  static constexpr int kNiceSteps[] = {0, 0, 15, 5, 0, -5, -15, 0};
  int policy = SCHED_OTHER;
  struct sched_param param = {};
  int nice = zz_uthread_base_nice + kNiceSteps[prio];
  if (prio == Z_UTHREAD_PRIORITY_INHERIT) {
    policy = sched_getscheduler(0);
    if (policy < 0 || sched_getparam(0, &param) != 0)
      return Z_UTHREAD_SCHED_FAILED;
    nice = zz_uthread_nice_of_self();
  } else if (prio == Z_UTHREAD_PRIORITY_IDLE) {
    policy = SCHED_IDLE;
  } else if (prio == Z_UTHREAD_PRIORITY_TIMECRITICAL) {
    policy = SCHED_RR;
    param.sched_priority = 1;
  }
  nice = nice < -20 ? -20 : nice > 19 ? 19 : nice;

  bool recorded = false;
  int now_policy;
  struct sched_param now_param;
  int err = pthread_getschedparam(thread, &now_policy, &now_param);
  if (err != 0)
    return Z_UTHREAD_SCHED_FAILED;
  /* SCHED_RESET_ON_FORK may be or-ed into a policy. */
  if ((now_policy & ~SCHED_RESET_ON_FORK) != policy || now_param.sched_priority != param.sched_priority) {
    err = z_posix_calls.pthread_setschedparam(thread, policy, &param);
    if (err == EPERM)
      recorded = true;
    else if (err != 0)
      return Z_UTHREAD_SCHED_FAILED;
  }
  if (z_posix_calls.setpriority(PRIO_PROCESS, static_cast<unsigned>(id), nice) != 0) {
    if (errno != EPERM && errno != EACCES)
      return Z_UTHREAD_SCHED_FAILED;
    recorded = true;
  }
  return recorded ? Z_UTHREAD_SCHED_RECORDED : Z_UTHREAD_SCHED_APPLIED;
}
