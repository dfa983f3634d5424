/* SPDX-License-Identifier: MIT */
/*
 * src/zspinlock-private.h: the processor's pause between two looks at a
 * word another core holds, shared by the spinlock and by the waits that
 * watch a lock before they sleep.
 */
#ifndef ZCORE_SRC_ZSPINLOCK_PRIVATE_H
#define ZCORE_SRC_ZSPINLOCK_PRIVATE_H

/* Tells the processor that the caller spins: on x86 and aarch64 it lets the
 * other hardware thread of the core run and saves power; elsewhere it does
 * nothing. */
inline void z_spinlock_pause_internal() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

#endif /* ZCORE_SRC_ZSPINLOCK_PRIVATE_H */
