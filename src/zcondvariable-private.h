/* SPDX-License-Identifier: MIT */
/*
 * src/zcondvariable-private.h: the condition variable's lifecycle hooks, for
 * z_core_init and z_core_shutdown, and what the tests may ask of either back
 * end.
 */
#ifndef ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H
#define ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H

#include <zcore/zcondvariable.h>

/* Both hooks keep no state. */
void z_cond_variable_init(void) noexcept;
void z_cond_variable_shutdown(void) noexcept;

/* The number of threads inside a wait that no signal or broadcast has
 * released yet. */
zint32 z_cond_variable_waiting_internal(ZCondVariable *cond) noexcept;

#endif /* ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H */
