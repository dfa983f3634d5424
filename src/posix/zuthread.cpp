// SPDX-License-Identifier: MIT
/*
 * src/posix/zuthread.cpp: threads and thread-local keys, the platform part,
 * on pthread and the compiler's thread-local storage.
 *
 * Threads. Every thread is started joinable with pthread_create. The first
 * z_uthread_join waits with pthread_join, under the record's join_lock, so
 * that any number of threads may join one thread (the later ones wait for
 * the lock and find it joined); a record freed without a join detaches its
 * thread, which may be the ending thread itself. z_uthread_exit destroys the
 * thread's values and jumps back to the start routine, which returns: no
 * forced unwinding passes through the library's frames. Priorities are the
 * scheduling part's (src/posix/zuthread-sched.h).
 *
 * Thread-local values. A key's slot is an index into a per-thread array of
 * values, held in a thread-local record (zz_uthread_tls) of each thread;
 * slots are numbered once for the process and never reused, so only memory
 * bounds the keys. Slot 0 is the library's own key, whose value is kept in
 * the record itself: a new thread stores its own record there without
 * allocating. The arrays of the other slots grow on demand. They stand where
 * the platform's own thread-local memory would, so they come from the C
 * runtime and not from the allocator table, which is empty after shutdown
 * and may be another one in the next cycle while a thread still holds its
 * array. Each thread that stores a value is entered in a list, and a
 * pthread key's destructor takes it out and frees its array when the thread
 * ends; the list lets shutdown clear every thread's value of slot 0, whose
 * records belong to the cycle that ends.
 *
 * Keys get their slot on first use from the front end, which numbers it
 * here under its storage lock and keeps the destructor records. The list's
 * lock is taken alone.
 *
 * Relies on pthread_create and pthread_join (through z_posix_calls),
 * pthread_detach, pthread_self, pthread attributes, pthread keys,
 * sigsetjmp and siglongjmp, sysconf, nanosleep and sched_yield.
 */
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <zcore/zmem.h>

#include <atomic>
#include <new>

#include "posix/zposix-calls.h"
#include "posix/zuthread-sched.h"
#include "zannotate.h"
#include "zdiag.h"
#include "zuthread-private.h"

struct ZUThread_ {
  ZUThreadBase base; /* first: a ZUThread * is a ZUThreadBase * */
  pthread_t pthread;
  zpointer (*proxy)(zpointer data);
  /* The scheduling id, written by the new thread as it starts (0 before). */
  std::atomic<zintptr> sched_id;
  pthread_mutex_t join_lock; /* held by the joiner that waits */
  std::atomic<bool> joined;  /* written under join_lock */
};

/* ---------------------------------------------------------------- values */

namespace {

/* A thread's values. Zero in a thread that has stored nothing yet: no
 * values, capacity 0, out of the list. */
struct ZZUThreadTls {
  zpointer *values;  /* `own` itself until the array grows past slot 0 */
  zuint32 capacity;  /* slots in values */
  zpointer own;      /* slot 0 while values points here */
  bool entered;      /* in the list, with the exit destructor set */
  ZZUThreadTls *next, *prev;
};

__attribute__((tls_model("initial-exec"))) thread_local ZZUThreadTls zz_uthread_tls;

/* The threads that have stored values, for shutdown. */
pthread_mutex_t zz_uthread_tls_list_lock = PTHREAD_MUTEX_INITIALIZER;
ZZUThreadTls *zz_uthread_tls_list = NULL;
/* Made by the first initialisation (while no other thread uses the
 * library) and kept for the process. */
pthread_key_t zz_uthread_tls_exit_key;
bool zz_uthread_tls_exit_key_ok = false;

/* Runs on an ending thread that stored values, after its own destroy
 * functions (for threads the library started). */
void zz_uthread_tls_exit(void *data) {
  auto *tls = static_cast<ZZUThreadTls *>(data);
  pthread_mutex_lock(&zz_uthread_tls_list_lock);
  if (tls->prev != NULL)
    tls->prev->next = tls->next;
  else
    zz_uthread_tls_list = tls->next;
  if (tls->next != NULL)
    tls->next->prev = tls->prev;
  pthread_mutex_unlock(&zz_uthread_tls_list_lock);
  if (tls->values != &tls->own)
    free(tls->values);
  tls->values = NULL;
  tls->capacity = 0;
  tls->entered = false;
}

/* Gives the calling thread slot 0 and, when the exit destructor can be set,
 * a place in the list. Allocates nothing of the library's. */
void zz_uthread_tls_enter(ZZUThreadTls *tls) {
  tls->values = &tls->own;
  tls->capacity = 1;
  if (!zz_uthread_tls_exit_key_ok || pthread_setspecific(zz_uthread_tls_exit_key, tls) != 0)
    return;
  pthread_mutex_lock(&zz_uthread_tls_list_lock);
  tls->prev = NULL;
  tls->next = zz_uthread_tls_list;
  if (tls->next != NULL)
    tls->next->prev = tls;
  zz_uthread_tls_list = tls;
  tls->entered = true;
  pthread_mutex_unlock(&zz_uthread_tls_list_lock);
}

/* Makes room for slot index in the calling thread's values; false when the
 * memory cannot be had. A thread out of the list keeps slot 0 only: nobody
 * would free a larger array. */
__attribute__((noinline)) bool zz_uthread_tls_grow(zuint32 index) {
  ZZUThreadTls *tls = &zz_uthread_tls;
  if (tls->capacity == 0)
    zz_uthread_tls_enter(tls);
  if (index < tls->capacity)
    return true;
  if (!tls->entered || index == UINT32_MAX)
    return false;
  zuint32 capacity = tls->capacity * 2 > index ? tls->capacity * 2 : index + 1;
  if (capacity < 8)
    capacity = 8;
  zpointer *values;
  if (tls->values == &tls->own) {
    values = static_cast<zpointer *>(calloc(capacity, sizeof(zpointer)));
    if (values != NULL)
      values[0] = tls->own;
  } else {
    values = static_cast<zpointer *>(realloc(tls->values, capacity * sizeof(zpointer)));
    if (values != NULL)
      memset(values + tls->capacity, 0, (capacity - tls->capacity) * sizeof(zpointer));
  }
  if (values == NULL)
    return false;
  tls->values = values;
  tls->capacity = capacity;
  return true;
}

inline zpointer zz_uthread_tls_get(zuint32 index) {
  return index < zz_uthread_tls.capacity ? zz_uthread_tls.values[index] : NULL;
}

inline bool zz_uthread_tls_set(zuint32 index, zpointer value) {
  if (__builtin_expect(index >= zz_uthread_tls.capacity, 0)) {
    /* Storing NULL where nothing was stored changes nothing. */
    if (value == NULL)
      return true;
    if (!zz_uthread_tls_grow(index))
      return false;
  }
  zz_uthread_tls.values[index] = value;
  return true;
}

/* Clears every thread's value of slot 0. */
void zz_uthread_tls_clear_own() {
  pthread_mutex_lock(&zz_uthread_tls_list_lock);
  for (ZZUThreadTls *tls = zz_uthread_tls_list; tls != NULL; tls = tls->next)
    tls->values[0] = NULL;
  pthread_mutex_unlock(&zz_uthread_tls_list_lock);
  if (zz_uthread_tls.capacity != 0)
    zz_uthread_tls.values[0] = NULL;
}

}  // namespace

/* ------------------------------------------------------------------ keys */

/* A key's slot word holds its index + 1, 0 until the slot is allocated. */
typedef zuintptr ZZSlot;

/* Slots handed out so far; slot 0 is the library's own. Under the front
 * end's storage lock. */
static zuint32 zz_uthread_tls_slots = 1;

/* The key's slot, allocated on first use; 0 on failure. Every use after
 * the first takes only the first step, which stays inline. */
static inline ZZSlot zz_uthread_get_tls_key(ZUThreadKey *key) {
  ZZSlot slot = reinterpret_cast<ZZSlot>(z_uthread_load_slot(key));
  if (__builtin_expect(slot != 0, 1))
    return slot;
  return reinterpret_cast<ZZSlot>(z_uthread_local_alloc_slot_internal(key));
}

static inline zuint32 zz_uthread_slot_index(zpointer slot) {
  return static_cast<zuint32>(reinterpret_cast<ZZSlot>(slot) - 1);
}

zpointer z_uthread_slot_new_internal(void) noexcept {
  if (zz_uthread_tls_slots == UINT32_MAX)
    return z_diag_fail<zpointer>(NULL, "ZUThread::zz_uthread_get_tls_key: DosAllocThreadLocalMemory() failed");
  zz_uthread_tls_slots++;
  return reinterpret_cast<zpointer>(static_cast<ZZSlot>(zz_uthread_tls_slots));
}

/* The slot is the last one handed out: nothing else to give back. */
void z_uthread_slot_free_internal(zpointer slot) noexcept {
  (void)slot;
  zz_uthread_tls_slots--;
}

zpointer z_uthread_slot_get_internal(zpointer slot) noexcept { return zz_uthread_tls_get(zz_uthread_slot_index(slot)); }

void z_uthread_slot_clear_internal(zpointer slot) noexcept { zz_uthread_tls_set(zz_uthread_slot_index(slot), NULL); }

zpointer z_uthread_slot_lasting_internal(void) noexcept { return reinterpret_cast<zpointer>(static_cast<ZZSlot>(1)); }

zpointer z_uthread_get_local_internal(ZUThreadKey *key) noexcept {
  ZZSlot slot = zz_uthread_get_tls_key(key);
  return slot == 0 ? NULL : zz_uthread_tls_get(static_cast<zuint32>(slot - 1));
}

zboolean z_uthread_peek_local_internal(ZUThreadKey *key, zpointer *value) noexcept {
  ZZSlot slot = zz_uthread_get_tls_key(key);
  if (slot == 0)
    return FALSE;
  *value = zz_uthread_tls_get(static_cast<zuint32>(slot - 1));
  return TRUE;
}

zboolean z_uthread_set_local_internal(ZUThreadKey *key, zpointer value) noexcept {
  ZZSlot slot = zz_uthread_get_tls_key(key);
  return slot != 0 && zz_uthread_tls_set(static_cast<zuint32>(slot - 1), value) ? TRUE : FALSE;
}

void z_uthread_init_internal(void) noexcept {
  if (!zz_uthread_tls_exit_key_ok)
    zz_uthread_tls_exit_key_ok = pthread_key_create(&zz_uthread_tls_exit_key, zz_uthread_tls_exit) == 0;
  z_uthread_sched_init_internal();
}

void z_uthread_shutdown_internal(void) noexcept { zz_uthread_tls_clear_own(); }

/* --------------------------------------------------------------- threads */

/* Where z_uthread_exit jumps to: set on threads the library started while
 * they run the caller's function. */
static thread_local sigjmp_buf *zz_uthread_exit_jump __attribute__((tls_model("initial-exec")));

/* The platform start routine of every thread the library starts. */
static void *zz_uthread_posix_main(void *data) {
  auto *thread = static_cast<ZUThread *>(data);
  thread->sched_id.store(z_uthread_sched_self_internal(), std::memory_order_release);
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) == 0) {
    zz_uthread_exit_jump = &jump;
    thread->proxy(thread);
  }
  zz_uthread_exit_jump = NULL;
  return NULL;
}

ZUThread *z_uthread_create_internal(zpointer (*proxy)(zpointer data), zboolean joinable, ZUThreadPriority prio,
                                    zsize stack_size) noexcept {
  auto *thread = static_cast<ZUThread *>(z_malloc0(sizeof(ZUThread)));
  if (thread == NULL)
    return z_diag_fail<ZUThread *>(NULL, "ZUThread::z_uthread_create_internal: failed to allocate memory");
  thread->base.joinable = joinable;
  thread->base.ours = TRUE; /* so that z_uthread_set_priority reaches it below */
  thread->proxy = proxy;
  new (&thread->sched_id) std::atomic<zintptr>(0);
  new (&thread->joined) std::atomic<bool>(false);
  z_annotate_ignore(&thread->sched_id, sizeof thread->sched_id);
  z_annotate_ignore(&thread->joined, sizeof thread->joined);
  thread->join_lock = PTHREAD_MUTEX_INITIALIZER;

  pthread_attr_t attr;
  pthread_attr_t *attrp = NULL;
  int err = 0;
  if (stack_size != 0) {
    /* Below the system's minimum a thread cannot start; sizes are whole
     * pages. PTHREAD_STACK_MIN is a signed long in glibc, and zsize is
     * 32 bits wide on 32-bit targets. */
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stack_size < least ? least : stack_size;
    size = (size + page - 1) / page * page;
    err = pthread_attr_init(&attr);
    if (err == 0) {
      attrp = &attr;
      err = pthread_attr_setstacksize(&attr, size);
    }
  }
  if (err == 0)
    err = z_posix_calls.pthread_create(&thread->pthread, attrp, zz_uthread_posix_main, thread);
  if (attrp != NULL)
    pthread_attr_destroy(attrp);
  if (err != 0) {
    pthread_mutex_destroy(&thread->join_lock);
    z_free(thread);
    return z_diag_fail<ZUThread *>(NULL, "ZUThread::z_uthread_create_internal: _beginthread() failed");
  }
  /* The new thread waits at the start handshake: it runs none of the
   * caller's code before its priority is set. A refusal has printed its
   * warning and leaves the inherited priority. A new thread already has its
   * creator's scheduling, which is what INHERIT asks. */
  thread->base.prio = Z_UTHREAD_PRIORITY_INHERIT;
  if (prio != Z_UTHREAD_PRIORITY_INHERIT)
    z_uthread_set_priority(thread, prio);
  return thread;
}

void z_uthread_exit_internal(void) noexcept {
  if (zz_uthread_exit_jump != NULL)
    siglongjmp(*zz_uthread_exit_jump, 1);
  /* Only threads the library started get here (the front end checked). */
  pthread_exit(NULL);
}

void z_uthread_wait_internal(ZUThread *thread) noexcept {
  /* A thread that joins itself would wait for ever, for its own end or for
   * another joiner that holds the lock. */
  if (pthread_equal(thread->pthread, pthread_self())) {
    z_diag_error("ZUThread::z_uthread_wait_internal: DosWaitThread() failed");
    return;
  }
  pthread_mutex_lock(&thread->join_lock);
  int err = 0;
  if (!thread->joined.load(std::memory_order_relaxed)) {
    err = z_posix_calls.pthread_join(thread->pthread, NULL);
    if (err == 0)
      thread->joined.store(true, std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&thread->join_lock);
  if (err != 0)
    z_diag_error("ZUThread::z_uthread_wait_internal: DosWaitThread() failed");
}

void z_uthread_free_internal(ZUThread *thread) noexcept {
  /* The last reference: nobody joins any more. A thread never joined is
   * detached, so that the system reclaims it when it ends (or at once, if
   * it has); the ending thread itself may be the one freeing it. */
  if (!thread->joined.load(std::memory_order_relaxed))
    pthread_detach(thread->pthread);
  pthread_mutex_destroy(&thread->join_lock);
  thread->sched_id.~atomic();
  thread->joined.~atomic();
  z_free(thread);
}

zboolean z_uthread_set_priority_internal(ZUThread *thread, ZUThreadPriority prio) noexcept {
  pthread_t target = pthread_self();
  zintptr id = z_uthread_sched_self_internal();
  if (thread != NULL) {
    /* A joined thread's pthread_t may belong to another thread by now. */
    if (thread->joined.load(std::memory_order_relaxed)) {
      z_diag_warning("ZUThread::z_uthread_set_priority: DosSetPriority() failed");
      return FALSE;
    }
    target = thread->pthread;
    /* A thread just started tells its id as its very first step. */
    while ((id = thread->sched_id.load(std::memory_order_acquire)) == 0)
      sched_yield();
  }
  switch (z_uthread_sched_apply_internal(target, id, prio)) {
    case Z_UTHREAD_SCHED_APPLIED:
    case Z_UTHREAD_SCHED_RECORDED:
      return TRUE;
    case Z_UTHREAD_SCHED_FAILED:
      break;
  }
  z_diag_warning("ZUThread::z_uthread_set_priority: DosSetPriority() failed");
  return FALSE;
}

zint32 z_uthread_ideal_count_internal(void) noexcept {
  long count = z_posix_calls.sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) {
    z_diag_warning("ZUThread::z_uthread_ideal_count: failed to call DosQuerySysInfo()");
    return 1;
  }
  return count > INT32_MAX ? INT32_MAX : static_cast<zint32>(count);
}

zint32 z_uthread_sleep_internal(zuint32 msec) noexcept {
  struct timespec request = {static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
  struct timespec remain;
  /* A signal handler that ran meanwhile does not shorten the sleep. */
  while (z_posix_calls.nanosleep(&request, &remain) != 0) {
    if (errno != EINTR)
      return -1;
    request = remain;
  }
  return 0;
}

void z_uthread_yield_internal(void) noexcept { sched_yield(); }

zpointer z_uthread_current_id_internal(void) noexcept {
  pthread_t self = pthread_self();
  zpointer id = NULL;
  memcpy(&id, &self, sizeof self < sizeof id ? sizeof self : sizeof id);
  return id;
}
