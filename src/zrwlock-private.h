/* SPDX-License-Identifier: MIT */
/*
 * src/zrwlock-private.h: the read-write lock's record, its count words and
 * its lifecycle hooks, for z_core_init, z_core_shutdown and the tests.
 */
#ifndef ZCORE_SRC_ZRWLOCK_PRIVATE_H
#define ZCORE_SRC_ZRWLOCK_PRIVATE_H

#include <zcore/zcondvariable.h>
#include <zcore/zmutex.h>
#include <zcore/zrwlock.h>

/* Both count words have one layout: readers in bits 0-14, writers in bits
 * 15-29, bits 30 and 31 always 0. In active_threads the writer field is 1
 * while a writer holds the lock; in waiting_threads both fields count the
 * threads asleep in that role. Both words are read and changed by atomic
 * operations only (see zrwlock-general.cpp for who changes which field). */
constexpr zuint32 Z_RWLOCK_READER_MASK = 0x00007FFFu;
constexpr zuint32 Z_RWLOCK_WRITER_MASK = 0x3FFF8000u;
constexpr int Z_RWLOCK_WRITER_SHIFT = 15;
constexpr zuint32 Z_RWLOCK_MAX_COUNT = 0x7FFFu;

struct ZRWLock_ {
  ZMutex *mutex;           /* guards the sleeping and waking */
  ZCondVariable *read_cv;  /* waiting readers sleep here */
  ZCondVariable *write_cv; /* waiting writers sleep here */
  zuint32 active_threads;
  zuint32 waiting_threads;
};

/* Both hooks keep no state. */
void z_rwlock_init(void) noexcept;
void z_rwlock_shutdown(void) noexcept;

#endif /* ZCORE_SRC_ZRWLOCK_PRIVATE_H */
