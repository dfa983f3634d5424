/*
 * src/zcondvariable-private.h: the condition variable's record and its
 * lifecycle hooks, for z_core_init, z_core_shutdown and the tests.
 */
#ifndef ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H
#define ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H

#include <zcore/zcondvariable.h>

#include "os2/os2.h"

struct ZCondVariable_ {
  HEV waiters_sema;      /* event semaphore the waiters sleep on */
  zint32 waiters_count;  /* threads inside a wait; atomic operations only */
  /* Bits 0-15: waiters not yet released by a signal; bits 16-31: signals
   * given and not yet taken, never more than the former. One word, so that
   * a waiter takes a signal and stops counting as unreleased in one step.
   * Atomic operations only. */
  zuint32 signaled;
  zint32 generation;     /* steps with every counted signal; atomic operations only */
};

constexpr zuint32 Z_COND_VARIABLE_WAITER = 0x00000001u;
constexpr zuint32 Z_COND_VARIABLE_SIGNAL = 0x00010000u;
constexpr zuint32 Z_COND_VARIABLE_WAITER_MASK = 0x0000FFFFu;

/* Both hooks keep no state. */
void z_cond_variable_init(void) noexcept;
void z_cond_variable_shutdown(void) noexcept;

#endif /* ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H */
