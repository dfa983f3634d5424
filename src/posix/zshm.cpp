// SPDX-License-Identifier: MIT
/*
 * src/posix/zshm.cpp: ZShm's back end on the named objects of
 * src/znamedfile-private.h: the segment is the file
 * /dev/shm/zcore-sharemem.<key> mapped shared, its lock a record
 * (src/posix/zshm-lock.h) in the file /dev/shm/zcore-sem32.<key>. These are
 * the files that the emulation layer makes for "\SHAREMEM\<key>" and
 * "\SEM32\<key>", so processes of either back end find the same segment.
 * It relies on the named objects for the lifetime of both files (each goes
 * with its last user, also a killed one), for a zero-filled new segment
 * whose memory is reserved, and for the refusal of a file that is not the
 * user's own. Native codes are errno values; the messages name the steps
 * as the OS/2 back end does.
 */
#include <errno.h>
#include <sys/mman.h>
#include <type_traits>
#include <zcore/zshm.h>

#include "posix/zshm-lock.h"
#include "zdiag.h"
#include "zerror-private.h"
#include "znamedfile-private.h"
#include "zshm-private.h"

namespace {

struct ZShmRecord {
  ZShm common;
  ZNamedFile *segment; /* the segment's named object, NULL when not mapped */
  ZNamedFile *lock;    /* the lock's, NULL when not open */
};
static_assert(std::is_standard_layout_v<ZShmRecord>, "a ZShm * must be its record's address");

ZShmRecord *zz_shm_record(ZShm *shm) { return reinterpret_cast<ZShmRecord *>(shm); }

constexpr char kLockFailed[] = "Failed to call DosCreateMutexSem() to create a lock";

void zz_shm_set_errno(ZError **error, int code, const char *message) {
  z_error_set_error_p(error, z_error_get_ipc_from_system(code), code, message);
}

bool zz_shm_lock_busy(void *addr) { return z_shm_lock_held_here_internal(addr); }

}  // namespace

const char z_shm_segment_prefix_internal[] = Z_NAMED_FILE_DIR Z_NAMED_FILE_PREFIX "sharemem.";
const char z_shm_lock_prefix_internal[] = Z_NAMED_FILE_DIR Z_NAMED_FILE_PREFIX "sem32.";

size_t z_shm_record_size_internal() noexcept { return sizeof(ZShmRecord); }

void z_shm_clean_internal(ZShm *shm) noexcept {
  ZShmRecord *rec = zz_shm_record(shm);
  if (rec->segment != NULL) {
    if (z_named_file_close(rec->segment, NULL) != 0)
      z_diag_error("ZShm::zz_shm_clean_handle: DosFreeMem() failed");
    rec->segment = NULL;
  }
  if (rec->lock != NULL) {
    /* This process's last open of a lock that one of its threads holds is
     * kept: unmapping it would leave the lock held for good. A refused
     * unmapping of the record is no failure to close: the open is given
     * up all the same, as for the OS/2 back end's handle. */
    if (z_named_file_close(rec->lock, zz_shm_lock_busy) == EBUSY)
      z_diag_error("ZShm::zz_shm_clean_handle: DosCloseMutexSem() failed");
    rec->lock = NULL;
  }
}

/* Creates the segment, or opens it when it exists. A segment whose last
 * other user left between the two steps is created after all. The named
 * objects refuse a file that is not the user's own, or that others can
 * open, with EACCES; the error names it so. */
zboolean z_shm_map_internal(ZShm *shm, const char *path, ZError **error) noexcept {
  ZShmRecord *rec = zz_shm_record(shm);
  const int prot = PROT_READ | (shm->perms == Z_SHM_ACCESS_READWRITE ? PROT_WRITE : 0);
  for (int attempt = 0;; attempt++) {
    int err = z_named_file_create(path, shm->size, prot, NULL, NULL, &rec->segment);
    if (err == 0)
      break;
    if (err != EEXIST) {
      rec->segment = NULL;
      zz_shm_set_errno(error, err,
                       err == EACCES ? Z_SHM_SEGMENT_REFUSED
                                     : "Failed to call DosAllocSharedMem() to allocate shared memory");
      return FALSE;
    }
    err = z_named_file_open(path, prot, NULL, &rec->segment);
    if (err == ENOENT && attempt < Z_SHM_CREATE_OR_OPEN_ATTEMPTS)
      continue;
    if (err != 0) {
      rec->segment = NULL;
      zz_shm_set_errno(error, err,
                       err == EACCES ? Z_SHM_SEGMENT_REFUSED
                                     : "Failed to call DosGetNamedSharedMem() to get shared memory");
      return FALSE;
    }
    /* The segment's own size; z_shm_new caps it at the request. */
    shm->size = static_cast<zsize>(rec->segment->size > 0xffffffffu ? 0xffffffffu : rec->segment->size);
    break;
  }
  shm->addr = rec->segment->addr;
  return TRUE;
}

/* Creates the lock's record, or opens it when it exists, again or afresh
 * when it went between the two steps. */
zboolean z_shm_open_lock_internal(ZShm *shm, const char *path, ZError **error) noexcept {
  ZShmRecord *rec = zz_shm_record(shm);
  const size_t size = z_shm_lock_record_size_internal();
  for (int attempt = 0;; attempt++) {
    int init_err = 0;
    int err = z_named_file_create(path, size, PROT_READ | PROT_WRITE, z_shm_lock_init_internal, &init_err, &rec->lock);
    if (err == 0 && init_err != 0) {
      z_named_file_close(rec->lock, NULL);
      err = init_err;
    } else if (err == EEXIST) {
      err = z_named_file_open(path, PROT_READ | PROT_WRITE, NULL, &rec->lock);
      if (err == ENOENT && attempt < Z_SHM_CREATE_OR_OPEN_ATTEMPTS)
        continue;
      if (err == 0) {
        const char *refusal = z_shm_lock_refusal_internal(rec->lock->addr, rec->lock->size);
        if (refusal != NULL) {
          z_named_file_close(rec->lock, NULL);
          rec->lock = NULL;
          z_error_set_error_p(error, Z_ERROR_IPC_FAILED, 0, refusal);
          return FALSE;
        }
      }
    }
    if (err == 0)
      return TRUE;
    rec->lock = NULL;
    zz_shm_set_errno(error, err, err == EACCES ? Z_SHM_LOCK_REFUSED : kLockFailed);
    return FALSE;
  }
}

zboolean z_shm_lock_internal(ZShm *shm, ZError **error) noexcept {
  int err = z_shm_lock_take_internal(zz_shm_record(shm)->lock->addr);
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

zboolean z_shm_unlock_internal(ZShm *shm, ZError **error) noexcept {
  int err = z_shm_lock_give_internal(zz_shm_record(shm)->lock->addr);
  if (__builtin_expect(err == 0, 1))
    return TRUE;
  zz_shm_set_errno(error, err, "Failed to unlock memory segment");
  return FALSE;
}
