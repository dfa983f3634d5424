// SPDX-License-Identifier: MIT
/*
 * src/posix/zshm-unix.cpp: the segment's lock as a process-shared, robust,
 * error-checking pthread mutex in the lock's file. It relies on the system
 * for EOWNERDEAD (with the lock) when the holder, a thread or a whole
 * process, ended while holding it, for EPERM when a thread that does not
 * hold it gives it back, and for EDEADLK when the holder takes it again.
 *
 * The record is the one the emulation layer keeps for a named mutex
 * semaphore (the mutex, then the holder's process and a count of nested
 * requests, written by the holder alone), so that processes of both back
 * ends share one lock. Its size is the C library's pthread_mutex_t and
 * differs between the ABIs of one machine: a record of another size, made
 * by a process of another ABI, is refused, since the two could not agree
 * on what the mutex's bytes mean.
 */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

#include "posix/zshm-lock.h"

namespace {

struct ZShmLockRecord {
  pthread_mutex_t mutex;
  uint32_t owner_pid; /* the holder's process, 0 when free; the holder's to write */
  uint32_t nested;    /* the layer's count of nested requests; 0 here */
};

}  // namespace

size_t z_shm_lock_record_size_internal() noexcept { return sizeof(ZShmLockRecord); }

void z_shm_lock_init_internal(void *addr, void *arg) noexcept {
  auto *record = static_cast<ZShmLockRecord *>(addr);
  pthread_mutexattr_t attr;
  int err = pthread_mutexattr_init(&attr);
  if (err == 0) {
    err = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (err == 0)
      err = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (err == 0)
      err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    if (err == 0)
      err = pthread_mutex_init(&record->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  *static_cast<int *>(arg) = err;
}

const char *z_shm_lock_refusal_internal(const void *, size_t size) noexcept {
  if (size == sizeof(ZShmLockRecord))
    return NULL;
  return "The shared memory lock was made by a process of another ABI or build (its record has another size): "
         "a lock held in a pthread mutex is shared only by processes of one ABI";
}

int z_shm_lock_take_internal(void *addr) noexcept {
  auto *record = static_cast<ZShmLockRecord *>(addr);
  int err = pthread_mutex_lock(&record->mutex);
  if (err == EOWNERDEAD)
    pthread_mutex_consistent(&record->mutex);
  if (err == 0 || err == EOWNERDEAD) {
    __atomic_store_n(&record->owner_pid, static_cast<uint32_t>(getpid()), __ATOMIC_RELAXED);
    record->nested = 0;
  }
  return err;
}

int z_shm_lock_give_internal(void *addr) noexcept {
  auto *record = static_cast<ZShmLockRecord *>(addr);
  /* The holder's process is forgotten before the mutex is let go, since
   * the next holder writes its own at once. A thread of another process
   * cannot hold it and changes nothing; another thread of the holder's
   * process puts the number back when the mutex refuses it (unless the
   * holder let go meanwhile and another process took over). */
  uint32_t self = static_cast<uint32_t>(getpid());
  uint32_t expected = self;
  bool cleared = __atomic_compare_exchange_n(&record->owner_pid, &expected, 0u, false, __ATOMIC_RELAXED,
                                             __ATOMIC_RELAXED);
  int err = pthread_mutex_unlock(&record->mutex);
  if (err != 0 && cleared) {
    expected = 0;
    __atomic_compare_exchange_n(&record->owner_pid, &expected, self, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  }
  return err;
}

bool z_shm_lock_held_here_internal(void *addr) noexcept {
  auto *record = static_cast<ZShmLockRecord *>(addr);
  return __atomic_load_n(&record->owner_pid, __ATOMIC_RELAXED) == static_cast<uint32_t>(getpid());
}
