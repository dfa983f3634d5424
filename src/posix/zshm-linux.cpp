// SPDX-License-Identifier: MIT
/*
 * src/posix/zshm-linux.cpp: the segment's lock on Linux, a lock word of its
 * own in the lock's file, taken and given back with one atomic operation
 * each when nobody else wants it. It relies on the futex calls
 * (FUTEX_WAIT with a time limit, FUTEX_WAKE) for sleeping and waking, on a
 * thread identifier (gettid) naming one live thread of the system, and on
 * tkill(tid, 0) and /proc/<tid>/stat telling whether that thread still
 * runs.
 *
 * The record (one per segment, the same bytes on every ABI of a machine):
 *   line 0  word    0 when free, else the holder's thread identifier, with
 *                   FUTEX_WAITERS (bit 31) when a thread may sleep on it;
 *           holder  the holder's thread identifier from just after the
 *                   take until just before the give back, else 0;
 *   line 1  magic   tells this record from the fallback's and another
 *                   build's, checked when a process opens the lock.
 * The word has a cache line of its own, with nothing beside it but the
 * holder field that the same take and give back write: an uncontended
 * operation touches one line, with one compare-and-exchange to take (0 ->
 * self) and one to give back (self -> 0), and no system call and no
 * allocation (the identifier is fetched once per thread, and again in a
 * child of fork). The positions and the data of a ring are in the
 * segment's own file, another mapping, so they never share the lock's line.
 *
 * Contention: a taker watches the word for kSpins rounds (a load and a
 * pause each, about a microsecond in all) and takes it when it reads 0;
 * then it sets FUTEX_WAITERS and sleeps on the word. Whoever takes the word
 * after having slept keeps the bit, so a give back that finds it stores 0
 * and wakes one sleeper, which takes the word or sleeps again. A give back
 * never hands the lock to a particular thread: a running taker may come
 * first, so that the lock does not wait for a sleeper to be scheduled
 * (handing over to sleepers, as the priority-inheriting futex calls do,
 * made one writer and one reader 20 times slower than this as soon as a
 * third process shared the two cores).
 *
 * Owner death. A holder that ends (a thread, or its whole process, killed
 * or not) leaves its identifier in the word. A sleeper sleeps at most
 * kProbeNanoseconds at a time; when it wakes and the word still holds the
 * value it slept on, it asks whether that thread still exists (a thread
 * that is only a zombie, such as a killed process's main thread before its
 * parent reaps it, has ended). If not, it replaces the word, by
 * compare-and-exchange from that very value, with its own identifier: of
 * several sleepers that find the holder ended, one takes over and the
 * others sleep on. So a lock whose holder ended is handed on within about
 * kProbeNanoseconds of the first sleeper's wait.
 * The holder field says whether that holder may have left the protected
 * memory half changed: it is set as the first step after a take and
 * cleared as the last one before a give back, so it is non-zero exactly
 * while the caller of z_shm_lock may be between its lock and its unlock.
 * The new holder reads it: non-zero means that its predecessor ended
 * inside the lock, and z_shm_lock warns and succeeds (EOWNERDEAD here). A
 * holder that ended after its take but before setting the field, or after
 * clearing it but before its give back, had not begun or had finished its
 * changes: the lock is handed on without a warning, and the memory is as a
 * completed operation left it.
 *
 * Limits: a thread identifier is unique among the live threads of one PID
 * namespace, so all users of a segment must share one (as for the
 * fallback's pthread mutex, whose owner is a thread identifier too), with
 * /proc mounted for that namespace to tell a zombie from a live thread
 * (without it, a killed holder's lock is handed on once its parent has
 * reaped it). An identifier reused by a new thread before a sleeper looks
 * (which takes the system's whole identifier space going round) would make
 * the sleepers wait for that thread. Nothing here needs the kernel's
 * robust lists, so the lock works where they are missing (qemu-user).
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "zshm-private.h"

namespace {

struct ZShmLockRecord {
  alignas(64) uint32_t word;
  uint32_t holder;
  uint8_t line0_rest[56];
  uint32_t magic;
  uint8_t line1_rest[60];
};
/* The same bytes for a 32-bit and a 64-bit process: fixed-width fields at
 * fixed offsets, nothing whose size the ABI decides. */
static_assert(sizeof(ZShmLockRecord) == 128, "the record is two cache lines on every ABI");
static_assert(offsetof(ZShmLockRecord, word) == 0, "the lock word starts the record");
static_assert(offsetof(ZShmLockRecord, holder) == 4, "the holder field follows the word on its line");
static_assert(offsetof(ZShmLockRecord, magic) == 64, "the magic starts the second line");

/* "zLk1" in the machine's order: a record of this kind, first version. */
constexpr uint32_t kMagic = 0x316b4c7au;

/* Rounds of the watch before sleeping, a load and a pause each. Measured
 * with one 64-byte message per call on a 64 KiB ring (bench/zshm_bench.cpp,
 * shm/one64) with 1, 2 and 4 writers, on 15 cores and on 2: 0 rounds took
 * up to 2.5 times as long on 2 cores, 20 rounds were erratic there (up to
 * 6 times with two writers), 2000 rounds no better than 200 on either and
 * worse with four writers on 15 cores. */
constexpr int kSpins = 200;

__attribute__((tls_model("initial-exec"))) thread_local uint32_t zz_shm_self = 0;
pthread_once_t zz_shm_fork_once = PTHREAD_ONCE_INIT;

/* A child of fork runs on a thread of another identifier. */
void zz_shm_forget_self() { zz_shm_self = 0; }
void zz_shm_register_fork() { pthread_atfork(nullptr, nullptr, zz_shm_forget_self); }

__attribute__((noinline)) uint32_t zz_shm_fetch_self() {
  pthread_once(&zz_shm_fork_once, zz_shm_register_fork);
  zz_shm_self = static_cast<uint32_t>(syscall(SYS_gettid));
  return zz_shm_self;
}

inline uint32_t zz_shm_self_id() {
  uint32_t self = zz_shm_self;
  return __builtin_expect(self != 0, 1) ? self : zz_shm_fetch_self();
}

inline void zz_shm_cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

/* The futex word's "a thread may sleep" bit, as the kernel numbers it. */
constexpr uint32_t kWaiters = FUTEX_WAITERS;
/* How long a sleeper sleeps before it looks whether the holder still
 * exists: the longest that the lock of an ended holder stays unhanded. */
constexpr long kProbeNanoseconds = 20 * 1000 * 1000;

/* Sleeps while *word holds val, for at most kProbeNanoseconds. The word is
 * in a shared mapping, so the wait is not private to the process. */
void zz_shm_sleep(uint32_t *word, uint32_t val) {
  struct timespec limit = {0, kProbeNanoseconds};
  syscall(SYS_futex, word, FUTEX_WAIT, val, &limit, nullptr, 0);
}

void zz_shm_wake_one(uint32_t *word) { syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

/* Whether the thread tid has ended: no thread of that identifier, or one
 * that is only a zombie waiting for its parent (a killed process's main
 * thread). Asked only by a sleeper that has waited kProbeNanoseconds. */
bool zz_shm_thread_ended(uint32_t tid) {
  if (syscall(SYS_tkill, static_cast<pid_t>(tid), 0) != 0)
    return errno == ESRCH;
  char path[40];
  snprintf(path, sizeof path, "/proc/%u/stat", tid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT && access("/proc/self/stat", F_OK) == 0;
  char text[256];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0)
    return false;
  text[n] = '\0';
  /* "tid (name) S ...": the state follows the last ')'. */
  const char *end = strrchr(text, ')');
  return end != nullptr && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

/* The step after every take: the holder field. */
inline int zz_shm_lock_entered(ZShmLockRecord *r, uint32_t self) {
  uint32_t before = __atomic_load_n(&r->holder, __ATOMIC_RELAXED);
  __atomic_store_n(&r->holder, self, __ATOMIC_RELAXED);
  return before != 0 ? EOWNERDEAD : 0;
}

inline bool zz_shm_cas(uint32_t *word, uint32_t expected, uint32_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

__attribute__((noinline)) int zz_shm_lock_take_slow(ZShmLockRecord *r, uint32_t self) {
  for (int i = 0; i < kSpins; i++) {
    zz_shm_cpu_relax();
    uint32_t v = __atomic_load_n(&r->word, __ATOMIC_RELAXED);
    if (v == 0 && zz_shm_cas(&r->word, 0, self))
      return zz_shm_lock_entered(r, self);
  }
  /* From here on this thread may have slept, and others with it: whoever
   * takes the word now keeps the waiters bit, so that its give back wakes
   * the next sleeper. */
  for (;;) {
    uint32_t v = __atomic_load_n(&r->word, __ATOMIC_RELAXED);
    if ((v & FUTEX_TID_MASK) == 0) {
      if (zz_shm_cas(&r->word, v, self | kWaiters))
        return zz_shm_lock_entered(r, self);
      continue;
    }
    if ((v & kWaiters) == 0 && !zz_shm_cas(&r->word, v, v | kWaiters))
      continue;
    v |= kWaiters;
    zz_shm_sleep(&r->word, v);
    /* Still the same holder: has it ended? Then its word is replaced by
     * this thread's, from the very value read, so that of several
     * sleepers that found it ended one takes over. */
    if (__atomic_load_n(&r->word, __ATOMIC_RELAXED) == v && zz_shm_thread_ended(v & FUTEX_TID_MASK) &&
        zz_shm_cas(&r->word, v, self | kWaiters))
      return zz_shm_lock_entered(r, self);
  }
}

}  // namespace

size_t z_shm_lock_record_size_internal() noexcept { return sizeof(ZShmLockRecord); }

void z_shm_lock_init_internal(void *addr, void *arg) noexcept {
  static_cast<ZShmLockRecord *>(addr)->magic = kMagic;
  *static_cast<int *>(arg) = 0;
}

const char *z_shm_lock_refusal_internal(const void *addr, size_t size) noexcept {
  if (size == sizeof(ZShmLockRecord) && static_cast<const ZShmLockRecord *>(addr)->magic == kMagic)
    return NULL;
  return "The shared memory lock was made by a build of the library with another kind of lock (its record is "
         "not a lock word's): processes that share a segment must use the same kind";
}

int z_shm_lock_take_internal(void *addr) noexcept {
  auto *r = static_cast<ZShmLockRecord *>(addr);
  uint32_t self = zz_shm_self_id();
  uint32_t expected = 0;
  if (__builtin_expect(__atomic_compare_exchange_n(&r->word, &expected, self, false, __ATOMIC_ACQUIRE,
                                                   __ATOMIC_RELAXED),
                       1))
    return zz_shm_lock_entered(r, self);
  if ((expected & FUTEX_TID_MASK) == self)
    return EDEADLK;
  return zz_shm_lock_take_slow(r, self);
}

int z_shm_lock_give_internal(void *addr) noexcept {
  auto *r = static_cast<ZShmLockRecord *>(addr);
  uint32_t self = zz_shm_self_id();
  uint32_t v = __atomic_load_n(&r->word, __ATOMIC_RELAXED);
  if ((v & FUTEX_TID_MASK) != self)
    return EPERM;
  /* Cleared first: once the word is given back, the next holder reads it. */
  __atomic_store_n(&r->holder, 0u, __ATOMIC_RELAXED);
  uint32_t expected = self;
  if (__builtin_expect(__atomic_compare_exchange_n(&r->word, &expected, 0u, false, __ATOMIC_RELEASE,
                                                   __ATOMIC_RELAXED),
                       1))
    return 0;
  /* A thread may sleep: the word is let go, and one sleeper woken to
   * take it (or to find that another came first and sleep again). */
  __atomic_store_n(&r->word, 0u, __ATOMIC_RELEASE);
  zz_shm_wake_one(&r->word);
  return 0;
}

bool z_shm_lock_held_here_internal(void *addr) noexcept {
  auto *r = static_cast<ZShmLockRecord *>(addr);
  uint32_t owner = __atomic_load_n(&r->word, __ATOMIC_RELAXED) & FUTEX_TID_MASK;
  if (owner == 0)
    return false;
  /* A thread of this process: /proc/self/task lists them, but the
   * caller's own thread is the one that matters in practice, and a look
   * at the others' identifiers costs no system call when it is here. */
  if (owner == zz_shm_self_id())
    return true;
  return syscall(SYS_tgkill, getpid(), owner, 0) == 0;
}
