/* SPDX-License-Identifier: MIT */
/*
 * src/zshm-private.h: what the front end of ZShm (src/zshm.cpp) shares with
 * its back end (src/posix/zshm.cpp or src/os2/zshm.cpp): the part of a
 * segment's record that the front end keeps, and the steps that exactly
 * one back end defines. The back end's record starts with the front end's
 * (ZShmRecord in each back end), so that a ZShm * is its own record's
 * address and the lock is reached with no further indirection.
 */
#ifndef ZCORE_SRC_ZSHM_PRIVATE_H
#define ZCORE_SRC_ZSHM_PRIVATE_H

#include <stddef.h>
#include <zcore/zerror.h>
#include <zcore/zshm.h>

struct ZShm_ {
  char *platform_key;
  zpointer addr;
  zsize size; /* the requested size until mapped, then the segment's own */
  ZShmAccessPerms perms;
};

/* The messages for a segment's or lock's file that the back end refuses:
 * it uses only a regular file of the caller's user that nobody else can
 * open. */
constexpr char Z_SHM_SEGMENT_REFUSED[] =
    "Access denied to the shared memory segment's file: only a regular file of this user that others cannot open "
    "is used";
constexpr char Z_SHM_LOCK_REFUSED[] =
    "Access denied to the shared memory lock's file: only a regular file of this user that others cannot open is "
    "used";

/* How often a back end's create-or-open starts over when the object went
 * between its two steps; each round either creates or opens unless yet
 * another user came and went in between. */
constexpr int Z_SHM_CREATE_OR_OPEN_ATTEMPTS = 1000;

/* The size in bytes of the back end's record, which begins with a ZShm. */
size_t z_shm_record_size_internal() noexcept;

/* The prefixes that, followed by the platform key, name the segment and
 * its lock. */
extern const char z_shm_segment_prefix_internal[];
extern const char z_shm_lock_prefix_internal[];

/* Maps the segment named name: creates it with shm->size bytes, or opens
 * it when it exists and sets shm->size to its own size; sets shm->addr.
 * FALSE with the error set on failure. */
zboolean z_shm_map_internal(ZShm *shm, const char *name, ZError **error) noexcept;

/* Opens the lock named name: creates it, or opens it when it exists. FALSE
 * with the error set on failure. */
zboolean z_shm_open_lock_internal(ZShm *shm, const char *name, ZError **error) noexcept;

/* Gives up what the two steps above got, whichever of them did; the front
 * end clears shm->addr and shm->size after. */
void z_shm_clean_internal(ZShm *shm) noexcept;

/* Takes and gives back the lock of a mapped segment (shm is not NULL). */
zboolean z_shm_lock_internal(ZShm *shm, ZError **error) noexcept;
zboolean z_shm_unlock_internal(ZShm *shm, ZError **error) noexcept;

#endif /* ZCORE_SRC_ZSHM_PRIVATE_H */
