// SPDX-License-Identifier: MIT
/*
 * src/os2/zuthread.cpp: threads and thread-local keys, the platform part.
 * Relies on the layer's _beginthread, _endthread and _gettid, DosWaitThread,
 * DosGetInfoBlocks, DosSetPriority (and os2_thread_query_priority for
 * another thread's level), DosQuerySysInfo, DosSleep, and its thread-local
 * memory (DosAllocThreadLocalMemory with os2_tls_get and os2_tls_set).
 *
 * Keys get their slot on first use, under zz_uthread_tls_mutex. A key with
 * a destroy function also gets a record on zz_uthread_tls_destructors,
 * pushed before the slot is published in the key, so that whoever sees the
 * slot also finds the record. Records are never removed while the library
 * runs, so a thread that ends walks the list without a lock.
 *
 * Lock order: zz_uthread_tls_mutex, then the atomic layer's.
 */
#include <zcore/zatomic.h>
#include <zcore/zmem.h>
#include <zcore/zmutex.h>

#include <atomic>

#include "os2/os2.h"
#include "zdiag.h"
#include "zuthread-private.h"

struct ZUThread_ {
  ZUThreadBase base; /* first: a ZUThread * is a ZUThreadBase * */
  zuint32 hdl;       /* the platform's thread identifier */
  zpointer (*proxy)(zpointer data);
};

struct ZUThreadDestructor {
  PTLSSLOT key;
  void (*free_func)(zpointer data);
  ZUThreadDestructor *next;
};

static ZUThreadDestructor *zz_uthread_tls_destructors = NULL; /* atomic */
static ZMutex *zz_uthread_tls_mutex = NULL;

/* The library's own slot, kept for the process so that init and shutdown
 * cycles do not use up thread-local memory, and its destructor record,
 * which is not from the allocator table (the table may differ from one
 * cycle to the next) and goes on the list again at every initialisation.
 * Both change only while no other thread uses the library. */
static PTLSSLOT zz_uthread_lasting_slot = NULL;
static ZUThreadDestructor zz_uthread_lasting_record;

/* Destroy functions that keep storing values would keep a thread from
 * ending; after this many passes what is left stays undestroyed. */
static constexpr int zz_uthread_max_destructor_passes = 4;

/* The key's slot word, read and published atomically. The native build's
 * atomic operations are the processor's own, so the read on every use of a
 * key is made here, inline; the simulated build goes through its lock. */
#ifdef ZCORE_ATOMIC_SIM
static inline PTLSSLOT zz_uthread_load_slot(ZUThreadKey *key) {
  return static_cast<PTLSSLOT>(z_atomic_pointer_get(&key->key));
}
static inline void zz_uthread_publish_slot(ZUThreadKey *key, PTLSSLOT slot) { z_atomic_pointer_set(&key->key, slot); }
#else
static inline PTLSSLOT zz_uthread_load_slot(ZUThreadKey *key) {
  return static_cast<PTLSSLOT>(std::atomic_ref<zpointer>(key->key).load(std::memory_order_acquire));
}
static inline void zz_uthread_publish_slot(ZUThreadKey *key, PTLSSLOT slot) {
  std::atomic_ref<zpointer>(key->key).store(slot, std::memory_order_release);
}
#endif

static PTLSSLOT zz_uthread_alloc_tls_key(ZUThreadKey *key);

/* The key's slot, allocated on first use; NULL on failure. Every use after
 * the first takes only the first step, which stays inline. */
static inline PTLSSLOT zz_uthread_get_tls_key(ZUThreadKey *key) {
  PTLSSLOT slot = zz_uthread_load_slot(key);
  if (__builtin_expect(slot != NULL, 1))
    return slot;
  return zz_uthread_alloc_tls_key(key);
}

/* The first use of a key: its slot and destructor record, under the lock,
 * unless another thread was faster. */
__attribute__((noinline)) static PTLSSLOT zz_uthread_alloc_tls_key(ZUThreadKey *key) {
  PTLSSLOT slot;
  /* Without the lock (its creation failed at initialisation, which said
   * so) no slot can be handed out safely. */
  if (!z_mutex_lock(zz_uthread_tls_mutex))
    return NULL;
  slot = static_cast<PTLSSLOT>(key->key); /* writes happen under the lock */
  if (slot != NULL) {
    z_mutex_unlock(zz_uthread_tls_mutex);
    return slot;
  }
  ZUThreadDestructor *record = NULL;
  if (key->free_func != NULL) {
    record = static_cast<ZUThreadDestructor *>(z_malloc0(sizeof(ZUThreadDestructor)));
    if (record == NULL) {
      z_diag_error("ZUThread::zz_uthread_get_tls_key: failed to allocate memory");
      z_mutex_unlock(zz_uthread_tls_mutex);
      return NULL;
    }
  }
  if (DosAllocThreadLocalMemory(1, &slot) != NO_ERROR) {
    z_diag_error("ZUThread::zz_uthread_get_tls_key: DosAllocThreadLocalMemory() failed");
    z_free(record);
    z_mutex_unlock(zz_uthread_tls_mutex);
    return NULL;
  }
  if (record != NULL) {
    record->key = slot;
    record->free_func = key->free_func;
    record->next = static_cast<ZUThreadDestructor *>(z_atomic_pointer_get(&zz_uthread_tls_destructors));
    if (!z_atomic_pointer_compare_and_exchange(&zz_uthread_tls_destructors, record->next, record)) {
      z_diag_error("ZUThread::zz_uthread_get_tls_key: z_atomic_pointer_compare_and_exchange() failed");
      if (DosFreeThreadLocalMemory(slot) != NO_ERROR)
        z_diag_error("ZUThread::zz_uthread_get_tls_key: DosFreeThreadLocalMemory() failed");
      z_free(record);
      z_mutex_unlock(zz_uthread_tls_mutex);
      return NULL;
    }
  }
  /* Published atomically: readers take the first step above without the
   * lock. */
  zz_uthread_publish_slot(key, slot);
  z_mutex_unlock(zz_uthread_tls_mutex);
  return slot;
}

/* Destroys the calling thread's values of every key with a destroy
 * function, the most recently allocated slot first, clearing each slot
 * before its destroy function runs. A pass in which a destroy function ran
 * is followed by another, since it may have stored new values. */
static void zz_uthread_clean_destructors() {
  for (int pass = 1;; pass++) {
    bool was_called = false;
    auto *head = static_cast<ZUThreadDestructor *>(z_atomic_pointer_get(&zz_uthread_tls_destructors));
    for (ZUThreadDestructor *record = head; record != NULL; record = record->next) {
      if (record->key == NULL || record->free_func == NULL)
        continue;
      uintptr_t value = os2_tls_get(record->key);
      if (value == 0)
        continue;
      os2_tls_set(record->key, 0);
      record->free_func(reinterpret_cast<zpointer>(value));
      was_called = true;
    }
    if (!was_called)
      return;
    if (pass == zz_uthread_max_destructor_passes) {
      head = static_cast<ZUThreadDestructor *>(z_atomic_pointer_get(&zz_uthread_tls_destructors));
      for (ZUThreadDestructor *record = head; record != NULL; record = record->next)
        if (os2_tls_get(record->key) != 0) {
          z_diag_warning("ZUThread::zz_uthread_clean_destructors: thread-local values are still set after %d "
                         "destructor passes",
                         zz_uthread_max_destructor_passes);
          break;
        }
      return;
    }
  }
}

zpointer z_uthread_get_local_internal(ZUThreadKey *key) noexcept {
  PTLSSLOT slot = zz_uthread_get_tls_key(key);
  return slot == NULL ? NULL : reinterpret_cast<zpointer>(os2_tls_get(slot));
}

zboolean z_uthread_peek_local_internal(ZUThreadKey *key, zpointer *value) noexcept {
  PTLSSLOT slot = zz_uthread_get_tls_key(key);
  if (slot == NULL)
    return FALSE;
  *value = reinterpret_cast<zpointer>(os2_tls_get(slot));
  return TRUE;
}

zboolean z_uthread_set_local_internal(ZUThreadKey *key, zpointer value) noexcept {
  PTLSSLOT slot = zz_uthread_get_tls_key(key);
  return slot != NULL && os2_tls_set(slot, reinterpret_cast<uintptr_t>(value)) == NO_ERROR;
}

void z_uthread_init_internal(void) noexcept {
  if (zz_uthread_tls_mutex == NULL)
    zz_uthread_tls_mutex = z_mutex_new();
}

zboolean z_uthread_local_bind_lasting_internal(ZUThreadKey *key) noexcept {
  if (zz_uthread_lasting_slot == NULL) {
    PTLSSLOT slot;
    if (DosAllocThreadLocalMemory(1, &slot) != NO_ERROR)
      return z_diag_fail<zboolean>(FALSE, "ZUThread::zz_uthread_get_tls_key: DosAllocThreadLocalMemory() failed");
    zz_uthread_lasting_slot = slot;
  }
  ZUThreadDestructor *record = &zz_uthread_lasting_record;
  record->key = zz_uthread_lasting_slot;
  record->free_func = key->free_func;
  record->next = static_cast<ZUThreadDestructor *>(z_atomic_pointer_get(&zz_uthread_tls_destructors));
  z_atomic_pointer_set(&zz_uthread_tls_destructors, record);
  zz_uthread_publish_slot(key, zz_uthread_lasting_slot);
  return TRUE;
}

void z_uthread_shutdown_internal(void) noexcept {
  zz_uthread_clean_destructors();
  auto *record = static_cast<ZUThreadDestructor *>(z_atomic_pointer_get(&zz_uthread_tls_destructors));
  z_atomic_pointer_set(&zz_uthread_tls_destructors, NULL);
  while (record != NULL) {
    ZUThreadDestructor *next = record->next;
    if (record != &zz_uthread_lasting_record)
      z_free(record);
    record = next;
  }
  /* Records that other threads still hold there are this cycle's; the
   * next cycle must not hand them out again. */
  if (zz_uthread_lasting_slot != NULL)
    os2_tls_clear(zz_uthread_lasting_slot);
  if (zz_uthread_tls_mutex != NULL) {
    z_mutex_free(zz_uthread_tls_mutex);
    zz_uthread_tls_mutex = NULL;
  }
}

/* The platform start routine of every thread the library starts. */
static void zz_uthread_os2_proxy(void *data) {
  auto *thread = static_cast<ZUThread *>(data);
  thread->proxy(thread);
  /* Among the values is the thread's own reference to its record, which
   * may be the last one: the record is not touched after this. */
  zz_uthread_clean_destructors();
}

ZUThread *z_uthread_create_internal(zpointer (*proxy)(zpointer data), zboolean joinable, ZUThreadPriority prio,
                                    zsize stack_size) noexcept {
  auto *thread = static_cast<ZUThread *>(z_malloc0(sizeof(ZUThread)));
  if (thread == NULL)
    return z_diag_fail<ZUThread *>(NULL, "ZUThread::z_uthread_create_internal: failed to allocate memory");
  thread->base.joinable = joinable;
  thread->base.ours = TRUE; /* so that z_uthread_set_priority reaches it below */
  thread->proxy = proxy;
  int tid = _beginthread(zz_uthread_os2_proxy, NULL, stack_size, thread);
  if (tid == 0) {
    z_free(thread);
    return z_diag_fail<ZUThread *>(NULL, "ZUThread::z_uthread_create_internal: _beginthread() failed");
  }
  thread->hdl = static_cast<zuint32>(tid);
  /* The new thread waits at the start handshake: it runs none of the
   * caller's code before its priority is set. A refusal has printed its
   * warning and leaves the inherited priority. */
  thread->base.prio = Z_UTHREAD_PRIORITY_INHERIT;
  z_uthread_set_priority(thread, prio);
  return thread;
}

void z_uthread_exit_internal(void) noexcept {
  zz_uthread_clean_destructors();
  _endthread();
}

void z_uthread_wait_internal(ZUThread *thread) noexcept {
  TID tid = thread->hdl;
  APIRET rc;
  do
    rc = DosWaitThread(&tid, DCWW_WAIT);
  while (rc == ERROR_INTERRUPT);
  /* 309: the thread has ended and its identifier is gone. */
  if (rc != NO_ERROR && rc != ERROR_INVALID_THREADID)
    z_diag_error("ZUThread::z_uthread_wait_internal: DosWaitThread() failed");
}

void z_uthread_free_internal(ZUThread *thread) noexcept { z_free(thread); }

/* The class and target level of prio; FALSE for a value without one. */
static bool zz_uthread_get_os2_priority(ZUThreadPriority prio, ULONG *thr_class, LONG *thr_level) {
  static constexpr struct {
    ULONG thr_class;
    LONG thr_level;
  } table[] = {
      {PRTYC_REGULAR, 0},      /* INHERIT: replaced below */
      {PRTYC_IDLETIME, 0},     {PRTYC_REGULAR, -31}, {PRTYC_REGULAR, -15}, {PRTYC_REGULAR, 0},
      {PRTYC_REGULAR, 15},     {PRTYC_REGULAR, 31},  {PRTYC_TIMECRITICAL, 0},
  };
  if (static_cast<zuint32>(prio) > Z_UTHREAD_PRIORITY_TIMECRITICAL)
    return false;
  if (prio == Z_UTHREAD_PRIORITY_INHERIT) {
    PTIB tib = NULL;
    if (DosGetInfoBlocks(&tib, NULL) != NO_ERROR) {
      z_diag_warning("ZUThread::zz_uthread_get_os2_priority: DosGetInfoBlocks() failed");
      *thr_class = PRTYC_REGULAR;
      *thr_level = 0;
      return true;
    }
    *thr_class = (tib->tib_ptib2->tib2_ulpri >> 8) & 0xffu;
    *thr_level = static_cast<LONG>(tib->tib_ptib2->tib2_ulpri & 0x1fu);
    return true;
  }
  *thr_class = table[prio].thr_class;
  *thr_level = table[prio].thr_level;
  return true;
}

zboolean z_uthread_set_priority_internal(ZUThread *thread, ZUThreadPriority prio) noexcept {
  PTIB tib = NULL;
  if (DosGetInfoBlocks(&tib, NULL) != NO_ERROR) {
    z_diag_warning("ZUThread::z_uthread_set_priority: DosGetInfoBlocks() failed");
    return FALSE;
  }
  ULONG id = thread != NULL ? thread->hdl : 0;
  /* The delta is taken against the target thread's own level, which for
   * another thread may differ from the caller's. */
  LONG present = static_cast<LONG>(tib->tib_ptib2->tib2_ulpri & 0x1fu);
  ULONG ulpri;
  if (id != 0 && id != tib->tib_ptib2->tib2_ultid && os2_thread_query_priority(id, &ulpri) == NO_ERROR)
    present = static_cast<LONG>(ulpri & 0x1fu);
  ULONG thr_class;
  LONG thr_level;
  if (!zz_uthread_get_os2_priority(prio, &thr_class, &thr_level))
    return FALSE;
  /* Levels run from 0 to 31; a target outside them would make a delta the
   * platform refuses, where it means the end of the range. */
  thr_level = thr_level < 0 ? 0 : thr_level > 31 ? 31 : thr_level;
  if (DosSetPriority(PRTYS_THREAD, thr_class, thr_level - present, id) != NO_ERROR) {
    z_diag_warning("ZUThread::z_uthread_set_priority: DosSetPriority() failed");
    return FALSE;
  }
  return TRUE;
}

zint32 z_uthread_ideal_count_internal(void) noexcept {
  ULONG count = 0;
  if (DosQuerySysInfo(QSV_NUMPROCESSORS, QSV_NUMPROCESSORS, &count, sizeof count) != NO_ERROR) {
    z_diag_warning("ZUThread::z_uthread_ideal_count: failed to call DosQuerySysInfo()");
    return 1;
  }
  return static_cast<zint32>(count);
}

zint32 z_uthread_sleep_internal(zuint32 msec) noexcept { return DosSleep(msec) == NO_ERROR ? 0 : -1; }

void z_uthread_yield_internal(void) noexcept { DosSleep(0); }

zpointer z_uthread_current_id_internal(void) noexcept {
  return reinterpret_cast<zpointer>(static_cast<zintptr>(_gettid()));
}
