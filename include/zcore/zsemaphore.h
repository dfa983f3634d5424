/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zsemaphore.h: named counting semaphores. This build has no
 * implementation: the operations that can report an error report
 * Z_ERROR_IPC_NOT_IMPLEMENTED, the others do nothing.
 */
#ifndef ZCORE_ZSEMAPHORE_H
#define ZCORE_ZSEMAPHORE_H

#include <zcore/ztypes.h>
#include <zcore/zerror.h>

Z_BEGIN_DECLS

/** A named semaphore. This platform has none: z_semaphore_new always fails,
 * so no object of this type is ever made. */
/** Thread safety: made for sharing between threads and, through its name,
 * between processes. */
typedef struct ZSemaphore_ ZSemaphore;

/** Whether z_semaphore_new opens an existing semaphore or creates one. */
#ifdef __cplusplus
typedef enum ZSemaphoreAccessMode_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZSemaphoreAccessMode_ {
#endif
  Z_SEM_ACCESS_OPEN = 0,
  Z_SEM_ACCESS_CREATE = 1
} ZSemaphoreAccessMode;

/** Would open or create the semaphore name with init_val. Returns NULL and
 * sets error (when not NULL) to Z_ERROR_IPC_NOT_IMPLEMENTED, whatever the
 * arguments. */
Z_API ZSemaphore *z_semaphore_new(const char *name, zint32 init_val, ZSemaphoreAccessMode mode,
                                  ZError **error) Z_NOEXCEPT;

/** Does nothing. */
Z_API void z_semaphore_take_ownership(ZSemaphore *sem) Z_NOEXCEPT;

/** Returns FALSE and sets error to Z_ERROR_IPC_NOT_IMPLEMENTED. */
Z_API zboolean z_semaphore_acquire(ZSemaphore *sem, ZError **error) Z_NOEXCEPT;

/** Returns FALSE and sets error to Z_ERROR_IPC_NOT_IMPLEMENTED. */
Z_API zboolean z_semaphore_release(ZSemaphore *sem, ZError **error) Z_NOEXCEPT;

/** Does nothing. */
Z_API void z_semaphore_free(ZSemaphore *sem) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZSEMAPHORE_H */
