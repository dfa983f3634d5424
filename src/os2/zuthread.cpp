// SPDX-License-Identifier: MIT
/*
 * src/os2/zuthread.cpp: threads and thread-local keys, the platform part.
 * Relies on the layer's _beginthread, _endthread and _gettid, DosWaitThread,
 * DosGetInfoBlocks, DosSetPriority (and os2_thread_query_priority for
 * another thread's level), DosQuerySysInfo, DosSleep, and its thread-local
 * memory (DosAllocThreadLocalMemory with os2_tls_get and os2_tls_set).
 *
 * A key's slot word is its PTLSSLOT; the front end allocates it on the
 * key's first use and keeps the destructor records.
 */
#include <zcore/zmem.h>

#include "os2/os2.h"
#include "zdiag.h"
#include "zuthread-private.h"

struct ZUThread_ {
  ZUThreadBase base; /* first: a ZUThread * is a ZUThreadBase * */
  zuint32 hdl;       /* the platform's thread identifier */
  zpointer (*proxy)(zpointer data);
};

/* The library's own slot, kept for the process so that init and shutdown
 * cycles do not use up thread-local memory. It changes only while no other
 * thread uses the library. */
static PTLSSLOT zz_uthread_lasting_slot = NULL;

/* The key's slot, allocated on first use; NULL on failure. Every use after
 * the first takes only the first step, which stays inline. */
static inline PTLSSLOT zz_uthread_get_tls_key(ZUThreadKey *key) {
  auto slot = static_cast<PTLSSLOT>(z_uthread_load_slot(key));
  if (__builtin_expect(slot != NULL, 1))
    return slot;
  return static_cast<PTLSSLOT>(z_uthread_local_alloc_slot_internal(key));
}

zpointer z_uthread_slot_new_internal(void) noexcept {
  PTLSSLOT slot;
  if (DosAllocThreadLocalMemory(1, &slot) != NO_ERROR)
    return z_diag_fail<zpointer>(NULL, "ZUThread::zz_uthread_get_tls_key: DosAllocThreadLocalMemory() failed");
  return slot;
}

void z_uthread_slot_free_internal(zpointer slot) noexcept {
  if (DosFreeThreadLocalMemory(static_cast<PTLSSLOT>(slot)) != NO_ERROR)
    z_diag_error("ZUThread::zz_uthread_get_tls_key: DosFreeThreadLocalMemory() failed");
}

zpointer z_uthread_slot_get_internal(zpointer slot) noexcept {
  return reinterpret_cast<zpointer>(os2_tls_get(static_cast<PTLSSLOT>(slot)));
}

void z_uthread_slot_clear_internal(zpointer slot) noexcept { os2_tls_set(static_cast<PTLSSLOT>(slot), 0); }

zpointer z_uthread_slot_lasting_internal(void) noexcept {
  if (zz_uthread_lasting_slot == NULL) {
    PTLSSLOT slot;
    if (DosAllocThreadLocalMemory(1, &slot) != NO_ERROR)
      return z_diag_fail<zpointer>(NULL, "ZUThread::zz_uthread_get_tls_key: DosAllocThreadLocalMemory() failed");
    zz_uthread_lasting_slot = slot;
  }
  return zz_uthread_lasting_slot;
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

void z_uthread_init_internal(void) noexcept {}

void z_uthread_shutdown_internal(void) noexcept {
  if (zz_uthread_lasting_slot != NULL)
    os2_tls_clear(zz_uthread_lasting_slot);
}

/* The platform start routine of every thread the library starts. */
static void zz_uthread_os2_proxy(void *data) {
  auto *thread = static_cast<ZUThread *>(data);
  thread->proxy(thread);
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
