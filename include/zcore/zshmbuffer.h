/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zshmbuffer.h: a byte queue between processes, kept in a
 * named shared memory segment (zshm.h) and guarded by the segment's lock.
 *
 * Layout of the segment, the same for every process: the read position and
 * the write position (unsigned 32-bit each, native byte order), then the
 * data area of N bytes, of which at most N - 1 are filled. A buffer of
 * capacity C is a segment of C + 9 bytes, N = C + 1. Every process must
 * open a buffer with the same capacity (or with 0, which takes the
 * segment's own).
 */
#ifndef ZCORE_ZSHMBUFFER_H
#define ZCORE_ZSHMBUFFER_H

#include <zcore/ztypes.h>
#include <zcore/zerror.h>

Z_BEGIN_DECLS

/** A process's end of a ring buffer: made by z_shm_buffer_new, which creates
 * or opens it, written with z_shm_buffer_write and read with
 * z_shm_buffer_read (each under the segment's lock), and released by
 * z_shm_buffer_free; the buffer itself goes with its last user. */
/** Thread safety: threads and processes may share a ring; each read, write
 * and query takes the segment's lock. */
typedef struct ZShmBuffer_ ZShmBuffer;

/** Creates the buffer name of size bytes' capacity, empty, or opens it when
 * a process uses it already (size 0 opens it with the capacity its creator
 * gave). The object belongs to the caller until z_shm_buffer_free. On
 * failure NULL is returned and error is set: Z_ERROR_IPC_INVALID_ARGUMENT
 * for a NULL name, a capacity above 0x7FFFFFFF (the counts of the calls
 * below are signed 32-bit; an existing buffer of such a capacity is refused
 * likewise when opened with size 0) or a segment too small to hold a byte,
 * Z_ERROR_IPC_NO_RESOURCES when the system has not the memory for the
 * whole buffer (nothing is left behind), otherwise as z_shm_new sets it.
 * @param name the buffer's name
 * @param size the capacity in bytes, or 0 to open with the existing one
 * @param error where a failure is stored, or NULL
 * @return the new object, or NULL with *error holding
 *   Z_ERROR_IPC_INVALID_ARGUMENT (native code 0) for the cases above, or
 *   a code of z_shm_new (Z_ERROR_IPC_ACCESS, Z_ERROR_IPC_NO_RESOURCES,
 *   Z_ERROR_IPC_FAILED, ...) */
Z_API ZShmBuffer *z_shm_buffer_new(const char *name, zsize size, ZError **error) Z_NOEXCEPT;

/** Releases buf and its segment object; NULL is ignored.
 * @param buf the buffer, or NULL */
Z_API void z_shm_buffer_free(ZShmBuffer *buf) Z_NOEXCEPT;

/** Passes on to z_shm_take_ownership; NULL is ignored.
 * @param buf the buffer, or NULL */
Z_API void z_shm_buffer_take_ownership(ZShmBuffer *buf) Z_NOEXCEPT;

/** Moves up to len of the oldest bytes into storage and returns how many
 * (0 when the buffer is empty, which is no error). -1 with error set for a
 * NULL buf or storage, len 0, a failed lock, or positions that a damaged
 * segment holds outside the data area (nothing is read then).
 * @param buf the buffer
 * @param storage where the bytes go
 * @param len the most bytes to take (at most 0x7FFFFFFF are taken)
 * @param error where a failure is stored, or NULL
 * @return the bytes moved, 0 when empty, or -1 with *error holding one of:
 * - Z_ERROR_IPC_INVALID_ARGUMENT: NULL buf or storage, or len 0 (native
 *   code 0)
 * - Z_ERROR_IPC_FAILED: positions outside the data area (native code 0)
 * - a code of z_shm_lock or z_shm_unlock; when only the unlock failed the
 *   bytes were moved all the same */
Z_API zssize z_shm_buffer_read(ZShmBuffer *buf, zpointer storage, zsize len, ZError **error) Z_NOEXCEPT;

/** Appends the len bytes of data when all of them fit and returns len;
 * returns 0 and writes nothing when they do not fit (no error: try again
 * later). A message longer than the capacity (the free space of the empty
 * buffer) never fits, so for it 0 never changes: compare len with the
 * capacity before waiting for room. -1 with error set as for
 * z_shm_buffer_read.
 * @param buf the buffer
 * @param data the bytes to append
 * @param len their number
 * @param error where a failure is stored, or NULL
 * @return len, 0 when they do not fit, or -1 with *error holding a code
 *   as for z_shm_buffer_read (a NULL data in place of storage) */
Z_API zssize z_shm_buffer_write(ZShmBuffer *buf, zconstpointer data, zsize len, ZError **error) Z_NOEXCEPT;

/** The bytes that a write could add now, or -1 with error set.
 * @param buf the buffer
 * @param error where a failure is stored, or NULL
 * @return the free bytes, or -1 with *error holding
 *   Z_ERROR_IPC_INVALID_ARGUMENT for NULL, Z_ERROR_IPC_FAILED for damaged
 *   positions, or a code of z_shm_lock or z_shm_unlock */
Z_API zssize z_shm_buffer_get_free_space(ZShmBuffer *buf, ZError **error) Z_NOEXCEPT;

/** The bytes that a read could take now, or -1 with error set.
 * @param buf the buffer
 * @param error where a failure is stored, or NULL
 * @return the used bytes, or -1 with *error set as for
 *   z_shm_buffer_get_free_space */
Z_API zssize z_shm_buffer_get_used_space(ZShmBuffer *buf, ZError **error) Z_NOEXCEPT;

/** Empties the buffer for every process that uses it, zero-filling the
 * whole segment. Failures print an error line. NULL is ignored.
 * @param buf the buffer, or NULL */
Z_API void z_shm_buffer_clear(ZShmBuffer *buf) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZSHMBUFFER_H */
