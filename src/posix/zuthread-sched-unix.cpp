// SPDX-License-Identifier: MIT
/*
 * src/posix/zuthread-sched-unix.cpp: thread priorities on the portable POSIX
 * scheduling calls alone. The regular levels are spread over the static
 * priorities of SCHED_OTHER (Linux offers one, others a range) and
 * TIMECRITICAL is the lowest priority of SCHED_RR. A level the policy does
 * not offer, or a change the process is not allowed (EPERM), is recorded
 * only.
 *
 * Relies on pthread_getschedparam, pthread_setschedparam (through
 * z_posix_calls) and sched_get_priority_min and _max.
 */
#include "posix/zuthread-sched.h"

#include <errno.h>
#include <sched.h>

#include "posix/zposix-calls.h"

zintptr z_uthread_sched_self_internal(void) noexcept { return 1; }

void z_uthread_sched_init_internal(void) noexcept {}

ZUThreadSchedResult z_uthread_sched_apply_internal(pthread_t thread, zintptr id, ZUThreadPriority prio) noexcept {
  (void)id;
  int policy = SCHED_OTHER;
  struct sched_param param = {};
  bool offered = true;
  if (prio == Z_UTHREAD_PRIORITY_INHERIT) {
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
      return Z_UTHREAD_SCHED_FAILED;
  } else if (prio == Z_UTHREAD_PRIORITY_TIMECRITICAL) {
    policy = SCHED_RR;
    param.sched_priority = sched_get_priority_min(SCHED_RR);
  } else {
    int lo = sched_get_priority_min(SCHED_OTHER), hi = sched_get_priority_max(SCHED_OTHER);
    if (lo < 0 || hi < lo)
      return Z_UTHREAD_SCHED_FAILED;
    /* IDLE and LOWEST share the bottom; NORMAL is the middle. */
    static constexpr int kQuarters[] = {0, 0, 0, 1, 2, 3, 4};
    param.sched_priority = lo + (hi - lo) * kQuarters[prio] / 4;
    offered = lo != hi || prio == Z_UTHREAD_PRIORITY_NORMAL;
  }
  int err = z_posix_calls.pthread_setschedparam(thread, policy, &param);
  if (err == EPERM)
    return Z_UTHREAD_SCHED_RECORDED;
  if (err != 0)
    return Z_UTHREAD_SCHED_FAILED;
  return offered ? Z_UTHREAD_SCHED_APPLIED : Z_UTHREAD_SCHED_RECORDED;
}
