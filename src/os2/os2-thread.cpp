// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-thread.cpp: threads over pthreads.
 *
 * Each thread the layer knows has a record: its information blocks, its
 * Linux identity (pthread_t and kernel thread id, which per-thread
 * scheduling needs), its priority and what DosWaitThread waits on. Records
 * are found by thread identifier through the handle table, always under
 * os2_thread_lock, so that a record cannot end between its lookup and its
 * use. A record's users (the thread itself and each waiter in
 * DosWaitThread or DosSetPriority) keep it alive; the last one frees it.
 *
 * Waiting without pthread_join's single-waiter limit: the first waiter of a
 * thread started by _beginthread claims the pthread_join and tells the
 * others through the record's condition when it returned; a thread that
 * ends before anyone claimed the join detaches itself. Waiters of other
 * threads wake when the thread's end is seen by the layer's pthread key.
 */
#include "os2-thread.h"
#include "os2-tls.h"

#include <errno.h>
#include <limits.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Os2Thread {
  TIB tib;
  TIB2 tib2;                 /* tib2_ulpri under os2_thread_lock */
  PIB pib;                   /* the calling thread's own copy */
  pthread_t pthread;
  void (*start)(void *arg);  /* threads started by _beginthread */
  void *arg;
  Os2TlsBlock *tls;          /* its thread-local words, made by _beginthread */
  bool ours;                 /* started by _beginthread */
  bool in_start;             /* exit_jmp is armed; read by the thread itself */
  sigjmp_buf exit_jmp;
  /* Under os2_thread_lock: */
  pid_t ktid;                /* 0 until a new thread has published it */
  int base_nice;             /* the nice value that level 0 of regular means */
  int nice;                  /* what the layer last set */
  int policy;
  bool ended;                /* the thread is gone for the layer, its id closed */
  bool join_claimed;         /* a waiter is in pthread_join */
  bool done;                 /* waiters may return */
  int users;
  pthread_cond_t cond;       /* ktid published, done */
};

pthread_mutex_t os2_thread_lock = PTHREAD_MUTEX_INITIALIZER;
__thread Os2Thread *os2_thread_self = nullptr;

pthread_once_t os2_thread_key_once = PTHREAD_ONCE_INIT;
pthread_key_t os2_thread_key;
bool os2_thread_key_ok = false;

void os2_thread_release_locked(Os2Thread *thread) {
  if (--thread->users == 0) {
    pthread_cond_destroy(&thread->cond);
    free(thread);
  }
}

/* The calling thread is ending: its identifier stops existing and waiters
 * that do not join it are released. */
void os2_thread_finish(Os2Thread *thread) {
  pthread_mutex_lock(&os2_thread_lock);
  thread->ended = true;
  os2_handle_close(thread->tib2.tib2_ultid, OS2_HANDLE_THREAD, nullptr);
  if (!thread->join_claimed) {
    if (thread->ours)
      pthread_detach(pthread_self());
    thread->done = true;
  }
  pthread_cond_broadcast(&thread->cond);
  if (os2_thread_self == thread)
    os2_thread_self = nullptr;
  os2_thread_release_locked(thread);
  pthread_mutex_unlock(&os2_thread_lock);
}

/* Runs when a thread with a record ends without passing the end of
 * os2_thread_main: threads that the layer did not start, and threads that
 * called pthread_exit themselves. */
void os2_thread_key_end(void *data) { os2_thread_finish(static_cast<Os2Thread *>(data)); }

void os2_thread_make_key() { os2_thread_key_ok = pthread_key_create(&os2_thread_key, os2_thread_key_end) == 0; }

ULONG os2_class_of_policy(int policy) {
  switch (policy) {
    case SCHED_IDLE: return PRTYC_IDLETIME;
    case SCHED_RR:
    case SCHED_FIFO: return PRTYC_TIMECRITICAL;
    default: return PRTYC_REGULAR;
  }
}

Os2Thread *os2_thread_alloc() {
  auto *thread = static_cast<Os2Thread *>(calloc(1, sizeof(Os2Thread)));
  if (thread == nullptr)
    return nullptr;
  if (pthread_cond_init(&thread->cond, nullptr) != 0) {
    free(thread);
    return nullptr;
  }
  thread->tib.tib_ptib2 = &thread->tib2;
  thread->tib.tib_version = 20;
  thread->tib2.tib2_version = 20;
  thread->users = 1;
  return thread;
}

/* Publishes thread under a new identifier. Called with os2_thread_lock. */
APIRET os2_thread_publish(Os2Thread *thread) {
  LHANDLE tid;
  APIRET rc = os2_handle_new(OS2_HANDLE_THREAD, thread, &tid);
  if (rc == NO_ERROR)
    thread->tib2.tib2_ultid = tid;
  return rc;
}

/* The calling thread's record, made on its first call for a thread the
 * layer did not start. NULL when it cannot be made. */
Os2Thread *os2_thread_current() {
  Os2Thread *thread = os2_thread_self;
  if (thread != nullptr)
    return thread;
  pthread_once(&os2_thread_key_once, os2_thread_make_key);
  if (!os2_thread_key_ok || (thread = os2_thread_alloc()) == nullptr)
    return nullptr;
  thread->pthread = pthread_self();
  thread->ktid = gettid();
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread->ktid));
  thread->base_nice = thread->nice = (nice == -1 && errno != 0) ? 0 : nice;
  thread->policy = sched_getscheduler(0);
  thread->tib2.tib2_ulpri = os2_class_of_policy(thread->policy) << 8;

  pthread_mutex_lock(&os2_thread_lock);
  APIRET rc = os2_thread_publish(thread);
  pthread_mutex_unlock(&os2_thread_lock);
  if (rc != NO_ERROR || pthread_setspecific(os2_thread_key, thread) != 0) {
    if (rc == NO_ERROR) {
      pthread_mutex_lock(&os2_thread_lock);
      os2_handle_close(thread->tib2.tib2_ultid, OS2_HANDLE_THREAD, nullptr);
      pthread_mutex_unlock(&os2_thread_lock);
    }
    pthread_cond_destroy(&thread->cond);
    free(thread);
    return nullptr;
  }
  os2_thread_self = thread;
  return thread;
}

/* A live record by identifier (0: the calling thread's), under
 * os2_thread_lock. */
Os2Thread *os2_thread_find_locked(ULONG id, Os2Thread *self) {
  if (id == 0)
    return self;
  return static_cast<Os2Thread *>(os2_handle_lookup(id, OS2_HANDLE_THREAD));
}

void *os2_thread_main(void *arg) {
  auto *thread = static_cast<Os2Thread *>(arg);
  os2_thread_self = thread;
  os2_tls_adopt(thread->tls);
  thread->tls = nullptr;
  /* The key was made when the creator got its own record; it ends the
   * record should the start routine leave through pthread_exit. */
  pthread_setspecific(os2_thread_key, thread);
  pid_t ktid = gettid();
  pthread_mutex_lock(&os2_thread_lock);
  thread->ktid = ktid;
  pthread_cond_broadcast(&thread->cond);
  pthread_mutex_unlock(&os2_thread_lock);

  if (sigsetjmp(thread->exit_jmp, 0) == 0) {
    thread->in_start = true;
    thread->start(thread->arg);
  }
  thread->in_start = false;
  pthread_setspecific(os2_thread_key, nullptr);
  os2_thread_finish(thread);
  return nullptr;
}

/* Applies class and level to thread on Linux. Called with os2_thread_lock
 * and a published ktid. On failure the thread's scheduling is as before. */
APIRET os2_thread_apply_locked(Os2Thread *thread, ULONG cls, ULONG level) {
  int policy = SCHED_OTHER;
  int nice = thread->nice;
  struct sched_param param = {};
  switch (cls) {
    case PRTYC_IDLETIME:
      policy = SCHED_IDLE;
      break;
    case PRTYC_TIMECRITICAL:
      policy = SCHED_RR;
      param.sched_priority = 1 + static_cast<int>(level);
      break;
    case PRTYC_FOREGROUNDSERVER:
      nice = thread->base_nice - 10 - static_cast<int>(level) * 10 / 31;
      break;
    default:
      nice = thread->base_nice - static_cast<int>(level) * 10 / 31;
      break;
  }
  nice = nice < -20 ? -20 : nice > 19 ? 19 : nice;
  auto who = static_cast<id_t>(thread->ktid);
  if (nice != thread->nice && os2_syscalls.setpriority(PRIO_PROCESS, who, nice) != 0)
    return os2_rc_from_errno(errno, ERROR_ACCESS_DENIED);
  if (policy != thread->policy || policy == SCHED_RR) {
    if (os2_syscalls.sched_setscheduler(thread->ktid, policy, &param) != 0) {
      APIRET rc = os2_rc_from_errno(errno, ERROR_ACCESS_DENIED);
      /* Giving back a raised nice value is always allowed. */
      if (nice != thread->nice)
        os2_syscalls.setpriority(PRIO_PROCESS, who, thread->nice);
      return rc;
    }
    thread->policy = policy;
  }
  thread->nice = nice;
  return NO_ERROR;
}

}  // namespace

int _beginthread(void (*start)(void *arg), void *stack, unsigned stack_size, void *arg) noexcept {
  if (start == nullptr || stack != nullptr) {
    errno = EINVAL;
    return 0;
  }
  Os2Thread *parent = os2_thread_current();
  Os2Thread *thread = parent == nullptr ? nullptr : os2_thread_alloc();
  if (thread == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  thread->start = start;
  thread->arg = arg;
  thread->ours = true;
  /* Made here, so that the new thread can store into every thread-local
   * word allocated so far without allocating (and without failing). */
  thread->tls = os2_tls_block_for_new_thread();
  if (thread->tls == nullptr) {
    pthread_cond_destroy(&thread->cond);
    free(thread);
    errno = ENOMEM;
    return 0;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    /* PTHREAD_STACK_MIN is a call returning long in glibc, and stack_size
     * may be narrower than size_t. */
    const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stack_size < least ? least : static_cast<size_t>(stack_size);
    size = (size + page - 1) / page * page;
    int err = pthread_attr_setstacksize(&attr, size);
    if (err != 0) {
      pthread_attr_destroy(&attr);
      os2_tls_discard(thread->tls);
      pthread_cond_destroy(&thread->cond);
      free(thread);
      errno = err;
      return 0;
    }
  }

  /* The lock is held until the thread exists, so that nobody who looks the
   * new identifier up finds a record without its pthread_t. */
  pthread_mutex_lock(&os2_thread_lock);
  thread->tib2.tib2_ulpri = parent->tib2.tib2_ulpri;
  thread->base_nice = parent->base_nice;
  thread->nice = parent->nice;
  thread->policy = parent->policy;
  int err = EAGAIN;
  if (os2_thread_publish(thread) == NO_ERROR) {
    err = os2_syscalls.pthread_create(&thread->pthread, &attr, os2_thread_main, thread);
    if (err != 0)
      os2_handle_close(thread->tib2.tib2_ultid, OS2_HANDLE_THREAD, nullptr);
  }
  int tid = static_cast<int>(thread->tib2.tib2_ultid);
  pthread_mutex_unlock(&os2_thread_lock);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    os2_tls_discard(thread->tls);
    pthread_cond_destroy(&thread->cond);
    free(thread);
    errno = err;
    return 0;
  }
  return tid;
}

void _endthread(void) noexcept {
  Os2Thread *thread = os2_thread_self;
  if (thread != nullptr && thread->ours && thread->in_start)
    siglongjmp(thread->exit_jmp, 1);
  pthread_exit(nullptr);
}

int _gettid(void) noexcept {
  Os2Thread *thread = os2_thread_current();
  return thread == nullptr ? 0 : static_cast<int>(thread->tib2.tib2_ultid);
}

APIRET DosWaitThread(PTID ptid, ULONG option) noexcept {
  if (ptid == nullptr || (option != DCWW_WAIT && option != DCWW_NOWAIT))
    return ERROR_INVALID_PARAMETER;
  pthread_mutex_lock(&os2_thread_lock);
  Os2Thread *thread = *ptid == 0 ? nullptr : os2_thread_find_locked(*ptid, nullptr);
  APIRET rc = NO_ERROR;
  if (thread == nullptr)
    rc = ERROR_INVALID_THREADID;
  else if (thread == os2_thread_self)
    rc = ERROR_INVALID_PARAMETER; /* it would wait for ever */
  else if (option == DCWW_NOWAIT)
    rc = ERROR_THREAD_NOT_TERMINATED; /* found, so not ended */
  if (rc != NO_ERROR) {
    pthread_mutex_unlock(&os2_thread_lock);
    return rc;
  }
  thread->users++;
  if (thread->ours && !thread->join_claimed) {
    thread->join_claimed = true;
    pthread_mutex_unlock(&os2_thread_lock);
    pthread_join(thread->pthread, nullptr);
    pthread_mutex_lock(&os2_thread_lock);
    thread->done = true;
    pthread_cond_broadcast(&thread->cond);
  } else {
    while (!thread->done)
      pthread_cond_wait(&thread->cond, &os2_thread_lock);
  }
  os2_thread_release_locked(thread);
  pthread_mutex_unlock(&os2_thread_lock);
  return NO_ERROR;
}

APIRET DosGetInfoBlocks(PTIB *pptib, PPIB *pppib) noexcept {
  Os2Thread *thread = os2_thread_current();
  if (thread == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  if (pptib != nullptr)
    *pptib = &thread->tib;
  if (pppib != nullptr) {
    thread->pib.pib_ulpid = static_cast<ULONG>(getpid());
    thread->pib.pib_ulppid = static_cast<ULONG>(getppid());
    *pppib = &thread->pib;
  }
  return NO_ERROR;
}

APIRET DosSetPriority(ULONG scope, ULONG cls, LONG delta, ULONG id) noexcept {
  if (scope != PRTYS_THREAD)
    return ERROR_INVALID_SCOPE;
  if (cls > PRTYC_FOREGROUNDSERVER)
    return ERROR_INVALID_PCLASS;
  if (delta < PRTYD_MINIMUM || delta > PRTYD_MAXIMUM)
    return ERROR_INVALID_PDELTA;
  Os2Thread *self = os2_thread_current();
  if (self == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;

  pthread_mutex_lock(&os2_thread_lock);
  Os2Thread *thread = os2_thread_find_locked(id, self);
  if (thread == nullptr) {
    pthread_mutex_unlock(&os2_thread_lock);
    return ERROR_INVALID_THREADID;
  }
  ULONG old_class = (thread->tib2.tib2_ulpri >> 8) & 0xffu;
  LONG level = static_cast<LONG>(thread->tib2.tib2_ulpri & 0x1fu) + delta;
  ULONG new_class = cls == PRTYC_NOCHANGE ? old_class : cls;
  ULONG new_level = static_cast<ULONG>(level < 0 ? 0 : level > 31 ? 31 : level);
  APIRET rc = NO_ERROR;
  if (new_class != old_class || new_level != (thread->tib2.tib2_ulpri & 0x1fu)) {
    /* A thread just started may not have told its kernel id yet. */
    thread->users++;
    while (thread->ktid == 0 && !thread->ended)
      pthread_cond_wait(&thread->cond, &os2_thread_lock);
    rc = thread->ended ? ERROR_INVALID_THREADID : os2_thread_apply_locked(thread, new_class, new_level);
    if (rc == NO_ERROR)
      thread->tib2.tib2_ulpri = (new_class << 8) | new_level;
    os2_thread_release_locked(thread);
  }
  pthread_mutex_unlock(&os2_thread_lock);
  return rc;
}

APIRET os2_thread_query_priority(ULONG id, PULONG pulpri) noexcept {
  if (pulpri == nullptr)
    return ERROR_INVALID_PARAMETER;
  Os2Thread *self = id == 0 ? os2_thread_current() : nullptr;
  if (id == 0 && self == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  pthread_mutex_lock(&os2_thread_lock);
  Os2Thread *thread = os2_thread_find_locked(id, self);
  if (thread != nullptr)
    *pulpri = thread->tib2.tib2_ulpri;
  pthread_mutex_unlock(&os2_thread_lock);
  return thread == nullptr ? ERROR_INVALID_THREADID : NO_ERROR;
}
