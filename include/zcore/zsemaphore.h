/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zsemaphore.h: named counting semaphores, shared by the
 * processes that open them by name.
 *
 * A caller names a semaphore with any text. The library derives a key from
 * the name as it does for shared memory, the 40 lowercase hexadecimal
 * digits of the SHA-1 digest of the name followed by "_z_sem_object", and
 * publishes the semaphore as the POSIX named semaphore `"/zcore-sem.<key>"`
 * (on Linux the file `/dev/shm/sem.zcore-sem.<key>`). Other programs using
 * the library find it by the same derivation.
 *
 * A semaphore lasts until its name is removed: by the free of an object
 * that took ownership (z_semaphore_take_ownership), or otherwise until the
 * system restarts. It outlives processes that end or are killed, count and
 * all. A removed name can be created afresh at once, while the processes
 * that still have the old semaphore open go on using it among themselves.
 *
 * Semaphores are the creating user's alone: z_semaphore_new creates them
 * exclusively, with permissions for their owner only. POSIX gives no way to
 * learn who made a semaphore that is opened by name, so what an existing
 * one of another user does depends on the system. On Linux, where the C
 * library keeps each semaphore as a file in /dev/shm, the library looks at
 * that file right after opening it and refuses (Z_ERROR_IPC_ACCESS) one
 * that another user owns or that other users may open; the look is by
 * name, so it holds against other users, not against the caller's own
 * processes replacing the name at that moment. Elsewhere the system's
 * permissions decide whether it opens, and one that opens is used. Sharing
 * semaphores across users is out of scope, as it is for shared memory.
 *
 * In a build on the OS/2 back ends (ZCORE_BACKEND=os2) the platform has no
 * semaphores: z_semaphore_new, z_semaphore_acquire and z_semaphore_release
 * fail with Z_ERROR_IPC_NOT_IMPLEMENTED (native code 0, "No semaphore
 * implementation") whatever their arguments, and the others do nothing.
 */
#ifndef ZCORE_ZSEMAPHORE_H
#define ZCORE_ZSEMAPHORE_H

#include <zcore/ztypes.h>
#include <zcore/zerror.h>

Z_BEGIN_DECLS

/** A process's handle on a named semaphore: made by z_semaphore_new, used
 * through z_semaphore_acquire and z_semaphore_release (from any number of
 * threads at once), released by z_semaphore_free. */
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

/** With Z_SEM_ACCESS_CREATE, creates the semaphore name with the count
 * init_val (0 or more); a name that exists already is left as it is and
 * the call fails with Z_ERROR_IPC_EXISTS. With Z_SEM_ACCESS_OPEN, opens
 * the existing semaphore name with the count it has, and init_val is not
 * used; when there is none the call fails with Z_ERROR_IPC_NOT_EXISTS.
 * The object belongs to the caller until z_semaphore_free.
 *
 * On failure NULL is returned and error (when not NULL) is set:
 * Z_ERROR_IPC_INVALID_ARGUMENT (native code 0) for a NULL name, a mode
 * that is neither of the two or a negative init_val to create with;
 * Z_ERROR_IPC_NO_RESOURCES (native code 0) when memory runs out;
 * Z_ERROR_IPC_ACCESS (native code 0) for a semaphore refused as not the
 * caller's alone (see above); otherwise the translated system code, with
 * the system's errno value as native code. Nothing is created or left
 * open then.
 * @param name the semaphore's name
 * @param init_val the count to create with (0 or more)
 * @param mode Z_SEM_ACCESS_CREATE or Z_SEM_ACCESS_OPEN
 * @param error where a failure is stored, or NULL
 * @return the new object, or NULL with *error holding one of:
 * - Z_ERROR_IPC_INVALID_ARGUMENT: a NULL name, an unknown mode or a
 *   negative init_val (native code 0), or a count above the system's
 *   maximum (EINVAL)
 * - Z_ERROR_IPC_EXISTS: creating a name that exists
 * - Z_ERROR_IPC_NOT_EXISTS: opening a name that does not exist, also one
 *   removed while it was being opened
 * - Z_ERROR_IPC_ACCESS: the system's permissions refuse it, or (native
 *   code 0) it is not the caller's alone
 * - Z_ERROR_IPC_NO_RESOURCES: no memory (native code 0), or the system's
 *   limits on semaphores or descriptors
 * - Z_ERROR_IPC_NAMETOOLONG, Z_ERROR_IPC_FAILED and the others as ZError
 *   reads a system code
 * - Z_ERROR_IPC_NOT_IMPLEMENTED: always, on the OS/2 back ends */
Z_API ZSemaphore *z_semaphore_new(const char *name, zint32 init_val, ZSemaphoreAccessMode mode,
                                  ZError **error) Z_NOEXCEPT;

/** Makes sem the owner of its name: z_semaphore_free then removes the
 * name, whichever object created it. Processes that have the semaphore
 * open keep using it; new opens of the name fail until it is created
 * again. NULL is ignored.
 * @param sem the semaphore, or NULL */
Z_API void z_semaphore_take_ownership(ZSemaphore *sem) Z_NOEXCEPT;

/** Waits without time limit until the count is above 0, takes 1 from it
 * and returns TRUE. A signal caught meanwhile does not end the wait.
 * FALSE with error set for NULL or when the system refuses.
 * @param sem the semaphore
 * @param error where a failure is stored, or NULL
 * @retval TRUE 1 was taken from the count
 * @retval FALSE nothing was taken; *error holds
 *   Z_ERROR_IPC_INVALID_ARGUMENT for NULL (native code 0), the system's
 *   refusal as ZError reads it (Z_ERROR_IPC_DEADLOCK, for instance), or
 *   Z_ERROR_IPC_NOT_IMPLEMENTED on the OS/2 back ends */
Z_API zboolean z_semaphore_acquire(ZSemaphore *sem, ZError **error) Z_NOEXCEPT;

/** Adds 1 to the count, waking one waiter if there is any, and returns
 * TRUE. FALSE with error set for NULL, or when the count is at the
 * system's maximum (Z_ERROR_IPC_OVERFLOW; the count stays as it was).
 * @param sem the semaphore
 * @param error where a failure is stored, or NULL
 * @retval TRUE 1 was added to the count
 * @retval FALSE nothing was added; *error holds
 *   Z_ERROR_IPC_INVALID_ARGUMENT for NULL (native code 0),
 *   Z_ERROR_IPC_OVERFLOW at the maximum, another system refusal as ZError
 *   reads it, or Z_ERROR_IPC_NOT_IMPLEMENTED on the OS/2 back ends */
Z_API zboolean z_semaphore_release(ZSemaphore *sem, ZError **error) Z_NOEXCEPT;

/** Closes sem in this process and releases it; when sem took ownership, it
 * removes the name too (a name already removed is no failure). The count
 * is left as it is: a count sem acquired and did not release stays taken.
 * An error line is printed when the system refuses to close or to remove,
 * and the release goes on. NULL is ignored.
 * @param sem the semaphore, or NULL */
Z_API void z_semaphore_free(ZSemaphore *sem) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZSEMAPHORE_H */
