// SPDX-License-Identifier: MIT
/*
 * src/zuthread.cpp: threads and thread-local keys, the platform-neutral
 * part: the thread record's common part and its references, the start
 * handshake, the current thread, exit codes and join, and the keys' own
 * objects. The back end (src/posix/zuthread.cpp or src/os2/zuthread.cpp)
 * starts, ends and waits for platform threads and keeps the values of the
 * keys.
 *
 * Every thread that the library starts holds a reference to its record in
 * its value of zz_uthread_specific_data, dropped by the key's destroy
 * function when the thread ends. The creator holds zz_uthread_new_spin
 * from before the platform thread starts until the record is complete; the
 * new thread passes through it before it runs the caller's function.
 */
#include <zcore/zuthread.h>

#include <zcore/zatomic.h>
#include <zcore/zmem.h>
#include <zcore/zspinlock.h>

#include "zannotate.h"
#include "zdiag.h"
#include "zuthread-private.h"

/* Set by z_uthread_init and cleared by z_uthread_shutdown, while no other
 * thread uses the library. */
static ZUThreadKey *zz_uthread_specific_data = NULL;
static ZSpinLock *zz_uthread_new_spin = NULL;

static void zz_uthread_cleanup(zpointer data) { z_uthread_unref(static_cast<ZUThread *>(data)); }

/* The first code of a new thread, called by the back end's start routine. */
static zpointer zz_uthread_proxy(zpointer data) {
  ZUThreadBase *base = static_cast<ZUThreadBase *>(data);
  z_uthread_set_local(zz_uthread_specific_data, data);
  /* Blocks until the creator has filled in func, data and the rest. */
  z_spinlock_lock(zz_uthread_new_spin);
  z_spinlock_unlock(zz_uthread_new_spin);
  base->func(base->data);
  return NULL;
}

/* Each failure prints its line and leaves its piece NULL; what was made is
 * released by the next shutdown, and the next initialisation tries again.
 * Threads cannot be started while a piece is missing. */
void z_uthread_init(void) noexcept {
  if (zz_uthread_specific_data == NULL) {
    zz_uthread_specific_data = z_uthread_local_new(zz_uthread_cleanup);
    /* The slot is bound now, so that a new thread registering itself
     * allocates nothing and cannot fail. */
    if (zz_uthread_specific_data != NULL && !z_uthread_local_bind_lasting_internal(zz_uthread_specific_data)) {
      z_uthread_local_free(zz_uthread_specific_data);
      zz_uthread_specific_data = NULL;
    }
  }
  if (zz_uthread_new_spin == NULL)
    zz_uthread_new_spin = z_spinlock_new();
  z_uthread_init_internal();
}

void z_uthread_shutdown(void) noexcept {
  if (zz_uthread_specific_data != NULL) {
    ZUThread *own = static_cast<ZUThread *>(z_uthread_get_local(zz_uthread_specific_data));
    if (own != NULL) {
      z_uthread_unref(own);
      z_uthread_set_local(zz_uthread_specific_data, NULL);
    }
    z_uthread_local_free(zz_uthread_specific_data);
    zz_uthread_specific_data = NULL;
  }
  if (zz_uthread_new_spin != NULL) {
    z_spinlock_free(zz_uthread_new_spin);
    zz_uthread_new_spin = NULL;
  }
  z_uthread_shutdown_internal();
}

extern "C" {

Z_API ZUThread *z_uthread_create_full(zpointer (*func)(zpointer data), zpointer data, zboolean joinable,
                                      ZUThreadPriority prio, zsize stack_size) noexcept {
  /* Without the spinlock (before z_core_init) the new thread could run
   * before its record is filled in; without the key it could not find its
   * record. */
  if (func == NULL || zz_uthread_new_spin == NULL || zz_uthread_specific_data == NULL)
    return NULL;
  z_spinlock_lock(zz_uthread_new_spin);
  ZUThread *thread = z_uthread_create_internal(zz_uthread_proxy, joinable, prio, stack_size);
  if (thread != NULL) {
    ZUThreadBase *base = z_uthread_base(thread);
    base->ref_count = 2; /* the caller's and the thread's own */
    base->ours = TRUE;
    base->joinable = joinable;
    base->func = func;
    base->data = data;
  }
  z_spinlock_unlock(zz_uthread_new_spin);
  return thread;
}

Z_API ZUThread *z_uthread_create(zpointer (*func)(zpointer data), zpointer data, zboolean joinable) noexcept {
  return z_uthread_create_full(func, data, joinable, Z_UTHREAD_PRIORITY_INHERIT, 0);
}

Z_API void z_uthread_exit(zint32 code) noexcept {
  ZUThread *cur = z_uthread_current();
  if (cur == NULL)
    return;
  ZUThreadBase *base = z_uthread_base(cur);
  if (!base->ours) {
    z_diag_warning("ZUThread::z_uthread_exit: z_uthread_exit() cannot be called from an unknown thread");
    return;
  }
  base->ret_code = code;
  z_uthread_exit_internal();
}

Z_API zint32 z_uthread_join(ZUThread *thread) noexcept {
  if (thread == NULL || !z_uthread_base(thread)->joinable)
    return -1;
  z_uthread_wait_internal(thread);
  return z_uthread_base(thread)->ret_code;
}

Z_API ZUThread *z_uthread_current(void) noexcept {
  if (zz_uthread_specific_data == NULL)
    return NULL;
  ZUThread *thread = static_cast<ZUThread *>(z_uthread_get_local(zz_uthread_specific_data));
  if (thread != NULL)
    return thread;
  auto *base = static_cast<ZUThreadBase *>(z_malloc0(sizeof(ZUThreadBase)));
  if (base == NULL)
    return z_diag_fail<ZUThread *>(NULL, "ZUThread::z_uthread_current: failed to allocate memory");
  base->ref_count = 1;
  /* A record that cannot be stored would be lost on return. */
  if (!z_uthread_set_local_internal(zz_uthread_specific_data, base)) {
    z_free(base);
    return NULL;
  }
  return reinterpret_cast<ZUThread *>(base);
}

Z_API zint32 z_uthread_ideal_count(void) noexcept { return z_uthread_ideal_count_internal(); }

Z_API void z_uthread_ref(ZUThread *thread) noexcept {
  if (thread != NULL)
    z_atomic_int_inc(&z_uthread_base(thread)->ref_count);
}

Z_API void z_uthread_unref(ZUThread *thread) noexcept {
  if (thread == NULL || !z_atomic_int_dec_and_test(&z_uthread_base(thread)->ref_count))
    return;
  if (z_uthread_base(thread)->ours)
    z_uthread_free_internal(thread);
  else
    z_free(thread);
}

Z_API zint32 z_uthread_sleep(zuint32 msec) noexcept { return z_uthread_sleep_internal(msec); }

Z_API void z_uthread_yield(void) noexcept { z_uthread_yield_internal(); }

Z_API zboolean z_uthread_set_priority(ZUThread *thread, ZUThreadPriority prio) noexcept {
  if (thread == NULL || static_cast<zuint32>(prio) > Z_UTHREAD_PRIORITY_TIMECRITICAL)
    return FALSE;
  ZUThreadBase *base = z_uthread_base(thread);
  /* A record of a thread the library did not start has no platform
   * identifier; only its own thread can hold it as its current record. */
  ZUThread *target = thread;
  if (!base->ours) {
    if (z_uthread_get_local(zz_uthread_specific_data) != thread)
      return FALSE;
    target = NULL;
  }
  if (!z_uthread_set_priority_internal(target, prio))
    return FALSE;
  base->prio = prio;
  return TRUE;
}

Z_API zpointer z_uthread_current_id(void) noexcept { return z_uthread_current_id_internal(); }

Z_API ZUThreadKey *z_uthread_local_new(void (*free_func)(zpointer data)) noexcept {
  auto *key = static_cast<ZUThreadKey *>(z_malloc0(sizeof(ZUThreadKey)));
  if (key == NULL)
    return z_diag_fail<ZUThreadKey *>(NULL, "ZUThread::z_uthread_local_new: failed to allocate memory");
  key->free_func = free_func;
  /* The slot is published with an atomic store and read without the lock. */
  z_annotate_ignore(&key->key, sizeof key->key);
  return key;
}

Z_API void z_uthread_local_free(ZUThreadKey *key) noexcept {
  /* The slot and its destructor record stay: threads that still hold a
   * value get it destroyed when they end. */
  z_free(key);
}

Z_API zpointer z_uthread_get_local(ZUThreadKey *key) noexcept {
  return key == NULL ? NULL : z_uthread_get_local_internal(key);
}

Z_API void z_uthread_set_local(ZUThreadKey *key, zpointer value) noexcept {
  if (key != NULL)
    z_uthread_set_local_internal(key, value);
}

Z_API void z_uthread_replace_local(ZUThreadKey *key, zpointer value) noexcept {
  zpointer old;
  if (key == NULL || !z_uthread_peek_local_internal(key, &old))
    return;
  /* Replacing a value by itself must not destroy what stays stored. */
  if (old != NULL && old != value && key->free_func != NULL)
    key->free_func(old);
  z_uthread_set_local_internal(key, value);
}

} /* extern "C" */
