/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-timer.h: the high-resolution timer.
 */
#ifndef ZCORE_SRC_OS2_OS2_TIMER_H
#define ZCORE_SRC_OS2_OS2_TIMER_H

#include "os2-base.h"

/* A 64-bit count as the interface hands it over: low word first. */
struct QWORD {
  ULONG ulLo;
  ULONG ulHi;
};
typedef QWORD *PQWORD;

/* The timer counts nanoseconds of the system's monotonic clock. */
#define OS2_TIMER_FREQUENCY 1000000000u

/* Stores the timer's frequency in ticks per second (never 0).
 * ERROR_INVALID_PARAMETER for a NULL pointer. */
APIRET DosTmrQueryFreq(PULONG pulTmrFreq) noexcept;

/* Stores the timer's present count, which never goes backwards.
 * ERROR_INVALID_PARAMETER for a NULL pointer; the system's reason when the
 * clock cannot be read. */
APIRET DosTmrQueryTime(PQWORD pqwTmrTime) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_TIMER_H */
