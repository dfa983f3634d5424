// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-sem.cpp: mutex and event semaphores over atomic words and the
 * futex system call (through os2_syscalls, so that tests can make a wait
 * fail or be interrupted).
 *
 * Mutex semaphore state word (Os2MutexCore::state):
 *   0  free;
 *   1  owned, nobody sleeps on the word;
 *   2  owned, a thread may sleep on the word (the release must wake one).
 * The owner takes a free semaphore with one compare-and-exchange 0 -> 1 and
 * gives it back with one exchange -> 0; only a release that finds 2 makes a
 * system call. The owner's identifier and its count of nested requests sit
 * beside the word and are written by the owner alone.
 *
 * A request that finds the semaphore owned does not spin before it sleeps:
 * with a few threads on one semaphore, spinning hands it from core to core
 * on every release, where a thread that sleeps lets the running owner take
 * it again while its cache is warm (measured: several times the throughput
 * of a 100-round spin with four and eight threads).
 *
 * Event semaphore word (Os2EventSem::word):
 *   bits 0-15   posts since the last reset (0: reset, otherwise posted);
 *   bits 16-31  a post generation, stepped by every post.
 * A waiter sleeps while the word holds the value it saw; any post changes
 * the generation, so a thread that was asleep during a post returns even
 * when the semaphore was reset again before it ran.
 *
 * Named mutex semaphores are robust process-shared mutexes in a named
 * object (see the named section below); the handle table entry then points
 * at it.
 */
#include "os2-sem.h"

#include "os2-named.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

/* A private mutex semaphore's words. */
struct Os2MutexCore {
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> owner; /* the owner's os2_sem_self_id(), 0 if free */
  std::atomic<uint32_t> nested; /* requests of the owner beyond the first */
};

struct Os2NamedCore;

struct Os2MutexSem {
  Os2MutexCore *core; /* &local, or the shared mapping of a named one */
  Os2MutexCore local;
  int futex_private;  /* FUTEX_PRIVATE_FLAG */
  Os2Named *named;    /* a named semaphore's object, NULL for a private one */
  Os2NamedCore *shared; /* its core, in the object's mapping */
};

struct Os2EventSem {
  std::atomic<uint32_t> word;
  std::atomic<uint32_t> sleepers; /* threads inside DosWaitEventSem */
};

constexpr uint32_t kPostMask = 0xffffu;
constexpr uint32_t kGenerationStep = 0x10000u;
constexpr uint32_t kMaxNested = 0xffffu;

/* A child made by fork gets a new identifier, so the cache is dropped in
 * the child. */
pthread_once_t os2_sem_fork_once = PTHREAD_ONCE_INIT;

/* The process identifier, kept because the C library asks the system for
 * it on every call; forgotten in a child after fork. */
std::atomic<uint32_t> os2_sem_pid_cache{0};

void os2_sem_forget_self() {
  os2_sem_self = 0;
  os2_sem_pid_cache.store(0, std::memory_order_relaxed);
}
void os2_sem_register_fork() { pthread_atfork(nullptr, nullptr, os2_sem_forget_self); }

inline TID os2_sem_self_fast() { return os2_sem_self_id(); }

uint32_t os2_sem_pid() {
  uint32_t pid = os2_sem_pid_cache.load(std::memory_order_relaxed);
  if (pid == 0) {
    pthread_once(&os2_sem_fork_once, os2_sem_register_fork);
    pid = static_cast<uint32_t>(getpid());
    os2_sem_pid_cache.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

/* A deadline on the monotonic clock for a time-out in milliseconds. */
struct Os2Deadline {
  bool limited;
  struct timespec at;
};

Os2Deadline os2_sem_deadline(ULONG timeout) {
  Os2Deadline d{timeout != SEM_INDEFINITE_WAIT, {0, 0}};
  if (d.limited) {
    clock_gettime(CLOCK_MONOTONIC, &d.at);
    d.at.tv_sec += timeout / 1000;
    d.at.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
      d.at.tv_sec++;
      d.at.tv_nsec -= 1000000000L;
    }
  }
  return d;
}

/* The time left before the deadline in *left; false once it has passed. */
bool os2_sem_time_left(const Os2Deadline &d, struct timespec *left) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  left->tv_sec = d.at.tv_sec - now.tv_sec;
  left->tv_nsec = d.at.tv_nsec - now.tv_nsec;
  if (left->tv_nsec < 0) {
    left->tv_sec--;
    left->tv_nsec += 1000000000L;
  }
  return left->tv_sec > 0 || (left->tv_sec == 0 && left->tv_nsec > 0);
}

/* Sleeps while *word holds val, until the deadline. NO_ERROR when woken or
 * when the word had changed already (the caller looks again), ERROR_TIMEOUT,
 * ERROR_INTERRUPT for a signal, or the translated failure. */
APIRET os2_sem_sleep(std::atomic<uint32_t> *word, uint32_t val, int private_flag, const Os2Deadline &d) {
  struct timespec left;
  const struct timespec *timeout = nullptr;
  if (d.limited) {
    if (!os2_sem_time_left(d, &left))
      return ERROR_TIMEOUT;
    timeout = &left;
  }
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
  long r = os2_syscalls.futex(reinterpret_cast<uint32_t *>(word), FUTEX_WAIT | private_flag, val, timeout);
  if (r == 0)
    return NO_ERROR;
  switch (errno) {
  case EAGAIN:
    return NO_ERROR;
  case EINTR:
    return ERROR_INTERRUPT;
  case ETIMEDOUT:
    return ERROR_TIMEOUT;
  default:
    return os2_rc_from_errno(errno);
  }
}

void os2_sem_wake(std::atomic<uint32_t> *word, int private_flag, int count) {
  /* A failed wake leaves nobody asleep who could have been woken: the only
   * failures are a bad address or flag, which the layer never passes. */
  os2_syscalls.futex(reinterpret_cast<uint32_t *>(word), FUTEX_WAKE | private_flag,
                     static_cast<uint32_t>(count), nullptr);
}

inline Os2MutexSem *os2_mutex_of(HMTX h) {
  return static_cast<Os2MutexSem *>(os2_handle_lookup(h, OS2_HANDLE_MUTEX_SEM));
}

inline Os2EventSem *os2_event_of(HEV h) {
  return static_cast<Os2EventSem *>(os2_handle_lookup(h, OS2_HANDLE_EVENT_SEM));
}

/* The contended path of a request: sleep on the word until the semaphore
 * is free. */
__attribute__((noinline)) APIRET os2_mutex_request_slow(Os2MutexSem *m, TID self, ULONG timeout) {
  Os2MutexCore *c = m->core;
  const Os2Deadline deadline = os2_sem_deadline(timeout);
  for (;;) {
    /* Taking the word with 2 rather than 1 keeps a wake pending for any
     * other sleeper: the release cannot tell whether one is left. */
    if (c->state.exchange(2, std::memory_order_acquire) == 0) {
      c->owner.store(self, std::memory_order_relaxed);
      return NO_ERROR;
    }
    APIRET rc = os2_sem_sleep(&c->state, 2, m->futex_private, deadline);
    if (rc != NO_ERROR)
      return rc;
  }
}

}  // namespace

__attribute__((tls_model("initial-exec"))) thread_local TID os2_sem_self = 0;

__attribute__((noinline)) TID os2_sem_fetch_self_id() noexcept {
  pthread_once(&os2_sem_fork_once, os2_sem_register_fork);
  os2_sem_self = static_cast<TID>(syscall(SYS_gettid));
  return os2_sem_self;
}

/* ---- named mutex semaphores ---------------------------------------------
 * A named semaphore is a named object (os2-named.h) in the "sem32" space
 * holding an Os2NamedCore: a process-shared, robust, error-checking pthread
 * mutex, whose lock word the C library takes with one atomic operation
 * when it is free and which it hands over with EOWNERDEAD when its owner,
 * thread or process, ended while holding it. Beside it the owner's process
 * identifier and its count of nested requests, written by the owner alone.
 * The file lives as long as a process uses the semaphore (os2-named.h), so
 * a semaphore whose users all ended, killed or not, is made afresh by the
 * next creator.
 *
 * Ownership is read from the mutex's lock word, whose low bits hold the
 * owner's thread identifier while it is owned (the system clears them when
 * the owner dies): a thread identifier is unique among the live threads of
 * all processes, so a match means that the calling thread owns it.
 */
namespace {

struct Os2NamedCore {
  pthread_mutex_t mutex;
  uint32_t owner_pid; /* the owner's process, 0 when free; the owner's to write */
  uint32_t nested;    /* requests of the owner beyond the first */
};
static_assert(sizeof(Os2NamedCore) == sizeof(pthread_mutex_t) + 8, "two 32-bit words beside the mutex");

constexpr char kSemSpace[] = "sem32";

bool os2_sem_name_valid(PCSZ name) {
  size_t prefix = sizeof OS2_SEM_NAME_PREFIX - 1;
  return strncasecmp(name, OS2_SEM_NAME_PREFIX, prefix) == 0 && name[prefix] != '\0';
}
/* Requests that find a named semaphore owned watch it this often (a pause
 * and a load each, a few microseconds in all) before they sleep: its owner
 * is usually a process copying into a ring buffer, done within that time,
 * and a sleep costs a wake-up call on every release. Unlike the private
 * semaphores' threads, the processes run on cores of their own. Measured
 * with a writer and a reader process on a 64 KiB ring: 1000 rounds moved
 * 4096-byte messages in about 0.7 of the time of 100 rounds. */
constexpr int kNamedSpins = 1000;
/* How long an indefinite request sleeps before it looks at the lock word
 * again (see os2_sem_named_take). */
constexpr long kNamedRecheckNs = 100000000L;

struct Os2NamedInitArg {
  bool owned;
  int err;
};

void os2_sem_named_init(void *addr, void *arg) {
  auto *core = static_cast<Os2NamedCore *>(addr);
  auto *a = static_cast<Os2NamedInitArg *>(arg);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  a->err = pthread_mutex_init(&core->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (a->err == 0 && a->owned) {
    /* Fresh, so the try succeeds; a try does not order the new mutex
     * after the layer's list lock, which the caller holds here. */
    a->err = pthread_mutex_trylock(&core->mutex);
    core->owner_pid = os2_sem_pid();
  }
}

bool os2_sem_named_size_ok(size_t size) { return size == sizeof(Os2NamedCore); }

inline TID os2_sem_named_owner(Os2NamedCore *core) {
  return static_cast<TID>(__atomic_load_n(&core->mutex.__data.__lock, __ATOMIC_RELAXED)) & FUTEX_TID_MASK;
}

/* Whether a thread of this process owns the semaphore whose core is at
 * addr. One owned in another process may be owned there all along. */
bool os2_sem_named_owned_here(void *addr) {
  auto *core = static_cast<Os2NamedCore *>(addr);
  return os2_sem_named_owner(core) != 0 && __atomic_load_n(&core->owner_pid, __ATOMIC_RELAXED) == os2_sem_pid();
}

inline void os2_sem_cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

APIRET os2_sem_named_take(Os2NamedCore *core, ULONG timeout) {
  int r = pthread_mutex_trylock(&core->mutex);
  for (int i = 0; r == EBUSY && timeout != SEM_IMMEDIATE_RETURN && i < kNamedSpins; i++) {
    os2_sem_cpu_relax();
    if (os2_sem_named_owner(core) == 0)
      r = pthread_mutex_trylock(&core->mutex);
  }
  if (r == EBUSY && timeout == SEM_INDEFINITE_WAIT) {
    /* Asleep for a while at a time: a releaser that ends between its
     * store of the free word and its wake-up call, while another process
     * takes the word without marking it contended, leaves the sleepers
     * unwoken, and the system wakes none for it then. */
    do {
      struct timespec at;
      clock_gettime(CLOCK_REALTIME, &at);
      at.tv_nsec += kNamedRecheckNs;
      if (at.tv_nsec >= 1000000000L) {
        at.tv_sec++;
        at.tv_nsec -= 1000000000L;
      }
      r = pthread_mutex_timedlock(&core->mutex, &at);
    } while (r == ETIMEDOUT);
  } else if (r == EBUSY && timeout != SEM_IMMEDIATE_RETURN) {
    struct timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += timeout / 1000;
    at.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
      at.tv_sec++;
      at.tv_nsec -= 1000000000L;
    }
    r = pthread_mutex_timedlock(&core->mutex, &at);
  }
  switch (r) {
  case 0:
    core->owner_pid = os2_sem_pid();
    core->nested = 0;
    return NO_ERROR;
  case EOWNERDEAD:
    /* The caller owns it now; the owner's count went with the owner. */
    pthread_mutex_consistent(&core->mutex);
    core->owner_pid = os2_sem_pid();
    core->nested = 0;
    return ERROR_SEM_OWNER_DIED;
  case EBUSY:
  case ETIMEDOUT:
    return ERROR_TIMEOUT;
  default:
    return os2_rc_from_errno(r);
  }
}

Os2MutexSem *os2_mutex_alloc() {
  auto *m = static_cast<Os2MutexSem *>(calloc(1, sizeof(Os2MutexSem)));
  if (m != nullptr) {
    m->core = &m->local;
    m->futex_private = FUTEX_PRIVATE_FLAG;
  }
  return m;
}

void os2_mutex_destroy(Os2MutexSem *m) {
  /* Closing a named object fails only in unmapping it, and the handle is
   * gone either way. */
  if (m->named != nullptr)
    os2_named_close(m->named);
  free(m);
}

APIRET os2_mutex_publish(Os2MutexSem *m, PHMTX phmtx) {
  APIRET rc = os2_handle_new(OS2_HANDLE_MUTEX_SEM, m, phmtx);
  if (rc != NO_ERROR)
    os2_mutex_destroy(m);
  return rc;
}

/* Creates (create set) or opens the named semaphore pszName for m. */
APIRET os2_mutex_attach_named(Os2MutexSem *m, PCSZ pszName, bool create, bool owned) {
  APIRET rc;
  char *path = os2_named_path(pszName, OS2_SEM_NAME_PREFIX, kSemSpace, &rc);
  if (path == nullptr)
    return rc;
  Os2NamedInitArg arg{owned, 0};
  if (create) {
    rc = os2_named_create(path, sizeof(Os2NamedCore), PROT_READ | PROT_WRITE, os2_sem_named_init, &arg, &m->named);
    if (rc == ERROR_ALREADY_EXISTS)
      rc = ERROR_DUPLICATE_NAME;
    if (rc == NO_ERROR && arg.err != 0) {
      os2_named_close(m->named);
      m->named = nullptr;
      rc = os2_rc_from_errno(arg.err);
    }
  } else {
    rc = os2_named_open(path, PROT_READ | PROT_WRITE, os2_sem_named_size_ok, &m->named);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_ACCESS)
      rc = ERROR_SEM_NOT_FOUND;
  }
  free(path);
  if (rc == NO_ERROR)
    m->shared = static_cast<Os2NamedCore *>(m->named->addr);
  return rc;
}

/* The named paths stay out of line, so that the private semaphores' fast
 * paths keep their shape (a load and a branch more, nothing else). */
__attribute__((noinline)) APIRET os2_mutex_request_named(Os2NamedCore *core, ULONG timeout) {
  if (os2_sem_named_owner(core) == os2_sem_self_fast()) {
    if (core->nested == kMaxNested)
      return ERROR_TOO_MANY_SEM_REQUESTS;
    core->nested++;
    return NO_ERROR;
  }
  return os2_sem_named_take(core, timeout);
}

__attribute__((noinline)) APIRET os2_mutex_release_named(Os2NamedCore *core) {
  if (os2_sem_named_owner(core) != os2_sem_self_fast())
    return ERROR_NOT_OWNER;
  if (core->nested != 0) {
    core->nested--;
    return NO_ERROR;
  }
  core->owner_pid = 0;
  int r = pthread_mutex_unlock(&core->mutex);
  return r == 0 ? NO_ERROR : r == EPERM ? ERROR_NOT_OWNER : os2_rc_from_errno(r);
}

}  // namespace

/* ---- mutex semaphores --------------------------------------------------- */

APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL32 fState) noexcept {
  if (phmtx == nullptr || (flAttr & ~DC_SEM_SHARED) != 0)
    return ERROR_INVALID_PARAMETER;
  if (pszName != nullptr && !os2_sem_name_valid(pszName))
    return ERROR_INVALID_NAME;
  Os2MutexSem *m = os2_mutex_alloc();
  if (m == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  TID self = os2_sem_self_fast();
  if (pszName != nullptr) {
    APIRET rc = os2_mutex_attach_named(m, pszName, true, fState != 0);
    if (rc != NO_ERROR) {
      os2_mutex_destroy(m);
      return rc;
    }
  } else if (fState) {
    m->local.state.store(1, std::memory_order_relaxed);
    m->local.owner.store(self, std::memory_order_relaxed);
  }
  return os2_mutex_publish(m, phmtx);
}

APIRET DosOpenMutexSem(PCSZ pszName, PHMTX phmtx) noexcept {
  if (phmtx == nullptr || pszName == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (!os2_sem_name_valid(pszName))
    return ERROR_INVALID_NAME;
  Os2MutexSem *m = os2_mutex_alloc();
  if (m == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  APIRET rc = os2_mutex_attach_named(m, pszName, false, false);
  if (rc != NO_ERROR) {
    os2_mutex_destroy(m);
    return rc;
  }
  return os2_mutex_publish(m, phmtx);
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) noexcept {
  Os2MutexSem *m = os2_mutex_of(hmtx);
  if (m == nullptr)
    return ERROR_INVALID_HANDLE;
  if (__builtin_expect(m->shared != nullptr, 0))
    return os2_mutex_request_named(m->shared, ulTimeout);
  Os2MutexCore *c = m->core;
  TID self = os2_sem_self_fast();
  uint32_t expected = 0;
  if (c->state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    c->owner.store(self, std::memory_order_relaxed);
    return NO_ERROR;
  }
  /* Only the owner itself can read its own identifier here: every other
   * thread sees 0 or somebody else's. */
  if (c->owner.load(std::memory_order_relaxed) == self) {
    uint32_t nested = c->nested.load(std::memory_order_relaxed);
    if (nested == kMaxNested)
      return ERROR_TOO_MANY_SEM_REQUESTS;
    c->nested.store(nested + 1, std::memory_order_relaxed);
    return NO_ERROR;
  }
  if (ulTimeout == SEM_IMMEDIATE_RETURN)
    return ERROR_TIMEOUT;
  return os2_mutex_request_slow(m, self, ulTimeout);
}

APIRET DosReleaseMutexSem(HMTX hmtx) noexcept {
  Os2MutexSem *m = os2_mutex_of(hmtx);
  if (m == nullptr)
    return ERROR_INVALID_HANDLE;
  if (__builtin_expect(m->shared != nullptr, 0))
    return os2_mutex_release_named(m->shared);
  Os2MutexCore *c = m->core;
  if (c->owner.load(std::memory_order_relaxed) != os2_sem_self_fast())
    return ERROR_NOT_OWNER;
  uint32_t nested = c->nested.load(std::memory_order_relaxed);
  if (nested != 0) {
    c->nested.store(nested - 1, std::memory_order_relaxed);
    return NO_ERROR;
  }
  c->owner.store(0, std::memory_order_relaxed);
  /* Read before the release: once the word is 0 another thread may take
   * the semaphore, close it and free m. The wake only hashes the address. */
  const int private_flag = m->futex_private;
  if (c->state.exchange(0, std::memory_order_release) == 2)
    os2_sem_wake(&c->state, private_flag, 1);
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx) noexcept {
  Os2MutexSem *m = os2_mutex_of(hmtx);
  if (m == nullptr)
    return ERROR_INVALID_HANDLE;
  if (m->shared == nullptr && m->core->state.load(std::memory_order_acquire) != 0)
    return ERROR_SEM_BUSY;
  if (m->shared != nullptr) {
    /* Each handle holds one open of the named object, and its mapping,
     * with the mutex in it, goes with this process's last open: only that
     * one is kept while a thread here owns the semaphore (any other handle
     * of the process can still release it). Decided with the close under
     * the named objects' lock, so that two handles closed at once are never
     * both taken for one that another outlives. */
    if (os2_named_close_unless(m->named, os2_sem_named_owned_here) == ERROR_SEM_BUSY)
      return ERROR_SEM_BUSY;
    m->named = nullptr;
  }
  void *object = nullptr;
  APIRET rc = os2_handle_close(hmtx, OS2_HANDLE_MUTEX_SEM, &object);
  if (rc == NO_ERROR)
    os2_mutex_destroy(static_cast<Os2MutexSem *>(object));
  return rc;
}

APIRET DosQueryMutexSem(HMTX hmtx, PID *ppid, TID *ptid, PULONG pulCount) noexcept {
  Os2MutexSem *m = os2_mutex_of(hmtx);
  if (m == nullptr)
    return ERROR_INVALID_HANDLE;
  TID owner;
  PID pid;
  ULONG count;
  if (m->shared != nullptr) {
    owner = os2_sem_named_owner(m->shared);
    bool mine = owner == os2_sem_self_fast();
    pid = owner != 0 ? __atomic_load_n(&m->shared->owner_pid, __ATOMIC_RELAXED) : 0;
    count = owner == 0 ? 0 : mine ? m->shared->nested + 1 : 1;
  } else {
    Os2MutexCore *c = m->core;
    owner = c->owner.load(std::memory_order_relaxed);
    bool owned = c->state.load(std::memory_order_acquire) != 0 && owner != 0;
    if (!owned)
      owner = 0;
    pid = owned ? os2_sem_pid() : 0;
    count = owned ? c->nested.load(std::memory_order_relaxed) + 1 : 0;
  }
  if (ppid != nullptr)
    *ppid = pid;
  if (ptid != nullptr)
    *ptid = owner;
  if (pulCount != nullptr)
    *pulCount = count;
  return NO_ERROR;
}

/* ---- event semaphores --------------------------------------------------- */

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL32 fState) noexcept {
  if (phev == nullptr || (flAttr & ~DC_SEM_SHARED) != 0)
    return ERROR_INVALID_PARAMETER;
  if (pszName != nullptr && !os2_sem_name_valid(pszName))
    return ERROR_INVALID_NAME;
  if (pszName != nullptr || (flAttr & DC_SEM_SHARED) != 0)
    return ERROR_NOT_SUPPORTED;
  auto *e = static_cast<Os2EventSem *>(calloc(1, sizeof(Os2EventSem)));
  if (e == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  if (fState)
    e->word.store(1, std::memory_order_relaxed);
  APIRET rc = os2_handle_new(OS2_HANDLE_EVENT_SEM, e, phev);
  if (rc != NO_ERROR)
    free(e);
  return rc;
}

APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) noexcept {
  Os2EventSem *e = os2_event_of(hev);
  if (e == nullptr)
    return ERROR_INVALID_HANDLE;
  const uint32_t seen = e->word.load();
  if ((seen & kPostMask) != 0)
    return NO_ERROR;
  if (ulTimeout == SEM_IMMEDIATE_RETURN)
    return ERROR_TIMEOUT;
  const Os2Deadline deadline = os2_sem_deadline(ulTimeout);
  /* Counted before the word is read again: a poster that changes the word
   * afterwards sees the sleeper and wakes it (both sides are sequentially
   * consistent). */
  e->sleepers.fetch_add(1);
  APIRET rc = NO_ERROR;
  for (;;) {
    uint32_t now = e->word.load();
    if ((now & kPostMask) != 0 || (now & ~kPostMask) != (seen & ~kPostMask))
      break;
    rc = os2_sem_sleep(&e->word, now, FUTEX_PRIVATE_FLAG, deadline);
    if (rc != NO_ERROR)
      break;
  }
  e->sleepers.fetch_sub(1);
  return rc;
}

APIRET DosPostEventSem(HEV hev) noexcept {
  Os2EventSem *e = os2_event_of(hev);
  if (e == nullptr)
    return ERROR_INVALID_HANDLE;
  uint32_t old = e->word.load();
  uint32_t posts;
  do {
    posts = old & kPostMask;
    if (posts == kPostMask)
      return ERROR_TOO_MANY_POSTS;
  } while (!e->word.compare_exchange_weak(old, ((old & ~kPostMask) + kGenerationStep) | (posts + 1)));
  if (e->sleepers.load() != 0)
    os2_sem_wake(&e->word, FUTEX_PRIVATE_FLAG, INT_MAX);
  return posts != 0 ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, PULONG pulPostCt) noexcept {
  Os2EventSem *e = os2_event_of(hev);
  if (e == nullptr)
    return ERROR_INVALID_HANDLE;
  uint32_t old = e->word.load();
  do {
    if ((old & kPostMask) == 0) {
      if (pulPostCt != nullptr)
        *pulPostCt = 0;
      return ERROR_ALREADY_RESET;
    }
  } while (!e->word.compare_exchange_weak(old, old & ~kPostMask));
  if (pulPostCt != nullptr)
    *pulPostCt = old & kPostMask;
  return NO_ERROR;
}

APIRET DosQueryEventSem(HEV hev, PULONG pulPostCt) noexcept {
  Os2EventSem *e = os2_event_of(hev);
  if (e == nullptr)
    return ERROR_INVALID_HANDLE;
  if (pulPostCt == nullptr)
    return ERROR_INVALID_PARAMETER;
  *pulPostCt = e->word.load() & kPostMask;
  return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev) noexcept {
  Os2EventSem *e = os2_event_of(hev);
  if (e == nullptr)
    return ERROR_INVALID_HANDLE;
  if (e->sleepers.load() != 0)
    return ERROR_SEM_BUSY;
  void *object = nullptr;
  APIRET rc = os2_handle_close(hev, OS2_HANDLE_EVENT_SEM, &object);
  if (rc == NO_ERROR)
    free(object);
  return rc;
}
