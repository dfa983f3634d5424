// SPDX-License-Identifier: MIT
/*
 * src/zatomic.cpp: the atomic operations on the processor's own atomic
 * instructions, through std::atomic_ref on the caller's plain words. Every
 * operation is sequentially consistent, which gives the total order and the
 * full barrier that the mutex-based build gives by taking one lock. Each
 * operation also acquires and releases through the word for race detectors
 * (src/zannotate.h), which cannot see the instructions of an uninstrumented
 * library.
 */
#include <zcore/zatomic.h>

#include <atomic>

#include "zannotate.h"
#include "zatomic-private.h"

namespace {

static_assert(std::atomic_ref<zint32>::is_always_lock_free, "32-bit atomics must be lock-free");
static_assert(std::atomic_ref<zuintptr>::is_always_lock_free, "pointer-sized atomics must be lock-free");
static_assert(sizeof(zuintptr) == sizeof(zpointer), "a pointer fits a zuintptr");

/* Callers pass their variables as plain pointers; the const of a read is
 * the caller's promise not to be written through, not a property of the
 * word. */
inline std::atomic_ref<zint32> zz_atomic_int(const zint32 *atomic) {
  return std::atomic_ref<zint32>(*const_cast<zint32 *>(atomic));
}

inline std::atomic_ref<zuint32> zz_atomic_uint(zuint32 *atomic) { return std::atomic_ref<zuint32>(*atomic); }

inline std::atomic_ref<zuintptr> zz_atomic_word(const void *atomic) {
  return std::atomic_ref<zuintptr>(*static_cast<zuintptr *>(const_cast<void *>(atomic)));
}

}  // namespace

extern "C" {

Z_API zint32 z_atomic_int_get(const zint32 *atomic) noexcept {
  return atomic == NULL ? 0 : z_annotate_atomic(atomic, 4, [=]() mutable { return zz_atomic_int(atomic).load(); });
}

Z_API void z_atomic_int_set(zint32 *atomic, zint32 val) noexcept {
  if (atomic != NULL)
    z_annotate_atomic(atomic, 4, [=]() mutable {
      zz_atomic_int(atomic).store(val);
      return 0;
    });
}

Z_API void z_atomic_int_inc(zint32 *atomic) noexcept {
  if (atomic != NULL)
    z_annotate_atomic(atomic, 4, [=]() mutable { return zz_atomic_int(atomic).fetch_add(1); });
}

Z_API zboolean z_atomic_int_dec_and_test(zint32 *atomic) noexcept {
  if (atomic == NULL)
    return FALSE;
  return z_annotate_atomic(atomic, 4, [=]() mutable { return zz_atomic_int(atomic).fetch_sub(1); }) == 1 ? TRUE : FALSE;
}

Z_API zboolean z_atomic_int_compare_and_exchange(zint32 *atomic, zint32 oldval, zint32 newval) noexcept {
  if (atomic == NULL)
    return FALSE;
  return z_annotate_atomic(atomic, 4, [=]() mutable { return zz_atomic_int(atomic).compare_exchange_strong(oldval, newval); })
             ? TRUE
             : FALSE;
}

Z_API zint32 z_atomic_int_add(zint32 *atomic, zint32 val) noexcept {
  /* atomic_ref's fetch_add on a signed type wraps in two's complement. */
  return atomic == NULL ? 0 : z_annotate_atomic(atomic, 4, [=]() mutable { return zz_atomic_int(atomic).fetch_add(val); });
}

Z_API zuint32 z_atomic_int_and(zuint32 *atomic, zuint32 val) noexcept {
  return atomic == NULL ? 0 : z_annotate_atomic(atomic, 4, [=]() mutable { return zz_atomic_uint(atomic).fetch_and(val); });
}

Z_API zuint32 z_atomic_int_or(zuint32 *atomic, zuint32 val) noexcept {
  return atomic == NULL ? 0 : z_annotate_atomic(atomic, 4, [=]() mutable { return zz_atomic_uint(atomic).fetch_or(val); });
}

Z_API zuint32 z_atomic_int_xor(zuint32 *atomic, zuint32 val) noexcept {
  return atomic == NULL ? 0 : z_annotate_atomic(atomic, 4, [=]() mutable { return zz_atomic_uint(atomic).fetch_xor(val); });
}

Z_API zpointer z_atomic_pointer_get(const void *atomic) noexcept {
  if (atomic == NULL)
    return NULL;
  return reinterpret_cast<zpointer>(
      z_annotate_atomic(atomic, sizeof(zuintptr), [=]() mutable { return zz_atomic_word(atomic).load(); }));
}

Z_API void z_atomic_pointer_set(void *atomic, zpointer val) noexcept {
  if (atomic != NULL)
    z_annotate_atomic(atomic, sizeof(zuintptr), [=]() mutable {
      zz_atomic_word(atomic).store(reinterpret_cast<zuintptr>(val));
      return 0;
    });
}

Z_API zboolean z_atomic_pointer_compare_and_exchange(void *atomic, zpointer oldval, zpointer newval) noexcept {
  if (atomic == NULL)
    return FALSE;
  zuintptr expected = reinterpret_cast<zuintptr>(oldval);
  return z_annotate_atomic(atomic, sizeof(zuintptr), [=]() mutable {
           return zz_atomic_word(atomic).compare_exchange_strong(expected, reinterpret_cast<zuintptr>(newval));
         })
             ? TRUE
             : FALSE;
}

Z_API zintptr z_atomic_pointer_add(void *atomic, zintptr val) noexcept {
  /* Unsigned arithmetic: the wrap is defined and gives the two's complement
   * result of the signed addition. */
  if (atomic == NULL)
    return 0;
  return static_cast<zintptr>(z_annotate_atomic(
      atomic, sizeof(zuintptr), [=]() mutable { return zz_atomic_word(atomic).fetch_add(static_cast<zuintptr>(val)); }));
}

Z_API zuintptr z_atomic_pointer_and(void *atomic, zuintptr val) noexcept {
  return atomic == NULL ? 0
                        : z_annotate_atomic(atomic, sizeof(zuintptr), [=]() mutable { return zz_atomic_word(atomic).fetch_and(val); });
}

Z_API zuintptr z_atomic_pointer_or(void *atomic, zuintptr val) noexcept {
  return atomic == NULL ? 0
                        : z_annotate_atomic(atomic, sizeof(zuintptr), [=]() mutable { return zz_atomic_word(atomic).fetch_or(val); });
}

Z_API zuintptr z_atomic_pointer_xor(void *atomic, zuintptr val) noexcept {
  return atomic == NULL ? 0
                        : z_annotate_atomic(atomic, sizeof(zuintptr), [=]() mutable { return zz_atomic_word(atomic).fetch_xor(val); });
}

Z_API zboolean z_atomic_is_lock_free(void) noexcept { return TRUE; }

} /* extern "C" */

/* The processor needs no set-up. */
void z_atomic_thread_init(void) noexcept {}
void z_atomic_thread_shutdown(void) noexcept {}
