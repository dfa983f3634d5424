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
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "posix/zshm-lock.h"
#include "zspinlock-private.h"

namespace {

struct ZShmLockRecord {
  pthread_mutex_t mutex;
  uint32_t owner_pid; /* the holder's process, 0 when free; the holder's to write */
  uint32_t nested;    /* the layer's count of nested requests; 0 here */
};

/* How long a taker sleeps before it looks at the mutex again. A holder
 * that ends between its release's store of the free word and its wake-up
 * call, while another process takes the word without marking it
 * contended, leaves the sleepers unwoken, and the system wakes none for it
 * then: each sleep is bounded so that such a sleeper looks again. */
constexpr long kRecheckNanoseconds = 100000000L;

/* A taker that finds the lock held tries again this often, a pause apart,
 * before it sleeps: the holder is usually a process copying into a ring
 * buffer, done within those few microseconds, and a sleep costs a wake-up
 * call on every give back (the OS/2 back end's named mutex measured the
 * same number). */
constexpr int kSpins = 1000;

int zz_shm_lock_take(ZShmLockRecord *record) {
  int err = pthread_mutex_trylock(&record->mutex);
  for (int i = 0; err == EBUSY && i < kSpins; i++) {
    z_spinlock_pause_internal();
    err = pthread_mutex_trylock(&record->mutex);
  }
  while (err == EBUSY || err == ETIMEDOUT) {
    struct timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_nsec += kRecheckNanoseconds;
    if (at.tv_nsec >= 1000000000L) {
      at.tv_sec++;
      at.tv_nsec -= 1000000000L;
    }
    err = pthread_mutex_timedlock(&record->mutex, &at);
  }
  return err;
}

/* This process's identifier, asked of the system once and again in a
 * child of fork, since every take and give back compares it. */
std::atomic<uint32_t> zz_shm_pid_cache{0};
pthread_once_t zz_shm_pid_once = PTHREAD_ONCE_INIT;

void zz_shm_pid_forget() { zz_shm_pid_cache.store(0, std::memory_order_relaxed); }

void zz_shm_pid_register() { pthread_atfork(NULL, NULL, zz_shm_pid_forget); }

uint32_t zz_shm_pid() {
  uint32_t pid = zz_shm_pid_cache.load(std::memory_order_relaxed);
  if (__builtin_expect(pid == 0, 0)) {
    pthread_once(&zz_shm_pid_once, zz_shm_pid_register);
    pid = static_cast<uint32_t>(getpid());
    zz_shm_pid_cache.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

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

namespace {

/* The locks that the calling thread holds, by record, so that a thread
 * that does not hold one never reaches pthread_mutex_unlock (nor a holder
 * pthread_mutex_lock again): the error-checking mutex would refuse both,
 * but a race detector watching the program takes the call itself for the
 * fault. A thread that holds more locks at once than there are places here
 * leaves the question to the mutex. */
constexpr int kHeldPlaces = 16;
thread_local const void *zz_shm_held[kHeldPlaces];
thread_local bool zz_shm_held_overflow;
/* The process the places were filled in: a child of fork holds nothing of
 * what its parent's thread held, and starts afresh. */
thread_local uint32_t zz_shm_held_pid;

void zz_shm_held_for(uint32_t self) {
  if (__builtin_expect(zz_shm_held_pid != self, 0)) {
    for (int i = 0; i < kHeldPlaces; i++)
      zz_shm_held[i] = NULL;
    zz_shm_held_overflow = false;
    zz_shm_held_pid = self;
  }
}

int zz_shm_held_place(const void *addr) {
  for (int i = 0; i < kHeldPlaces; i++)
    if (zz_shm_held[i] == addr)
      return i;
  return -1;
}

void zz_shm_held_add(const void *addr) {
  int free_place = zz_shm_held_place(NULL);
  if (free_place < 0)
    zz_shm_held_overflow = true;
  else
    zz_shm_held[free_place] = addr;
}

}  // namespace

int z_shm_lock_take_internal(void *addr) noexcept {
  auto *record = static_cast<ZShmLockRecord *>(addr);
  const uint32_t self = zz_shm_pid();
  zz_shm_held_for(self);
  if (__builtin_expect(zz_shm_held_place(addr) >= 0, 0))
    return EDEADLK;
  int err = zz_shm_lock_take(record);
  if (err == EOWNERDEAD)
    pthread_mutex_consistent(&record->mutex);
  if (err == 0 || err == EOWNERDEAD) {
    __atomic_store_n(&record->owner_pid, self, __ATOMIC_RELAXED);
    record->nested = 0;
    zz_shm_held_add(addr);
  }
  return err;
}

int z_shm_lock_give_internal(void *addr) noexcept {
  auto *record = static_cast<ZShmLockRecord *>(addr);
  const uint32_t self = zz_shm_pid();
  zz_shm_held_for(self);
  int place = zz_shm_held_place(addr);
  if (place < 0 && !zz_shm_held_overflow)
    return EPERM;
  /* The holder's process is forgotten before the mutex is let go, since
   * the next holder writes its own at once. A thread of another process
   * cannot hold it and changes nothing; another thread of the holder's
   * process puts the number back when the mutex refuses it (unless the
   * holder let go meanwhile and another process took over). */
  uint32_t expected = self;
  bool cleared = __atomic_compare_exchange_n(&record->owner_pid, &expected, 0u, false, __ATOMIC_RELAXED,
                                             __ATOMIC_RELAXED);
  int err = pthread_mutex_unlock(&record->mutex);
  if (err != 0 && cleared) {
    expected = 0;
    __atomic_compare_exchange_n(&record->owner_pid, &expected, self, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  }
  if (err == 0 && place >= 0)
    zz_shm_held[place] = NULL;
  return err;
}

bool z_shm_lock_held_here_internal(void *addr) noexcept {
  auto *record = static_cast<ZShmLockRecord *>(addr);
  return __atomic_load_n(&record->owner_pid, __ATOMIC_RELAXED) == zz_shm_pid();
}
