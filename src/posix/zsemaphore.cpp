// SPDX-License-Identifier: MIT
/*
 * src/posix/zsemaphore.cpp: ZSemaphore on POSIX named counting semaphores
 * (sem_open, sem_wait, sem_post, sem_close, sem_unlink). It relies on the
 * system for one count shared by every process that opens a name, for a
 * semaphore that outlives its users until its name is removed, and for a
 * removed name leaving the semaphore working for whoever has it open.
 *
 * A caller's name becomes the POSIX name "/zcore-sem.<key>", where the key
 * is derived as for shared memory: the 40 lowercase hexadecimal digits of
 * the SHA-1 digest of the name followed by "_z_sem_object".
 */
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <string.h>
#include <zcore/zmem.h>
#include <zcore/zsemaphore.h>

#include "zdiag.h"
#include "zerror-private.h"
#include "zipc-private.h"
#include "zsemaphore-private.h"

struct ZSemaphore_ {
  sem_t *hdl;
  char *posix_name; /* "/zcore-sem.<key>" */
  zboolean owner;   /* z_semaphore_free removes the name */
};

namespace {

constexpr char kSuffix[] = "_z_sem_object";
constexpr char kPrefix[] = "/zcore-sem.";
constexpr char kInvalid[] = "Invalid input argument";
constexpr char kNameAlloc[] = "Failed to allocate memory for semaphore name";

void zz_semaphore_set_errno(ZError **error, int code, const char *message) {
  z_error_set_error_p(error, z_error_get_ipc_from_system(code), code, message);
}

/* "/zcore-sem.<key>" for the caller's name, from z_malloc; NULL when memory
 * runs out (also for a name too long to copy in a 32-bit size). */
char *zz_semaphore_posix_name(const char *name) {
  size_t len = strlen(name);
  if (len > 0xffffffffu - sizeof kSuffix)
    return NULL;
  auto *text = static_cast<char *>(z_malloc(static_cast<zsize>(len + sizeof kSuffix)));
  if (text == NULL)
    return NULL;
  memcpy(text, name, len);
  memcpy(text + len, kSuffix, sizeof kSuffix);
  char *key = z_ipc_get_platform_key(text, TRUE);
  z_free(text);
  if (key == NULL)
    return NULL;
  size_t plen = sizeof kPrefix - 1, klen = strlen(key);
  auto *posix_name = static_cast<char *>(z_malloc(static_cast<zsize>(plen + klen + 1)));
  if (posix_name != NULL) {
    memcpy(posix_name, kPrefix, plen);
    memcpy(posix_name + plen, key, klen + 1);
  }
  z_free(key);
  return posix_name;
}

/* sem_open() repeated while a signal interrupts it; SEM_FAILED with errno
 * set otherwise. Creating is exclusive and owner-only: a name that exists
 * is never taken over, and no other user can open what this makes (the
 * umask may take bits away, never add them). */
sem_t *zz_semaphore_open(const char *posix_name, bool create, zint32 init_val) {
  sem_t *sem;
  do {
    sem = create ? sem_open(posix_name, O_CREAT | O_EXCL, 0600, static_cast<unsigned>(init_val))
                 : sem_open(posix_name, 0);
  } while (sem == SEM_FAILED && errno == EINTR);
  return sem;
}

/* Refuses an opened semaphore that the system-specific check finds is not
 * the caller's alone; true when it may be used. */
bool zz_semaphore_accept(const ZSemaphore *sem, ZError **error) {
  zint32 native = 0;
  switch (z_semaphore_check_opened_internal(sem->posix_name, &native)) {
    case Z_SEMAPHORE_CHECK_OK:
      return true;
    case Z_SEMAPHORE_CHECK_FOREIGN:
      z_error_set_error_p(error, Z_ERROR_IPC_ACCESS, 0, "Semaphore belongs to another user");
      return false;
    case Z_SEMAPHORE_CHECK_SHARED:
      z_error_set_error_p(error, Z_ERROR_IPC_ACCESS, 0, "Semaphore is open to other users");
      return false;
    case Z_SEMAPHORE_CHECK_GONE:
      zz_semaphore_set_errno(error, native, "Semaphore was removed while being opened");
      return false;
  }
  return false;
}

}  // namespace

extern "C" {

Z_API ZSemaphore *z_semaphore_new(const char *name, zint32 init_val, ZSemaphoreAccessMode mode,
                                  ZError **error) noexcept {
  if (name == NULL || (mode != Z_SEM_ACCESS_OPEN && mode != Z_SEM_ACCESS_CREATE) ||
      (mode == Z_SEM_ACCESS_CREATE && init_val < 0)) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return NULL;
  }
  auto *sem = static_cast<ZSemaphore *>(z_malloc0(sizeof(ZSemaphore)));
  if (sem == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, "Failed to allocate memory for semaphore");
    return NULL;
  }
  sem->hdl = SEM_FAILED;
  sem->posix_name = zz_semaphore_posix_name(name);
  if (sem->posix_name == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, kNameAlloc);
    z_semaphore_free(sem);
    return NULL;
  }
  const bool create = mode == Z_SEM_ACCESS_CREATE;
  sem->hdl = zz_semaphore_open(sem->posix_name, create, init_val);
  if (sem->hdl == SEM_FAILED) {
    zz_semaphore_set_errno(error, errno,
                           create ? "Failed to call sem_open() to create semaphore"
                                  : "Failed to call sem_open() to open semaphore");
    z_semaphore_free(sem);
    return NULL;
  }
  /* What this call made exclusively is the caller's; what it found needs
   * looking at. */
  if (!create && !zz_semaphore_accept(sem, error)) {
    z_semaphore_free(sem);
    return NULL;
  }
  return sem;
}

Z_API void z_semaphore_take_ownership(ZSemaphore *sem) noexcept {
  if (sem != NULL)
    sem->owner = TRUE;
}

Z_API zboolean z_semaphore_acquire(ZSemaphore *sem, ZError **error) noexcept {
  if (sem == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  /* A signal ends sem_wait() early whatever its SA_RESTART; the caller asked
   * to wait until the count allows, so the wait goes on. */
  while (sem_wait(sem->hdl) != 0) {
    if (errno != EINTR) {
      zz_semaphore_set_errno(error, errno, "Failed to call sem_wait() to acquire semaphore");
      return FALSE;
    }
  }
  return TRUE;
}

Z_API zboolean z_semaphore_release(ZSemaphore *sem, ZError **error) noexcept {
  if (sem == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  if (sem_post(sem->hdl) != 0) {
    zz_semaphore_set_errno(error, errno, "Failed to call sem_post() to release semaphore");
    return FALSE;
  }
  return TRUE;
}

Z_API void z_semaphore_free(ZSemaphore *sem) noexcept {
  if (sem == NULL)
    return;
  if (sem->hdl != SEM_FAILED && sem_close(sem->hdl) != 0)
    z_diag_error("ZSemaphore::z_semaphore_free: sem_close() failed");
  /* A name that is gone already (its other owner removed it) is what the
   * owner wanted. */
  if (sem->owner && sem->posix_name != NULL && sem_unlink(sem->posix_name) != 0 && errno != ENOENT)
    z_diag_error("ZSemaphore::z_semaphore_free: sem_unlink() failed");
  z_free(sem->posix_name);
  z_free(sem);
}

} /* extern "C" */
