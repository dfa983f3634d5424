/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-sys.h: system values (DosQuerySysInfo) and sleeping
 * (DosSleep).
 */
#ifndef ZCORE_SRC_OS2_OS2_SYS_H
#define ZCORE_SRC_OS2_OS2_SYS_H

#include "os2-base.h"

/* The system value indexes the layer knows. */
#define QSV_NUMPROCESSORS 26u

/* Stores the values first..last, one ULONG each, in buf (cb bytes).
 * ERROR_INVALID_PARAMETER for an index the layer does not know, first above
 * last or a NULL buf; ERROR_BUFFER_OVERFLOW when cb is too small. The
 * processor count is that of the processors on line. */
APIRET DosQuerySysInfo(ULONG first, ULONG last, PVOID buf, ULONG cb) noexcept;

/* Sleeps msec milliseconds; 0 gives up the rest of the time slice. A sleep
 * that a signal interrupts goes on for the time that was left, so the call
 * returns 0 only after the whole time has passed. */
APIRET DosSleep(ULONG msec) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_SYS_H */
