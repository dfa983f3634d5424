// SPDX-License-Identifier: MIT
/*
 * src/zprocess.cpp: process queries on the runtime's getpid and kill.
 */
#include <zcore/zprocess.h>

#include <signal.h>
#include <stdint.h>
#include <unistd.h>

extern "C" {

Z_API zuint32 z_process_get_current_pid(void) noexcept { return static_cast<zuint32>(getpid()); }

Z_API zboolean z_process_is_running(zuint32 pid) noexcept {
  /* Process identifiers are positive signed numbers. A value above the
   * largest one would turn negative on the way to kill, which takes it as
   * a process group (-1: every process the caller may signal) and would
   * answer for processes that do not have this identifier. */
  if (pid > static_cast<zuint32>(INT32_MAX))
    return FALSE;
  /* The null signal checks that the process exists and may be signalled,
   * and sends nothing. */
  return kill(static_cast<pid_t>(pid), 0) == 0 ? TRUE : FALSE;
}

} /* extern "C" */
