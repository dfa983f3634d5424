/* SPDX-License-Identifier: MIT */
/*
 * src/zatomic-private.h: the atomic layer's lifecycle hooks, run by
 * z_core_init and z_core_shutdown.
 */
#ifndef ZCORE_SRC_ZATOMIC_PRIVATE_H
#define ZCORE_SRC_ZATOMIC_PRIVATE_H

/* Sets up the layer (the process-wide lock of the simulated build; nothing
 * in the native build). Calling it twice sets up once. */
void z_atomic_thread_init(void) noexcept;

/* Undoes z_atomic_thread_init; calling it twice undoes once. */
void z_atomic_thread_shutdown(void) noexcept;

#endif /* ZCORE_SRC_ZATOMIC_PRIVATE_H */
