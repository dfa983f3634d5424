// SPDX-License-Identifier: MIT
/*
 * src/posix/zsemaphore-linux.cpp: the check of an opened semaphore on
 * Linux, where the C library keeps a named semaphore as the file
 * /dev/shm/sem.<name without its slash> (glibc and musl alike, as long as
 * /dev/shm is a tmpfs, which glibc requires before it uses it).
 *
 * sem_open() returns no descriptor, so the file is looked at by name after
 * the open. That is sound enough here: /dev/shm is sticky, so only a file's
 * owner (or root) can remove or replace it, and what the look-up finds
 * under the name is the object opened unless one of the caller's own
 * processes replaced it in between.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "zsemaphore-private.h"

namespace {

constexpr char kShmDir[] = "/dev/shm";
constexpr char kSemPrefix[] = "/dev/shm/sem.";
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;

/* Whether the C library keeps its semaphores in /dev/shm. */
bool zz_semaphore_dir_known() {
  struct statfs fs;
  if (statfs(kShmDir, &fs) != 0)
    return false;
  return static_cast<long>(fs.f_type) == kTmpfsMagic || static_cast<long>(fs.f_type) == kRamfsMagic;
}

}  // namespace

ZSemaphoreCheck z_semaphore_check_opened_internal(const char *posix_name, zint32 *native) noexcept {
  /* Elsewhere there is no file to look at: the open stands, as on any
   * other POSIX system. */
  if (!zz_semaphore_dir_known())
    return Z_SEMAPHORE_CHECK_OK;
  char path[256];
  size_t plen = sizeof kSemPrefix - 1, nlen = strlen(posix_name + 1);
  if (plen + nlen + 1 > sizeof path)
    return Z_SEMAPHORE_CHECK_FOREIGN;
  memcpy(path, kSemPrefix, plen);
  memcpy(path + plen, posix_name + 1, nlen + 1);
  struct stat st;
  if (lstat(path, &st) != 0) {
    /* The open succeeded, so the name was there a moment ago: its owner
     * removed it since, and what the caller holds may be anybody's. */
    if (native != NULL)
      *native = errno;
    return Z_SEMAPHORE_CHECK_GONE;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return Z_SEMAPHORE_CHECK_FOREIGN;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return Z_SEMAPHORE_CHECK_SHARED;
  return Z_SEMAPHORE_CHECK_OK;
}
