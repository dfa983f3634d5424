// SPDX-License-Identifier: MIT
/*
 * src/os2/zshm.cpp: ZShm's back end on the layer's named shared memory
 * (DosAllocSharedMem, DosGetNamedSharedMem, DosQueryMem, DosFreeMem) and
 * named mutex semaphores. It relies on the layer for the lifetime of both
 * (each goes with its last user, also a killed one), for a zero-filled new
 * segment, and for ERROR_SEM_OWNER_DIED with ownership when the previous
 * owner of the lock ended while holding it.
 */
#include <type_traits>
#include <zcore/zshm.h>

#include "os2/os2.h"
#include "zdiag.h"
#include "zerror-private.h"
#include "zshm-private.h"

namespace {

struct ZShmRecord {
  ZShm common;
  HMTX sem;
};
static_assert(std::is_standard_layout_v<ZShmRecord>, "a ZShm * must be its record's address");

ZShmRecord *zz_shm_record(ZShm *shm) { return reinterpret_cast<ZShmRecord *>(shm); }


void zz_shm_set_os2_error(ZError **error, APIRET rc, const char *message) {
  z_error_set_error_p(error, z_error_get_ipc_from_os2(static_cast<zint32>(rc)), static_cast<zint32>(rc),
                      message);
}

/* The error for a failed create or open; a file that another user could
 * have planted or reached is named as such (the layer refuses it, or one it
 * may not open, with ERROR_ACCESS_DENIED). */
void zz_shm_set_step_error(ZError **error, APIRET rc, const char *what, const char *message) {
  zz_shm_set_os2_error(error, rc, rc == ERROR_ACCESS_DENIED ? what : message);
}

}  // namespace

const char z_shm_segment_prefix_internal[] = OS2_SHM_NAME_PREFIX;
const char z_shm_lock_prefix_internal[] = OS2_SEM_NAME_PREFIX;

size_t z_shm_record_size_internal() noexcept { return sizeof(ZShmRecord); }

void z_shm_clean_internal(ZShm *shm) noexcept {
  ZShmRecord *rec = zz_shm_record(shm);
  if (shm->addr != NULL) {
    APIRET rc;
    while ((rc = DosFreeMem(shm->addr)) == ERROR_INTERRUPT) {
    }
    if (rc != NO_ERROR)
      z_diag_error("ZShm::zz_shm_clean_handle: DosFreeMem() failed");
  }
  if (rec->sem != NULLHANDLE) {
    if (DosCloseMutexSem(rec->sem) != NO_ERROR)
      z_diag_error("ZShm::zz_shm_clean_handle: DosCloseMutexSem() failed");
    rec->sem = NULLHANDLE;
  }
}

/* Creates the segment, or opens it when it exists. A segment whose last
 * other user left between the two steps is created after all, so the call
 * never fails for that. */
zboolean z_shm_map_internal(ZShm *shm, const char *mem_name, ZError **error) noexcept {
  const ULONG access = PAG_READ | (shm->perms == Z_SHM_ACCESS_READWRITE ? PAG_WRITE : 0);
  const zsize requested = shm->size;
  for (int attempt = 0;; attempt++) {
    APIRET rc;
    while ((rc = DosAllocSharedMem(&shm->addr, mem_name, requested, PAG_COMMIT | access)) == ERROR_INTERRUPT) {
    }
    if (rc == NO_ERROR)
      return TRUE;
    if (rc != ERROR_ALREADY_EXISTS) {
      shm->addr = NULL;
      zz_shm_set_step_error(error, rc, Z_SHM_SEGMENT_REFUSED,
                            "Failed to call DosAllocSharedMem() to allocate shared memory");
      return FALSE;
    }
    while ((rc = DosGetNamedSharedMem(&shm->addr, mem_name, access)) == ERROR_INTERRUPT) {
    }
    if (rc == ERROR_FILE_NOT_FOUND && attempt < Z_SHM_CREATE_OR_OPEN_ATTEMPTS)
      continue;
    if (rc != NO_ERROR) {
      shm->addr = NULL;
      zz_shm_set_step_error(error, rc, Z_SHM_SEGMENT_REFUSED,
                            "Failed to call DosGetNamedSharedMem() to get shared memory");
      return FALSE;
    }
    ULONG length = requested, flags = 0;
    while ((rc = DosQueryMem(shm->addr, &length, &flags)) == ERROR_INTERRUPT) {
    }
    if (rc != NO_ERROR) {
      zz_shm_set_os2_error(error, rc, "Failed to call DosQueryMem() to get memory info");
      return FALSE;
    }
    shm->size = length;
    return TRUE;
  }
}

/* Creates the lock, or opens it when it exists, again or afresh when it
 * went between the two steps. */
zboolean z_shm_open_lock_internal(ZShm *shm, const char *sem_name, ZError **error) noexcept {
  ZShmRecord *rec = zz_shm_record(shm);
  for (int attempt = 0;; attempt++) {
    APIRET rc = DosCreateMutexSem(sem_name, &rec->sem, 0, FALSE);
    if (rc == ERROR_DUPLICATE_NAME) {
      rc = DosOpenMutexSem(sem_name, &rec->sem);
      if (rc == ERROR_SEM_NOT_FOUND && attempt < Z_SHM_CREATE_OR_OPEN_ATTEMPTS)
        continue;
    }
    if (rc == NO_ERROR)
      return TRUE;
    rec->sem = NULLHANDLE;
    zz_shm_set_step_error(error, rc, Z_SHM_LOCK_REFUSED, "Failed to call DosCreateMutexSem() to create a lock");
    return FALSE;
  }
}

zboolean z_shm_lock_internal(ZShm *shm, ZError **error) noexcept {
  APIRET rc;
  while ((rc = DosRequestMutexSem(zz_shm_record(shm)->sem, SEM_INDEFINITE_WAIT)) == ERROR_INTERRUPT) {
  }
  if (rc == ERROR_SEM_OWNER_DIED) {
    /* The caller holds the lock now. Failing here would leave it held for
     * good, since a caller told "failed" does not unlock. */
    z_diag_warning("ZShm::z_shm_lock: the previous holder of the lock ended while holding it");
    return TRUE;
  }
  if (rc != NO_ERROR) {
    zz_shm_set_os2_error(error, rc, "Failed to lock memory segment");
    return FALSE;
  }
  return TRUE;
}

zboolean z_shm_unlock_internal(ZShm *shm, ZError **error) noexcept {
  APIRET rc = DosReleaseMutexSem(zz_shm_record(shm)->sem);
  if (rc != NO_ERROR) {
    zz_shm_set_os2_error(error, rc, "Failed to unlock memory segment");
    return FALSE;
  }
  return TRUE;
}
