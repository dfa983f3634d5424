// SPDX-License-Identifier: MIT
/*
 * src/posix/zshm.cpp: ZShm on the named objects of src/znamedfile-private.h:
 * the segment is the file /dev/shm/zcore-sharemem.<key> mapped shared, its
 * lock a record (src/zshm-private.h) in the file /dev/shm/zcore-sem32.<key>.
 * These are the files that the emulation layer makes for "\SHAREMEM\<key>"
 * and "\SEM32\<key>", so processes of either back end find the same
 * segment. It relies on the named objects for the lifetime of both files
 * (each goes with its last user, also a killed one), for a zero-filled new
 * segment whose memory is reserved, and for the refusal of a file that is
 * not the user's own. Native codes are errno values; the messages name the
 * steps as the OS/2 back end does.
 */
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <zcore/zmem.h>
#include <zcore/zshm.h>

#include "zdiag.h"
#include "zerror-private.h"
#include "zipc-private.h"
#include "znamedfile-private.h"
#include "zshm-private.h"

struct ZShm_ {
  char *platform_key;
  zpointer addr;
  zsize size;
  ZNamedFile *segment; /* the segment's named object, NULL when not mapped */
  ZNamedFile *lock;    /* the lock's, NULL when not open */
  ZShmAccessPerms perms;
};

namespace {

constexpr char kSuffix[] = "_z_shm_object";
constexpr char kInvalid[] = "Invalid input argument";
constexpr char kNameAlloc[] = "Failed to allocate memory for shared memory name";
constexpr char kSegmentPrefix[] = Z_NAMED_FILE_DIR Z_NAMED_FILE_PREFIX "sharemem.";
constexpr char kLockPrefix[] = Z_NAMED_FILE_DIR Z_NAMED_FILE_PREFIX "sem32.";
/* The named objects use only a regular file of the caller's user that
 * nobody else can open, and refuse any other with EACCES. */
constexpr char kSegmentRefused[] =
    "Access denied to the shared memory segment's file: only a regular file of this user that others cannot open "
    "is used";
constexpr char kLockRefused[] =
    "Access denied to the shared memory lock's file: only a regular file of this user that others cannot open is "
    "used";
constexpr char kLockFailed[] = "Failed to call DosCreateMutexSem() to create a lock";
/* How often a create-or-open starts over when the object went between its
 * two steps; each round either creates or opens unless yet another user
 * came and went in between. */
constexpr int kCreateOrOpenAttempts = 1000;

void zz_shm_set_errno(ZError **error, int code, const char *message) {
  z_error_set_error_p(error, z_error_get_ipc_from_system(code), code, message);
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

bool zz_shm_lock_busy(void *addr) { return z_shm_lock_held_here_internal(addr); }

void zz_shm_clean_handle(ZShm *shm) {
  if (shm->segment != NULL) {
    if (z_named_file_close(shm->segment, NULL) != 0)
      z_diag_error("ZShm::zz_shm_clean_handle: DosFreeMem() failed");
    shm->segment = NULL;
  }
  shm->addr = NULL;
  if (shm->lock != NULL) {
    /* This process's last open of a lock that one of its threads holds is
     * kept: unmapping it would leave the lock held for good. A refused
     * unmapping of the record is no failure to close: the open is given
     * up all the same, as for the OS/2 back end's handle. */
    if (z_named_file_close(shm->lock, zz_shm_lock_busy) == EBUSY)
      z_diag_error("ZShm::zz_shm_clean_handle: DosCloseMutexSem() failed");
    shm->lock = NULL;
  }
  shm->size = 0;
}

/* Maps the segment: creates it, or opens it when it exists. A segment whose
 * last other user left between the two steps is created after all. */
zboolean zz_shm_map(ZShm *shm, const char *path, ZError **error) {
  const int prot = PROT_READ | (shm->perms == Z_SHM_ACCESS_READWRITE ? PROT_WRITE : 0);
  for (int attempt = 0;; attempt++) {
    int err = z_named_file_create(path, shm->size, prot, NULL, NULL, &shm->segment);
    if (err == 0)
      break;
    if (err != EEXIST) {
      shm->segment = NULL;
      zz_shm_set_errno(error, err,
                       err == EACCES ? kSegmentRefused : "Failed to call DosAllocSharedMem() to allocate shared memory");
      return FALSE;
    }
    err = z_named_file_open(path, prot, NULL, &shm->segment);
    if (err == ENOENT && attempt < kCreateOrOpenAttempts)
      continue;
    if (err != 0) {
      shm->segment = NULL;
      zz_shm_set_errno(error, err,
                       err == EACCES ? kSegmentRefused : "Failed to call DosGetNamedSharedMem() to get shared memory");
      return FALSE;
    }
    /* The segment's own size; z_shm_new caps it at the request. */
    shm->size = static_cast<zsize>(shm->segment->size > 0xffffffffu ? 0xffffffffu : shm->segment->size);
    break;
  }
  shm->addr = shm->segment->addr;
  return TRUE;
}

/* Opens the lock: creates its record, or opens it when it exists, again or
 * afresh when it went between the two steps. */
zboolean zz_shm_open_lock(ZShm *shm, const char *path, ZError **error) {
  const size_t size = z_shm_lock_record_size_internal();
  for (int attempt = 0;; attempt++) {
    int init_err = 0;
    int err = z_named_file_create(path, size, PROT_READ | PROT_WRITE, z_shm_lock_init_internal, &init_err, &shm->lock);
    if (err == 0 && init_err != 0) {
      z_named_file_close(shm->lock, NULL);
      err = init_err;
    } else if (err == EEXIST) {
      err = z_named_file_open(path, PROT_READ | PROT_WRITE, NULL, &shm->lock);
      if (err == ENOENT && attempt < kCreateOrOpenAttempts)
        continue;
      if (err == 0) {
        const char *refusal = z_shm_lock_refusal_internal(shm->lock->addr, shm->lock->size);
        if (refusal != NULL) {
          z_named_file_close(shm->lock, NULL);
          shm->lock = NULL;
          z_error_set_error_p(error, Z_ERROR_IPC_FAILED, 0, refusal);
          return FALSE;
        }
      }
    }
    if (err == 0)
      return TRUE;
    shm->lock = NULL;
    zz_shm_set_errno(error, err, err == EACCES ? kLockRefused : kLockFailed);
    return FALSE;
  }
}

zboolean zz_shm_create_handle(ZShm *shm, ZError **error) {
  if (shm == NULL || shm->platform_key == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  char *mem_name = zz_shm_platform_name(kSegmentPrefix, shm->platform_key);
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
  char *sem_name = zz_shm_platform_name(kLockPrefix, shm->platform_key);
  if (sem_name == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, kNameAlloc);
    zz_shm_clean_handle(shm);
    return FALSE;
  }
  zboolean opened = zz_shm_open_lock(shm, sem_name, error);
  z_free(sem_name);
  if (!opened) {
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
  int err = z_shm_lock_take_internal(shm->lock->addr);
  if (__builtin_expect(err == 0, 1))
    return TRUE;
  if (err == EOWNERDEAD) {
    /* The caller holds the lock now. Failing here would leave it held for
     * good, since a caller told "failed" does not unlock. */
    z_diag_warning("ZShm::z_shm_lock: the previous holder of the lock ended while holding it");
    return TRUE;
  }
  zz_shm_set_errno(error, err, "Failed to lock memory segment");
  return FALSE;
}

Z_API zboolean z_shm_unlock(ZShm *shm, ZError **error) noexcept {
  if (shm == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  int err = z_shm_lock_give_internal(shm->lock->addr);
  if (__builtin_expect(err == 0, 1))
    return TRUE;
  zz_shm_set_errno(error, err, "Failed to unlock memory segment");
  return FALSE;
}

Z_API zpointer z_shm_get_address(const ZShm *shm) noexcept { return shm == NULL ? NULL : shm->addr; }

Z_API zsize z_shm_get_size(const ZShm *shm) noexcept { return shm == NULL ? 0 : shm->size; }

} /* extern "C" */
