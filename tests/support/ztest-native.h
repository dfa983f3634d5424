/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-native.h: the native codes that the shared-memory
 * families report for a few failures, as the back end under test numbers
 * them: the emulation layer's return codes, or errno values.
 */
#ifndef ZCORE_TESTS_ZTEST_NATIVE_H
#define ZCORE_TESTS_ZTEST_NATIVE_H

#include <errno.h>
#include <zcore/ztypes.h>

#include "os2/os2.h"

struct ZTestNative {
#ifdef ZTEST_BACKEND_OS2
  static constexpr zint32 kAccessDenied = ERROR_ACCESS_DENIED; /* a file that is not the user's own */
  static constexpr zint32 kNotOwner = ERROR_NOT_OWNER;         /* unlocking a lock held elsewhere */
  static constexpr zint32 kNoMemory = ERROR_NOT_ENOUGH_MEMORY; /* a mapping refused */
  static constexpr zint32 kNoRoom = ERROR_NOT_ENOUGH_MEMORY;   /* a segment's memory not reserved */
  static constexpr zint32 kBadSize = ERROR_INVALID_PARAMETER;  /* a new segment of size 0 */
#else
  static constexpr zint32 kAccessDenied = EACCES;
  static constexpr zint32 kNotOwner = EPERM;
  static constexpr zint32 kNoMemory = ENOMEM;
  static constexpr zint32 kNoRoom = ENOSPC;
  static constexpr zint32 kBadSize = EINVAL;
#endif
};

#endif /* ZCORE_TESTS_ZTEST_NATIVE_H */
