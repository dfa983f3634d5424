/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zprocess.h: the calling process's identifier and whether a
 * process exists.
 *
 * No call here takes a ZError or prints.
 */
#ifndef ZCORE_ZPROCESS_H
#define ZCORE_ZPROCESS_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** The calling process's identifier. Cannot fail.
 * @return the identifier */
Z_API zuint32 z_process_get_current_pid(void) Z_NOEXCEPT;

/** TRUE when a process with that identifier exists and may be signalled by
 * the caller (the null signal is sent: nothing reaches the process). 0
 * stands for the caller's process group and gives TRUE; values above the
 * largest process identifier give FALSE. The answer may be out of date by
 * the time it is read.
 * @param pid the process identifier
 * @retval TRUE the process exists and may be signalled
 * @retval FALSE it does not, or may not be signalled */
Z_API zboolean z_process_is_running(zuint32 pid) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZPROCESS_H */
