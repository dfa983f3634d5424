// SPDX-License-Identifier: MIT
/*
 * src/os2/zshm.cpp: ZShm on the layer's named shared memory
 * (DosAllocSharedMem, DosGetNamedSharedMem, DosQueryMem, DosFreeMem) and
 * named mutex semaphores. It relies on the layer for the lifetime of both
 * (each goes with its last user, also a killed one), for a zero-filled new
 * segment, and for ERROR_SEM_OWNER_DIED with ownership when the previous
 * owner of the lock ended while holding it.
 */
#include <string.h>
#include <zcore/zmem.h>
#include <zcore/zshm.h>

#include "os2/os2.h"
#include "zdiag.h"
#include "zerror-private.h"
#include "zipc-private.h"

struct ZShm_ {
  char *platform_key;
  zpointer addr;
  zsize size;
  HMTX sem;
  ZShmAccessPerms perms;
};

namespace {

constexpr char kSuffix[] = "_z_shm_object";
constexpr char kInvalid[] = "Invalid input argument";
constexpr char kNameAlloc[] = "Failed to allocate memory for shared memory name";
/* The layer uses only a regular file of the caller's user that nobody else
 * can open, and refuses any other (or one it may not open) with
 * ERROR_ACCESS_DENIED. */
constexpr char kSegmentRefused[] =
    "Access denied to the shared memory segment's file: only a regular file of this user that others cannot open "
    "is used";
constexpr char kLockRefused[] =
    "Access denied to the shared memory lock's file: only a regular file of this user that others cannot open is "
    "used";
/* How often a create-or-open starts over when the object went between its
 * two steps; each round either creates or opens unless yet another user
 * came and went in between. */
constexpr int kCreateOrOpenAttempts = 1000;

void zz_shm_set_os2_error(ZError **error, APIRET rc, const char *message) {
  z_error_set_error_p(error, z_error_get_ipc_from_os2(static_cast<zint32>(rc)), static_cast<zint32>(rc),
                      message);
}

/* prefix followed by the key, from z_malloc; NULL when out of memory. */
char *zz_shm_platform_name(const char *prefix, const char *key) {
  size_t plen = strlen(prefix), klen = strlen(key);
  auto *name = static_cast<char *>(z_malloc(static_cast<zsize>(plen + klen + 1)));
  if (name != NULL) {
    memcpy(name, prefix, plen);
    memcpy(name + plen, key, klen + 1);
  }
  return name;
}

void zz_shm_clean_handle(ZShm *shm) {
  if (shm->addr != NULL) {
    APIRET rc;
    while ((rc = DosFreeMem(shm->addr)) == ERROR_INTERRUPT) {
    }
    if (rc != NO_ERROR)
      z_diag_error("ZShm::zz_shm_clean_handle: DosFreeMem() failed");
    shm->addr = NULL;
  }
  if (shm->sem != NULLHANDLE) {
    if (DosCloseMutexSem(shm->sem) != NO_ERROR)
      z_diag_error("ZShm::zz_shm_clean_handle: DosCloseMutexSem() failed");
    shm->sem = NULLHANDLE;
  }
  shm->size = 0;
}

/* The error for a failed create or open; a file that another user could
 * have planted or reached is named as such. */
void zz_shm_set_step_error(ZError **error, APIRET rc, const char *what, const char *message) {
  zz_shm_set_os2_error(error, rc, rc == ERROR_ACCESS_DENIED ? what : message);
}

/* Maps the segment: creates it, or opens it when it exists. A segment whose
 * last other user left between the two steps is created after all, so the
 * call never fails for that. */
zboolean zz_shm_map(ZShm *shm, const char *mem_name, ZError **error) {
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
      zz_shm_set_step_error(error, rc, kSegmentRefused, "Failed to call DosAllocSharedMem() to allocate shared memory");
      return FALSE;
    }
    while ((rc = DosGetNamedSharedMem(&shm->addr, mem_name, access)) == ERROR_INTERRUPT) {
    }
    if (rc == ERROR_FILE_NOT_FOUND && attempt < kCreateOrOpenAttempts)
      continue;
    if (rc != NO_ERROR) {
      shm->addr = NULL;
      zz_shm_set_step_error(error, rc, kSegmentRefused, "Failed to call DosGetNamedSharedMem() to get shared memory");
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

/* Opens the lock: creates it, or opens it when it exists, again or
 * afresh when it went between the two steps. */
zboolean zz_shm_open_lock(ZShm *shm, const char *sem_name, ZError **error) {
  for (int attempt = 0;; attempt++) {
    APIRET rc = DosCreateMutexSem(sem_name, &shm->sem, 0, FALSE);
    if (rc == ERROR_DUPLICATE_NAME) {
      rc = DosOpenMutexSem(sem_name, &shm->sem);
      if (rc == ERROR_SEM_NOT_FOUND && attempt < kCreateOrOpenAttempts)
        continue;
    }
    if (rc == NO_ERROR)
      return TRUE;
    shm->sem = NULLHANDLE;
    zz_shm_set_step_error(error, rc, kLockRefused, "Failed to call DosCreateMutexSem() to create a lock");
    return FALSE;
  }
}

zboolean zz_shm_create_handle(ZShm *shm, ZError **error) {
  if (shm == NULL || shm->platform_key == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  char *mem_name = zz_shm_platform_name(OS2_SHM_NAME_PREFIX, shm->platform_key);
  if (mem_name == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, kNameAlloc);
    return FALSE;
  }
  zboolean mapped = zz_shm_map(shm, mem_name, error);
  z_free(mem_name);
  if (!mapped) {
    zz_shm_clean_handle(shm);
    return FALSE;
  }
  char *sem_name = zz_shm_platform_name(OS2_SEM_NAME_PREFIX, shm->platform_key);
  if (sem_name == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, kNameAlloc);
    zz_shm_clean_handle(shm);
    return FALSE;
  }
  zboolean locked = zz_shm_open_lock(shm, sem_name, error);
  z_free(sem_name);
  if (!locked) {
    zz_shm_clean_handle(shm);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

Z_API ZShm *z_shm_new(const char *name, zsize size, ZShmAccessPerms perms, ZError **error) noexcept {
  if (name == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return NULL;
  }
  auto *shm = static_cast<ZShm *>(z_malloc0(sizeof(ZShm)));
  if (shm == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, "Failed to allocate memory for shared segment");
    return NULL;
  }
  size_t len = strlen(name);
  /* A name too long for a 32-bit size cannot be copied: reported like any
   * other failure to get the memory for it. */
  char *text = NULL;
  if (len <= 0xffffffffu - sizeof kSuffix)
    text = static_cast<char *>(z_malloc(static_cast<zsize>(len + sizeof kSuffix)));
  if (text == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, "Failed to allocate memory for segment name");
    z_shm_free(shm);
    return NULL;
  }
  memcpy(text, name, len);
  memcpy(text + len, kSuffix, sizeof kSuffix);
  shm->platform_key = z_ipc_get_platform_key(text, FALSE);
  shm->perms = perms;
  shm->size = size;
  z_free(text);
  if (!zz_shm_create_handle(shm, error)) {
    z_shm_free(shm);
    return NULL;
  }
  if (shm->size > size && size != 0)
    shm->size = size;
  return shm;
}

Z_API void z_shm_take_ownership(ZShm *shm) noexcept { (void)shm; }

Z_API void z_shm_free(ZShm *shm) noexcept {
  if (shm == NULL)
    return;
  zz_shm_clean_handle(shm);
  z_free(shm->platform_key);
  z_free(shm);
}

Z_API zboolean z_shm_lock(ZShm *shm, ZError **error) noexcept {
  if (shm == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  APIRET rc;
  while ((rc = DosRequestMutexSem(shm->sem, SEM_INDEFINITE_WAIT)) == ERROR_INTERRUPT) {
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

Z_API zboolean z_shm_unlock(ZShm *shm, ZError **error) noexcept {
  if (shm == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  APIRET rc = DosReleaseMutexSem(shm->sem);
  if (rc != NO_ERROR) {
    zz_shm_set_os2_error(error, rc, "Failed to unlock memory segment");
    return FALSE;
  }
  return TRUE;
}

Z_API zpointer z_shm_get_address(const ZShm *shm) noexcept { return shm == NULL ? NULL : shm->addr; }

Z_API zsize z_shm_get_size(const ZShm *shm) noexcept { return shm == NULL ? 0 : shm->size; }

} /* extern "C" */
