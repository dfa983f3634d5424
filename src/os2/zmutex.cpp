// SPDX-License-Identifier: MIT
/*
 * src/os2/zmutex.cpp: ZMutex on the layer's private mutex semaphore. Each
 * operation is one semaphore call plus the argument check and the
 * diagnostic; the layer's semaphore takes and gives back a free lock with
 * one atomic operation each and sleeps only under contention.
 */
#include <zcore/zmutex.h>

#include <zcore/zmem.h>

#include "os2/os2.h"
#include "zdiag.h"

struct ZMutex_ {
  HMTX hdl;
};

extern "C" {

Z_API ZMutex *z_mutex_new(void) noexcept {
  auto *mutex = static_cast<ZMutex *>(z_malloc0(sizeof(ZMutex)));
  if (mutex == NULL)
    return z_diag_fail<ZMutex *>(NULL, "ZMutex::z_mutex_new: failed to allocate memory");
  if (DosCreateMutexSem(NULL, &mutex->hdl, 0, FALSE) != NO_ERROR) {
    z_free(mutex);
    return z_diag_fail<ZMutex *>(NULL, "ZMutex::z_mutex_new: DosCreateMutexSem() failed");
  }
  return mutex;
}

Z_API zboolean z_mutex_lock(ZMutex *mutex) noexcept {
  if (mutex == NULL)
    return FALSE;
  APIRET rc;
  /* An interrupted wait has not taken the lock and may simply be made
   * again. */
  while ((rc = DosRequestMutexSem(mutex->hdl, SEM_INDEFINITE_WAIT)) == ERROR_INTERRUPT) {
  }
  if (rc == NO_ERROR)
    return TRUE;
  return z_diag_fail<zboolean>(FALSE, "ZMutex::z_mutex_lock: DosRequestMutexSem() failed");
}

Z_API zboolean z_mutex_trylock(ZMutex *mutex) noexcept {
  if (mutex == NULL)
    return FALSE;
  return DosRequestMutexSem(mutex->hdl, SEM_IMMEDIATE_RETURN) == NO_ERROR ? TRUE : FALSE;
}

Z_API zboolean z_mutex_unlock(ZMutex *mutex) noexcept {
  if (mutex == NULL)
    return FALSE;
  if (DosReleaseMutexSem(mutex->hdl) == NO_ERROR)
    return TRUE;
  return z_diag_fail<zboolean>(FALSE, "ZMutex::z_mutex_unlock: DosReleaseMutexSem() failed");
}

Z_API void z_mutex_free(ZMutex *mutex) noexcept {
  if (mutex == NULL)
    return;
  if (DosCloseMutexSem(mutex->hdl) != NO_ERROR)
    z_diag_error("ZMutex::z_mutex_free: DosCloseMutexSem() failed");
  z_free(mutex);
}

} /* extern "C" */
