/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zshm.h: named shared memory segments, each with a lock
 * shared by the processes that use it.
 *
 * A caller names a segment with any text. The first process to use a name
 * creates the segment, zero-filled; later ones open it. The library derives
 * a key from the name, the 40 lowercase hexadecimal digits of the SHA-1
 * digest of the name followed by "_z_shm_object", and publishes the
 * segment as `"\SHAREMEM\<key>"` and its lock as `"\SEM32\<key>"` (50 and 47
 * characters). Other programs using the library find both by the same
 * derivation. On this system the two appear as the POSIX shared memory
 * objects `/dev/shm/zcore-sharemem.<key>` and `/dev/shm/zcore-sem32.<key>`.
 *
 * A segment and its lock last while a process uses them: each goes when
 * its last user frees it or ends, also when that user is killed, and the
 * next user of the name gets a fresh, zero-filled segment. Objects whose
 * users all ended without freeing them are removed at the latest when a
 * process next creates a segment. A child made by fork is a user of its
 * own: whatever it inherited stays shared with its parent, and neither's
 * free removes what the other still uses.
 *
 * Segments are private to one user. Sharing across users is not provided:
 * the files are created owner-only (mode 0600, whatever the umask) and a
 * file found under the name is used only when it is a regular file of the
 * caller's effective user that nobody else may read or write; any other
 * (another user's file, a symbolic link, a file open to others) makes
 * z_shm_new fail with Z_ERROR_IPC_ACCESS and is left as it was.
 *
 * The lock is a record in the lock's file holding a process-shared,
 * robust pthread mutex (the same record that the OS/2 back end keeps, so
 * processes of both back ends share one lock). Its size and meaning differ
 * between the ABIs of one machine, so a 32-bit and a 64-bit process cannot
 * share a segment: a process that finds a record of another size refuses
 * it, and z_shm_new fails with Z_ERROR_IPC_FAILED and a message saying
 * that the lock was made by a process of another ABI or build.
 */
#ifndef ZCORE_ZSHM_H
#define ZCORE_ZSHM_H

#include <zcore/ztypes.h>
#include <zcore/zerror.h>

Z_BEGIN_DECLS

/** A process's view of a named segment: made by z_shm_new, which creates or
 * opens the segment, used through z_shm_get_address under z_shm_lock and
 * z_shm_unlock, and released by z_shm_free; the segment itself goes with
 * its last user. */
/** Thread safety: threads may share one handle; what is in the segment is
 * guarded by z_shm_lock, which serialises threads and processes alike. */
typedef struct ZShm_ ZShm;

/** Whether a segment is mapped for reading only or for reading and writing. */
#ifdef __cplusplus
typedef enum ZShmAccessPerms_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZShmAccessPerms_ {
#endif
  Z_SHM_ACCESS_READONLY = 0,
  Z_SHM_ACCESS_READWRITE = 1
} ZShmAccessPerms;

/** Creates the segment name of size bytes, or opens it when a process uses
 * it already, maps it and opens its lock (not held). The size recorded for
 * the object is size when this call created the segment; for an existing
 * one it is the segment's own size, no more than size unless size is 0.
 * The object belongs to the caller until z_shm_free. On failure NULL is
 * returned and error (when not NULL) is set: Z_ERROR_IPC_INVALID_ARGUMENT
 * for a NULL name and when memory runs out while the key is derived,
 * Z_ERROR_IPC_ACCESS when a file at the segment's or the lock's name fails
 * the checks above, Z_ERROR_IPC_NO_RESOURCES when memory runs out
 * elsewhere or the system cannot reserve all of a new segment's memory
 * (a creation never leaves a segment that would fault when touched), or
 * the translated system code with the system's own as native code; nothing
 * is left mapped, open or created. When another process frees the name
 * while this call finds it, the call creates the segment afresh instead of
 * failing.
 * @param name the segment's name
 * @param size the size to create with; for an existing segment the most
 *   to use of it, or 0 for all
 * @param perms Z_SHM_ACCESS_READONLY or Z_SHM_ACCESS_READWRITE
 * @param error where a failure is stored, or NULL
 * @return the new object, or NULL with *error holding one of:
 * - Z_ERROR_IPC_INVALID_ARGUMENT: a NULL name, or no memory to derive the
 *   key (native code 0)
 * - Z_ERROR_IPC_ACCESS: a file at either name fails the checks above, or
 *   the system's permissions refuse it
 * - Z_ERROR_IPC_NO_RESOURCES: no memory (native code 0), or the system
 *   cannot give the segment's memory or a descriptor
 * - Z_ERROR_IPC_FAILED: the lock was made by a process of another ABI or
 *   build (native code 0), or a system code without a row
 * - another system code as ZError reads it */
Z_API ZShm *z_shm_new(const char *name, zsize size, ZShmAccessPerms perms, ZError **error) Z_NOEXCEPT;

/** Has no effect on this system: segments go with their last user.
 * @param shm the segment, or NULL */
Z_API void z_shm_take_ownership(ZShm *shm) Z_NOEXCEPT;

/** Unmaps the segment, closes the lock and releases shm; the segment goes
 * when no other process uses it. An error line is printed when the system
 * refuses to unmap or close, and the release goes on. NULL is ignored.
 * @param shm the segment, or NULL */
Z_API void z_shm_free(ZShm *shm) Z_NOEXCEPT;

/** Waits without time limit until the calling thread holds the segment's
 * lock, and returns TRUE. When the previous holder (a thread, or a whole
 * process) ended while holding it, the caller gets the lock all the same,
 * a warning line is printed and TRUE is returned: the memory may hold
 * whatever the ended holder left half done. FALSE with error set for NULL or when the system refuses;
 * on POSIX systems also when the calling thread holds the lock already
 * (Z_ERROR_IPC_DEADLOCK), where the OS/2 back end counts the nested
 * request instead.
 * @param shm the segment
 * @param error where a failure is stored, or NULL
 * @retval TRUE the caller holds the lock
 * @retval FALSE it does not; *error holds Z_ERROR_IPC_INVALID_ARGUMENT for
 *   NULL (native code 0), Z_ERROR_IPC_DEADLOCK (POSIX) for a nested
 *   request, or the system's refusal as ZError reads it */
Z_API zboolean z_shm_lock(ZShm *shm, ZError **error) Z_NOEXCEPT;

/** Gives the lock back and returns TRUE. Only the thread holding it can:
 * for any other thread, in this process or another, FALSE is returned,
 * error is set and the holder keeps the lock. FALSE for NULL.
 * @param shm the segment
 * @param error where a failure is stored, or NULL
 * @retval TRUE the lock was given back
 * @retval FALSE it was not; *error holds Z_ERROR_IPC_INVALID_ARGUMENT for
 *   NULL (native code 0), Z_ERROR_IPC_ACCESS when the
 *   caller does not hold the lock, or the system's refusal as ZError
 *   reads it */
Z_API zboolean z_shm_unlock(ZShm *shm, ZError **error) Z_NOEXCEPT;

/** The address at which the segment is mapped in this process; NULL for
 * NULL. Each process maps a segment once, so two objects of one name in
 * one process give the same address.
 * @param shm the segment, or NULL
 * @return the address, or NULL */
Z_API zpointer z_shm_get_address(const ZShm *shm) Z_NOEXCEPT;

/** The size recorded for shm (see z_shm_new); 0 for NULL.
 * @param shm the segment, or NULL
 * @return the size in bytes, or 0 */
Z_API zsize z_shm_get_size(const ZShm *shm) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZSHM_H */
