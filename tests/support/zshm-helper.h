/* SPDX-License-Identifier: MIT */
/*
 * tests/support/zshm-helper.h: the record that the stress roles of the
 * shared-memory helper write and read, known to the tests as well.
 */
#ifndef ZCORE_TESTS_ZSHM_HELPER_H
#define ZCORE_TESTS_ZSHM_HELPER_H

#include <zcore/ztypes.h>

struct ZTestShmRecord {
  zuint32 writer;
  zuint32 seq;
  zuint32 length; /* payload bytes in use; the rest are zero */
  zuint8 payload[36];
};
static_assert(sizeof(ZTestShmRecord) == 48, "records are 48 bytes");

#endif /* ZCORE_TESTS_ZSHM_HELPER_H */
