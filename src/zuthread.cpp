// SPDX-License-Identifier: MIT
/*
 * src/zuthread.cpp: threads and thread-local keys, the platform-neutral
 * part: the thread record's common part and its references, the start
 * handshake, the current thread, exit codes and join, the keys' own
 * objects, their slots' allocation and the destructor records. The back
 * end (src/posix/zuthread.cpp or src/os2/zuthread.cpp) starts, ends and
 * waits for platform threads and keeps the values of the slots.
 *
 * Every thread that the library starts holds a reference to its record in
 * its value of zz_uthread_specific_data, dropped by the key's destroy
 * function when the thread ends. The creator holds zz_uthread_new_spin
 * from before the platform thread starts until the record is complete; the
 * new thread passes through it before it runs the caller's function.
 *
 * Keys get their slot on first use, under zz_uthread_tls_mutex. A key with
 * a destroy function also gets a record on zz_uthread_tls_destructors,
 * pushed before the slot is published in the key, so that whoever sees the
 * slot also finds the record. Records are never removed while the library
 * runs, so a thread that ends walks the list without a lock.
 *
 * Lock order: zz_uthread_tls_mutex, then the atomic layer's.
 */
#include <zcore/zuthread.h>

#include <zcore/zatomic.h>
#include <zcore/zmem.h>
#include <zcore/zmutex.h>
#include <zcore/zspinlock.h>

#include "zannotate.h"
#include "zdiag.h"
#include "zuthread-private.h"

/* Set by z_uthread_init and cleared by z_uthread_shutdown, while no other
 * thread uses the library. */
static ZUThreadKey *zz_uthread_specific_data = NULL;
static ZSpinLock *zz_uthread_new_spin = NULL;

struct ZUThreadDestructor {
  zpointer slot;
  void (*free_func)(zpointer data);
  ZUThreadDestructor *next;
};

static ZUThreadDestructor *zz_uthread_tls_destructors = NULL; /* atomic */
static ZMutex *zz_uthread_tls_mutex = NULL;

/* The library's own key's destructor record, which is not from the
 * allocator table (the table may differ from one cycle to the next) and
 * goes on the list again at every initialisation. It changes only while
 * no other thread uses the library. */
static ZUThreadDestructor zz_uthread_lasting_record;

/* Destroy functions that keep storing values would keep a thread from
 * ending; after this many passes what is left stays undestroyed. */
static constexpr int zz_uthread_max_destructor_passes = 4;

/* The first use of a key: its slot and destructor record, under the lock,
 * unless another thread was faster. */
__attribute__((noinline)) zpointer z_uthread_local_alloc_slot_internal(ZUThreadKey *key) noexcept {
  /* Without the lock (its creation failed at initialisation, which said
   * so) no slot can be handed out safely. */
  if (!z_mutex_lock(zz_uthread_tls_mutex))
    return NULL;
  zpointer slot = key->key; /* writes happen under the lock */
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
  slot = z_uthread_slot_new_internal();
  if (slot == NULL) {
    z_free(record);
    z_mutex_unlock(zz_uthread_tls_mutex);
    return NULL;
  }
  if (record != NULL) {
    record->slot = slot;
    record->free_func = key->free_func;
    record->next = static_cast<ZUThreadDestructor *>(z_atomic_pointer_get(&zz_uthread_tls_destructors));
    if (!z_atomic_pointer_compare_and_exchange(&zz_uthread_tls_destructors, record->next, record)) {
      z_diag_error("ZUThread::zz_uthread_get_tls_key: z_atomic_pointer_compare_and_exchange() failed");
      z_uthread_slot_free_internal(slot);
      z_free(record);
      z_mutex_unlock(zz_uthread_tls_mutex);
      return NULL;
    }
  }
  /* Published atomically: readers take the first step without the lock. */
  z_uthread_publish_slot(key, slot);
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
      if (record->slot == NULL || record->free_func == NULL)
        continue;
      zpointer value = z_uthread_slot_get_internal(record->slot);
      if (value == NULL)
        continue;
      z_uthread_slot_clear_internal(record->slot);
      record->free_func(value);
      was_called = true;
    }
    if (!was_called)
      return;
    if (pass == zz_uthread_max_destructor_passes) {
      head = static_cast<ZUThreadDestructor *>(z_atomic_pointer_get(&zz_uthread_tls_destructors));
      for (ZUThreadDestructor *record = head; record != NULL; record = record->next)
        if (z_uthread_slot_get_internal(record->slot) != NULL) {
          z_diag_warning("ZUThread::zz_uthread_clean_destructors: thread-local values are still set after %d "
                         "destructor passes",
                         zz_uthread_max_destructor_passes);
          break;
        }
      return;
    }
  }
}

/* Gives key, the library's own key, the one slot that it keeps for the
 * life of the process, and registers key's destroy function for this
 * cycle. */
static bool zz_uthread_local_bind_lasting(ZUThreadKey *key) {
  zpointer slot = z_uthread_slot_lasting_internal();
  if (slot == NULL)
    return false;
  ZUThreadDestructor *record = &zz_uthread_lasting_record;
  record->slot = slot;
  record->free_func = key->free_func;
  record->next = static_cast<ZUThreadDestructor *>(z_atomic_pointer_get(&zz_uthread_tls_destructors));
  z_atomic_pointer_set(&zz_uthread_tls_destructors, record);
  z_uthread_publish_slot(key, slot);
  return true;
}

static void zz_uthread_cleanup(zpointer data) { z_uthread_unref(static_cast<ZUThread *>(data)); }

/* The first code of a new thread, called by the back end's start routine. */
static zpointer zz_uthread_proxy(zpointer data) {
  ZUThreadBase *base = static_cast<ZUThreadBase *>(data);
  z_uthread_set_local(zz_uthread_specific_data, data);
  /* Blocks until the creator has filled in func, data and the rest. */
  z_spinlock_lock(zz_uthread_new_spin);
  z_spinlock_unlock(zz_uthread_new_spin);
  base->func(base->data);
  /* Among the values is the thread's own reference to its record, which
   * may be the last one: the record is not touched after this. */
  zz_uthread_clean_destructors();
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
    if (zz_uthread_specific_data != NULL && !zz_uthread_local_bind_lasting(zz_uthread_specific_data)) {
      z_uthread_local_free(zz_uthread_specific_data);
      zz_uthread_specific_data = NULL;
    }
  }
  if (zz_uthread_new_spin == NULL)
    zz_uthread_new_spin = z_spinlock_new();
  if (zz_uthread_tls_mutex == NULL)
    zz_uthread_tls_mutex = z_mutex_new();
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
  z_uthread_shutdown_internal();
  if (zz_uthread_tls_mutex != NULL) {
    z_mutex_free(zz_uthread_tls_mutex);
    zz_uthread_tls_mutex = NULL;
  }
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
  zz_uthread_clean_destructors();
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
