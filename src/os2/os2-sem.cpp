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
 * Named mutex semaphores keep their core in a small shared file (see
 * os2-sem-named below); the handle table entry then points at it.
 */
#include "os2-sem.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

/* The part of a mutex semaphore that every user of it reaches: for a named
 * one it lives in shared memory, so it holds plain fixed-width words only. */
struct Os2MutexCore {
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> owner; /* the owner's os2_sem_self_id(), 0 if free */
  std::atomic<uint32_t> nested; /* requests of the owner beyond the first */
  std::atomic<uint32_t> opens; /* handles on it in all processes (named only) */
};
static_assert(sizeof(Os2MutexCore) == 16, "the shared layout is four 32-bit words");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared words must be lock-free");

struct Os2MutexSem {
  Os2MutexCore *core; /* &local, or the shared mapping of a named one */
  Os2MutexCore local;
  int futex_private;  /* FUTEX_PRIVATE_FLAG, or 0 when other processes share the word */
  int named_fd;       /* the shared file of a named semaphore, -1 otherwise */
  char *named_path;   /* its path, for the removal with the last handle */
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

void os2_sem_forget_self() { os2_sem_self = 0; }
void os2_sem_register_fork() { pthread_atfork(nullptr, nullptr, os2_sem_forget_self); }

inline TID os2_sem_self_fast() { return os2_sem_self_id(); }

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
 * A named semaphore's core is a 16-byte file in /dev/shm whose name is made
 * from the semaphore's name. The file is created under a temporary name,
 * initialised, and then linked to its final name, so that an opener never
 * sees a half-made core and two creators cannot both succeed. `opens` counts
 * the handles of all processes; it is changed under an exclusive flock of
 * the file, and the handle that brings it to 0 removes the file. An opener
 * that finds opens at 0 under the lock has found a file on its way out and
 * treats the name as not existing.
 */
namespace {

constexpr char kNamedDir[] = "/dev/shm/";
constexpr char kNamedPrefix[] = "zcore-sem32.";

bool os2_sem_name_valid(PCSZ name) {
  size_t prefix = sizeof OS2_SEM_NAME_PREFIX - 1;
  return strncasecmp(name, OS2_SEM_NAME_PREFIX, prefix) == 0 && name[prefix] != '\0';
}

/* The file for a name: the part after "\SEM32\", lower-cased (names do not
 * tell case apart), with each backslash made a '.'. NULL when out of memory
 * or when the result would be too long for a file name. */
char *os2_sem_named_path(PCSZ name, APIRET *rc) {
  const char *rest = name + (sizeof OS2_SEM_NAME_PREFIX - 1);
  size_t n = strlen(rest);
  if (n + sizeof kNamedPrefix > NAME_MAX) {
    *rc = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  size_t len = sizeof kNamedDir - 1 + sizeof kNamedPrefix - 1 + n;
  char *path = static_cast<char *>(malloc(len + 1));
  if (path == nullptr) {
    *rc = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  char *p = stpcpy(stpcpy(path, kNamedDir), kNamedPrefix);
  for (size_t i = 0; i < n; i++) {
    char ch = rest[i];
    p[i] = ch == '\\' || ch == '/' ? '.' : static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch);
  }
  p[n] = '\0';
  return path;
}

Os2MutexCore *os2_sem_map_core(int fd) {
  void *mem = os2_syscalls.mmap(nullptr, sizeof(Os2MutexCore), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return mem == MAP_FAILED ? nullptr : static_cast<Os2MutexCore *>(mem);
}

int os2_sem_flock(int fd, int op) {
  int r;
  while ((r = flock(fd, op)) != 0 && errno == EINTR) {
  }
  return r;
}

/* Creates the file for path, owned by the caller when owned is set, and
 * leaves m holding it with opens at 1. */
APIRET os2_sem_named_create(Os2MutexSem *m, const char *path, bool owned, TID self) {
  size_t len = strlen(path);
  char *tmp = static_cast<char *>(malloc(len + 24));
  if (tmp == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  static std::atomic<uint32_t> serial{0};
  snprintf(tmp, len + 24, "%s.%ld.%u", path, static_cast<long>(getpid()), serial.fetch_add(1) + 1);
  int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    APIRET rc = os2_rc_from_errno(errno);
    free(tmp);
    return rc;
  }
  APIRET rc = NO_ERROR;
  Os2MutexCore *core = nullptr;
  if (ftruncate(fd, sizeof(Os2MutexCore)) != 0)
    rc = os2_rc_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
  else if ((core = os2_sem_map_core(fd)) == nullptr)
    rc = ERROR_NOT_ENOUGH_MEMORY;
  if (rc == NO_ERROR) {
    core->state.store(owned ? 1 : 0, std::memory_order_relaxed);
    core->owner.store(owned ? self : 0, std::memory_order_relaxed);
    core->nested.store(0, std::memory_order_relaxed);
    core->opens.store(1, std::memory_order_release);
    if (link(tmp, path) != 0)
      rc = errno == EEXIST ? ERROR_DUPLICATE_NAME : os2_rc_from_errno(errno);
  }
  unlink(tmp);
  free(tmp);
  if (rc != NO_ERROR) {
    if (core != nullptr)
      os2_syscalls.munmap(core, sizeof(Os2MutexCore));
    close(fd);
    return rc;
  }
  m->core = core;
  m->named_fd = fd;
  m->futex_private = 0;
  return NO_ERROR;
}

APIRET os2_sem_named_open(Os2MutexSem *m, const char *path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? ERROR_SEM_NOT_FOUND : os2_rc_from_errno(errno);
  struct stat st;
  Os2MutexCore *core = nullptr;
  APIRET rc = NO_ERROR;
  if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(Os2MutexCore)))
    rc = ERROR_SEM_NOT_FOUND;
  else if ((core = os2_sem_map_core(fd)) == nullptr)
    rc = ERROR_NOT_ENOUGH_MEMORY;
  else if (os2_sem_flock(fd, LOCK_EX) != 0)
    rc = os2_rc_from_errno(errno);
  else {
    uint32_t opens = core->opens.load(std::memory_order_relaxed);
    if (opens == 0)
      rc = ERROR_SEM_NOT_FOUND;
    else if (opens == UINT32_MAX)
      rc = ERROR_TOO_MANY_OPENS;
    else
      core->opens.store(opens + 1, std::memory_order_relaxed);
    os2_sem_flock(fd, LOCK_UN);
  }
  if (rc != NO_ERROR) {
    if (core != nullptr)
      os2_syscalls.munmap(core, sizeof(Os2MutexCore));
    close(fd);
    return rc;
  }
  m->core = core;
  m->named_fd = fd;
  m->futex_private = 0;
  return NO_ERROR;
}

/* Drops this handle's count; the last handle of all removes the file. */
void os2_sem_named_close(Os2MutexSem *m) {
  if (os2_sem_flock(m->named_fd, LOCK_EX) == 0) {
    uint32_t opens = m->core->opens.load(std::memory_order_relaxed);
    if (opens > 0)
      m->core->opens.store(--opens, std::memory_order_relaxed);
    if (opens == 0 && m->named_path != nullptr)
      unlink(m->named_path);
    os2_sem_flock(m->named_fd, LOCK_UN);
  }
  os2_syscalls.munmap(m->core, sizeof(Os2MutexCore));
  close(m->named_fd);
}

Os2MutexSem *os2_mutex_alloc() {
  auto *m = static_cast<Os2MutexSem *>(calloc(1, sizeof(Os2MutexSem)));
  if (m != nullptr) {
    m->core = &m->local;
    m->futex_private = FUTEX_PRIVATE_FLAG;
    m->named_fd = -1;
  }
  return m;
}

void os2_mutex_destroy(Os2MutexSem *m) {
  if (m->named_fd >= 0)
    os2_sem_named_close(m);
  free(m->named_path);
  free(m);
}

APIRET os2_mutex_publish(Os2MutexSem *m, PHMTX phmtx) {
  APIRET rc = os2_handle_new(OS2_HANDLE_MUTEX_SEM, m, phmtx);
  if (rc != NO_ERROR)
    os2_mutex_destroy(m);
  return rc;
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
    APIRET rc;
    m->named_path = os2_sem_named_path(pszName, &rc);
    if (m->named_path == nullptr || (rc = os2_sem_named_create(m, m->named_path, fState != 0, self)) != NO_ERROR) {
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
  APIRET rc;
  m->named_path = os2_sem_named_path(pszName, &rc);
  if (m->named_path == nullptr || (rc = os2_sem_named_open(m, m->named_path)) != NO_ERROR) {
    os2_mutex_destroy(m);
    return rc;
  }
  return os2_mutex_publish(m, phmtx);
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) noexcept {
  Os2MutexSem *m = os2_mutex_of(hmtx);
  if (m == nullptr)
    return ERROR_INVALID_HANDLE;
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
  /* A named semaphore that another process still uses may be owned there;
   * only this handle goes, so only this process's own use counts. */
  if (m->named_fd < 0 && m->core->state.load(std::memory_order_acquire) != 0)
    return ERROR_SEM_BUSY;
  if (m->named_fd >= 0 && m->core->owner.load(std::memory_order_relaxed) == os2_sem_self_fast())
    return ERROR_SEM_BUSY;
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
  Os2MutexCore *c = m->core;
  TID owner = c->owner.load(std::memory_order_relaxed);
  bool owned = c->state.load(std::memory_order_acquire) != 0 && owner != 0;
  if (ppid != nullptr)
    *ppid = owned ? static_cast<PID>(getpid()) : 0;
  if (ptid != nullptr)
    *ptid = owned ? owner : 0;
  if (pulCount != nullptr)
    *pulCount = owned ? c->nested.load(std::memory_order_relaxed) + 1 : 0;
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
