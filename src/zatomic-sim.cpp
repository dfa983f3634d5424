// SPDX-License-Identifier: MIT
/*
 * src/zatomic-sim.cpp: the atomic operations simulated with one
 * process-wide ZMutex, for builds that must not rely on the processor's
 * atomic instructions. Every operation takes the mutex, reads, computes and
 * writes the plain word, and releases it, so all of them are totally
 * ordered and each is a full barrier.
 *
 * The mutex is taken last of all locks and nothing is called while it is
 * held, so it never nests with another lock. Without it (before z_core_init
 * or after z_core_shutdown) z_mutex_lock(NULL) returns FALSE at once and the
 * operations run unprotected; their lock results are ignored for that
 * reason, and a failing lock has printed its own line.
 */
#include <zcore/zatomic.h>

#include <zcore/zmutex.h>

#include "zatomic-private.h"

static ZMutex *zz_atomic_mutex = NULL;

namespace {

/* Runs op under the process-wide mutex and returns its result. */
template <typename Op>
inline auto zz_atomic_locked(Op op) {
  z_mutex_lock(zz_atomic_mutex);
  auto result = op();
  z_mutex_unlock(zz_atomic_mutex);
  return result;
}

}  // namespace

extern "C" {

Z_API zint32 z_atomic_int_get(const zint32 *atomic) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] { return *atomic; });
}

Z_API void z_atomic_int_set(zint32 *atomic, zint32 val) noexcept {
  if (atomic != NULL)
    zz_atomic_locked([&] { return *atomic = val; });
}

Z_API void z_atomic_int_inc(zint32 *atomic) noexcept {
  if (atomic != NULL)
    zz_atomic_locked([&] { return *atomic = static_cast<zint32>(static_cast<zuint32>(*atomic) + 1u); });
}

Z_API zboolean z_atomic_int_dec_and_test(zint32 *atomic) noexcept {
  if (atomic == NULL)
    return FALSE;
  return zz_atomic_locked([&] {
    *atomic = static_cast<zint32>(static_cast<zuint32>(*atomic) - 1u);
    return *atomic == 0 ? TRUE : FALSE;
  });
}

Z_API zboolean z_atomic_int_compare_and_exchange(zint32 *atomic, zint32 oldval, zint32 newval) noexcept {
  if (atomic == NULL)
    return FALSE;
  return zz_atomic_locked([&] {
    if (*atomic != oldval)
      return FALSE;
    *atomic = newval;
    return TRUE;
  });
}

Z_API zint32 z_atomic_int_add(zint32 *atomic, zint32 val) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] {
    zint32 old = *atomic;
    *atomic = static_cast<zint32>(static_cast<zuint32>(old) + static_cast<zuint32>(val));
    return old;
  });
}

Z_API zuint32 z_atomic_int_and(zuint32 *atomic, zuint32 val) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] {
    zuint32 old = *atomic;
    *atomic = old & val;
    return old;
  });
}

Z_API zuint32 z_atomic_int_or(zuint32 *atomic, zuint32 val) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] {
    zuint32 old = *atomic;
    *atomic = old | val;
    return old;
  });
}

Z_API zuint32 z_atomic_int_xor(zuint32 *atomic, zuint32 val) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] {
    zuint32 old = *atomic;
    *atomic = old ^ val;
    return old;
  });
}

Z_API zpointer z_atomic_pointer_get(const void *atomic) noexcept {
  if (atomic == NULL)
    return NULL;
  return zz_atomic_locked([&] { return *static_cast<const zpointer *>(atomic); });
}

Z_API void z_atomic_pointer_set(void *atomic, zpointer val) noexcept {
  if (atomic != NULL)
    zz_atomic_locked([&] { return *static_cast<zpointer *>(atomic) = val; });
}

Z_API zboolean z_atomic_pointer_compare_and_exchange(void *atomic, zpointer oldval, zpointer newval) noexcept {
  if (atomic == NULL)
    return FALSE;
  return zz_atomic_locked([&] {
    auto *word = static_cast<zpointer *>(atomic);
    if (*word != oldval)
      return FALSE;
    *word = newval;
    return TRUE;
  });
}

Z_API zintptr z_atomic_pointer_add(void *atomic, zintptr val) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] {
    auto *word = static_cast<zuintptr *>(atomic);
    zuintptr old = *word;
    *word = old + static_cast<zuintptr>(val);
    return static_cast<zintptr>(old);
  });
}

Z_API zuintptr z_atomic_pointer_and(void *atomic, zuintptr val) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] {
    auto *word = static_cast<zuintptr *>(atomic);
    zuintptr old = *word;
    *word = old & val;
    return old;
  });
}

Z_API zuintptr z_atomic_pointer_or(void *atomic, zuintptr val) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] {
    auto *word = static_cast<zuintptr *>(atomic);
    zuintptr old = *word;
    *word = old | val;
    return old;
  });
}

Z_API zuintptr z_atomic_pointer_xor(void *atomic, zuintptr val) noexcept {
  if (atomic == NULL)
    return 0;
  return zz_atomic_locked([&] {
    auto *word = static_cast<zuintptr *>(atomic);
    zuintptr old = *word;
    *word = old ^ val;
    return old;
  });
}

Z_API zboolean z_atomic_is_lock_free(void) noexcept { return FALSE; }

} /* extern "C" */

void z_atomic_thread_init(void) noexcept {
  /* A failing z_mutex_new has printed its line; the operations then run
   * without the lock, as before the library was initialised. */
  if (zz_atomic_mutex == NULL)
    zz_atomic_mutex = z_mutex_new();
}

void z_atomic_thread_shutdown(void) noexcept {
  if (zz_atomic_mutex != NULL) {
    z_mutex_free(zz_atomic_mutex);
    zz_atomic_mutex = NULL;
  }
}
