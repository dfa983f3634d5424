/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zatomic.h: atomic read-modify-write operations on the
 * caller's own 32-bit and pointer-sized words.
 *
 * An atomic variable is a plain, naturally aligned word that the caller
 * owns: it needs no set-up, and a zero-filled word is a valid variable.
 * Every operation is sequentially consistent (a full barrier), and atomic
 * only against the other operations of this header, within one process.
 * A NULL variable is ignored: reads give 0 (NULL), stores do nothing and
 * the boolean results are FALSE.
 *
 * No call here can fail, takes a ZError or prints.
 */
#ifndef ZCORE_ZATOMIC_H
#define ZCORE_ZATOMIC_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** Returns the value of *atomic.
 * @param atomic the variable
 * @return its value */
Z_API zint32 z_atomic_int_get(const zint32 *atomic) Z_NOEXCEPT;

/** Stores val in *atomic.
 * @param atomic the variable
 * @param val the value to store */
Z_API void z_atomic_int_set(zint32 *atomic, zint32 val) Z_NOEXCEPT;

/** Adds 1 to *atomic.
 * @param atomic the variable */
Z_API void z_atomic_int_inc(zint32 *atomic) Z_NOEXCEPT;

/** Subtracts 1 from *atomic; TRUE if the new value is 0.
 * @param atomic the variable
 * @retval TRUE the new value is 0
 * @retval FALSE it is not */
Z_API zboolean z_atomic_int_dec_and_test(zint32 *atomic) Z_NOEXCEPT;

/** Stores newval in *atomic if it holds oldval; TRUE if the store took
 * place. The value found is not returned.
 * @param atomic the variable
 * @param oldval the value expected
 * @param newval the value to store
 * @retval TRUE newval was stored
 * @retval FALSE the variable held another value */
Z_API zboolean z_atomic_int_compare_and_exchange(zint32 *atomic, zint32 oldval, zint32 newval) Z_NOEXCEPT;

/** Adds val (wrapping in two's complement) and returns the value before.
 * @param atomic the variable
 * @param val the addend
 * @return the value before */
Z_API zint32 z_atomic_int_add(zint32 *atomic, zint32 val) Z_NOEXCEPT;

/** @{ */
/** Bitwise and, or, exclusive or with val; each returns the value before.
 * @param atomic the variable
 * @param val the other operand
 * @return the value before */
Z_API zuint32 z_atomic_int_and(zuint32 *atomic, zuint32 val) Z_NOEXCEPT;
Z_API zuint32 z_atomic_int_or(zuint32 *atomic, zuint32 val) Z_NOEXCEPT;
Z_API zuint32 z_atomic_int_xor(zuint32 *atomic, zuint32 val) Z_NOEXCEPT;
/** @} */

/** @file
 * The pointer-sized operations: atomic is the address of a pointer-sized
 * word (a pointer or a zintptr/zuintptr variable). */

/** Returns the value of the word at atomic.
 * @param atomic the address of the word
 * @return its value */
Z_API zpointer z_atomic_pointer_get(const void *atomic) Z_NOEXCEPT;

/** Stores val in the word at atomic.
 * @param atomic the address of the word
 * @param val the value to store */
Z_API void z_atomic_pointer_set(void *atomic, zpointer val) Z_NOEXCEPT;

/** Stores newval if the word holds oldval; TRUE if the store took place.
 * @param atomic the address of the word
 * @param oldval the value expected
 * @param newval the value to store
 * @retval TRUE newval was stored
 * @retval FALSE the word held another value */
Z_API zboolean z_atomic_pointer_compare_and_exchange(void *atomic, zpointer oldval, zpointer newval) Z_NOEXCEPT;

/** Adds val and returns the value before.
 * @param atomic the address of the word
 * @param val the addend
 * @return the value before */
Z_API zintptr z_atomic_pointer_add(void *atomic, zintptr val) Z_NOEXCEPT;

/** @{ */
/** Bitwise and, or, exclusive or with val; each returns the value before.
 * @param atomic the address of the word
 * @param val the other operand
 * @return the value before */
Z_API zuintptr z_atomic_pointer_and(void *atomic, zuintptr val) Z_NOEXCEPT;
Z_API zuintptr z_atomic_pointer_or(void *atomic, zuintptr val) Z_NOEXCEPT;
Z_API zuintptr z_atomic_pointer_xor(void *atomic, zuintptr val) Z_NOEXCEPT;
/** @} */

/** TRUE when the operations above use the processor's atomic instructions,
 * FALSE when this build simulates them with one process-wide lock.
 * @retval TRUE the processor's instructions
 * @retval FALSE one lock simulates them */
Z_API zboolean z_atomic_is_lock_free(void) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZATOMIC_H */
