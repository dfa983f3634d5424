// SPDX-License-Identifier: MIT
/*
 * src/zshm.cpp: ZShm's front end: the argument checks, the handle and its
 * key, and the order of the steps that the back end (src/zshm-private.h)
 * takes to map a segment and open its lock.
 */
#include <string.h>
#include <zcore/zmem.h>
#include <zcore/zshm.h>

#include "zerror-private.h"
#include "zipc-private.h"
#include "zshm-private.h"

namespace {

// Builds, locks and frees handles to a named shared memory segment, leaving the system-specific
// work to the back end. z_shm_new turns the caller's name plus a suffix into a platform key, which
// zz_shm_create_handle puts behind two prefixes to name the segment and its lock. The segment is
// mapped first and the lock opened second. A failure in either step gives up what was obtained,
// and z_shm_new then frees the record and returns NULL.
constexpr char kSuffix[] = "_z_shm_object";
constexpr char kInvalid[] = "Invalid input argument";
constexpr char kNameAlloc[] = "Failed to allocate memory for shared memory name";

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

// Can run twice on one handle: a failed zz_shm_create_handle calls it, then z_shm_free does again.
// The back end's clean step must therefore accept a record that holds nothing.
void zz_shm_clean_handle(ZShm *shm) {
  z_shm_clean_internal(shm);
  shm->addr = NULL;
  shm->size = 0;
}

zboolean zz_shm_create_handle(ZShm *shm, ZError **error) {
  // Catches a NULL key from z_ipc_get_platform_key, which z_shm_new stores untested.
  if (shm == NULL || shm->platform_key == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  char *mem_name = zz_shm_platform_name(z_shm_segment_prefix_internal, shm->platform_key);
  if (mem_name == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, kNameAlloc);
    return FALSE;
  }
  zboolean mapped = z_shm_map_internal(shm, mem_name, error);
  z_free(mem_name);
  if (!mapped) {
    zz_shm_clean_handle(shm);
    return FALSE;
  }
  char *sem_name = zz_shm_platform_name(z_shm_lock_prefix_internal, shm->platform_key);
  if (sem_name == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, kNameAlloc);
    zz_shm_clean_handle(shm);
    return FALSE;
  }
  zboolean opened = z_shm_open_lock_internal(shm, sem_name, error);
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
  // The back end's record is larger than or equal to ZShm and begins with it, so its size is asked
  // for. Zeroed memory lets z_shm_free take a half-built handle.
  auto *shm = static_cast<ZShm *>(z_malloc0(static_cast<zsize>(z_shm_record_size_internal())));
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
  // sizeof counts the suffix's terminating NUL, so this copy also ends the string: "ab" needs 2 +
  // 14 = 16 bytes.
  memcpy(text + len, kSuffix, sizeof kSuffix);
  shm->platform_key = z_ipc_get_platform_key(text, FALSE);
  shm->perms = perms;
  // Must be set before the mapping step, which creates a new segment with this many bytes.
  shm->size = size;
  z_free(text);
  if (!zz_shm_create_handle(shm, error)) {
    z_shm_free(shm);
    return NULL;
  }
  // An existing segment may be larger than requested: asking for 100 bytes of a 4096-byte one
  // reports 100, while asking for 0 reports 4096. A smaller segment keeps its own size.
  if (shm->size > size && size != 0)
    shm->size = size;
  return shm;
}

// Has no effect on the handle.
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
  return z_shm_lock_internal(shm, error);
}

Z_API zboolean z_shm_unlock(ZShm *shm, ZError **error) noexcept {
  if (shm == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return FALSE;
  }
  return z_shm_unlock_internal(shm, error);
}

Z_API zpointer z_shm_get_address(const ZShm *shm) noexcept { return shm == NULL ? NULL : shm->addr; }

// NULL gives 0 without an error.
Z_API zsize z_shm_get_size(const ZShm *shm) noexcept { return shm == NULL ? 0 : shm->size; }

} /* extern "C" */
