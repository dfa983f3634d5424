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
  zint32 signaled;       /* signals given and not yet taken; atomic operations only */
};

/* Both hooks keep no state. */
void z_cond_variable_init(void) noexcept;
void z_cond_variable_shutdown(void) noexcept;

#endif /* ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H */
