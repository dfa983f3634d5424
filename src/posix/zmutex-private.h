/* SPDX-License-Identifier: MIT */
/*
 * src/posix/zmutex-private.h: the POSIX back end's mutex record, for the
 * condition variable, which sleeps on the pthread mutex itself and hands the
 * ownership over around the sleep.
 */
#ifndef ZCORE_SRC_POSIX_ZMUTEX_PRIVATE_H
#define ZCORE_SRC_POSIX_ZMUTEX_PRIVATE_H

#include <pthread.h>

#include <zcore/zmutex.h>

#include <atomic>

struct ZMutex_ {
  pthread_mutex_t hdl;
  /* 0 while free, else the holder's z_mutex_self(): written by the holder
   * of hdl, compared by others with their own identity only. */
  std::atomic<zuintptr> owner;
  zuint32 nested; /* locks by the holder beyond the first; the holder's alone */
};

/* A byte per thread, whose address is the thread's identity. */
extern thread_local char z_mutex_self_byte __attribute__((tls_model("initial-exec")));

inline zuintptr z_mutex_self() noexcept { return reinterpret_cast<zuintptr>(&z_mutex_self_byte); }

#endif /* ZCORE_SRC_POSIX_ZMUTEX_PRIVATE_H */
