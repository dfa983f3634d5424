// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-base.cpp: the handle table, the errno translation and the
 * system-call table.
 */
#include "os2-base.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

/*
 * Handle table. Slots live in chunks that are allocated on demand and never
 * move or go away, so a lookup can read a slot without a lock (the lookup
 * is inline, in os2-base.h). A handle is (generation << 16) | index; the
 * generation grows each time the slot is reused, from 1 to 65535, so a
 * handle is never 0 and a stale handle does not match the slot's new
 * occupant.
 *
 * A slot's live_handle is 0 while the slot is free. Creating writes the
 * object and kind, then publishes live_handle with release order; a lookup
 * reads live_handle with acquire order before it trusts object and kind.
 */
std::atomic<Os2HandleSlot *> os2_handle_chunks[OS2_HANDLE_MAX_SLOTS >> OS2_HANDLE_CHUNK_BITS];

namespace {

using Os2Slot = Os2HandleSlot;
constexpr ULONG kChunkBits = OS2_HANDLE_CHUNK_BITS;
constexpr ULONG kChunkSize = 1u << kChunkBits;
constexpr ULONG kMaxSlots = OS2_HANDLE_MAX_SLOTS;

pthread_mutex_t os2_handle_lock = PTHREAD_MUTEX_INITIALIZER;
ULONG os2_handle_free_head = 0; /* index + 1 of the first free slot, 0 for none */
ULONG os2_handle_used = 0;      /* slots handed out so far, free or not */

Os2Slot *os2_handle_slot(ULONG index) {
  Os2Slot *chunk = os2_handle_chunks[index >> kChunkBits].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk[index & (kChunkSize - 1)];
}

}  // namespace

APIRET os2_handle_new(Os2HandleKind kind, void *object, LHANDLE *handle) noexcept {
  if (handle == nullptr)
    return ERROR_INVALID_PARAMETER;
  pthread_mutex_lock(&os2_handle_lock);
  ULONG index;
  if (os2_handle_free_head != 0) {
    index = os2_handle_free_head - 1;
    os2_handle_free_head = os2_handle_slot(index)->next_free;
  } else {
    if (os2_handle_used == kMaxSlots) {
      pthread_mutex_unlock(&os2_handle_lock);
      return ERROR_TOO_MANY_HANDLES;
    }
    index = os2_handle_used;
    if ((index & (kChunkSize - 1)) == 0) {
      auto *chunk = static_cast<Os2Slot *>(calloc(kChunkSize, sizeof(Os2Slot)));
      if (chunk == nullptr) {
        pthread_mutex_unlock(&os2_handle_lock);
        return ERROR_NOT_ENOUGH_MEMORY;
      }
      os2_handle_chunks[index >> kChunkBits].store(chunk, std::memory_order_release);
    }
    os2_handle_used++;
  }
  Os2Slot *slot = os2_handle_slot(index);
  slot->generation = slot->generation % 0xffffu + 1;
  slot->object.store(object, std::memory_order_relaxed);
  slot->kind.store(kind, std::memory_order_relaxed);
  ULONG value = (slot->generation << 16) | index;
  slot->live_handle.store(value, std::memory_order_release);
  pthread_mutex_unlock(&os2_handle_lock);
  *handle = value;
  return NO_ERROR;
}

APIRET os2_handle_close(LHANDLE handle, Os2HandleKind kind, void **object) noexcept {
  if (handle == NULLHANDLE)
    return ERROR_INVALID_HANDLE;
  ULONG index = handle & (kMaxSlots - 1);
  pthread_mutex_lock(&os2_handle_lock);
  Os2Slot *slot = index < os2_handle_used ? os2_handle_slot(index) : nullptr;
  if (slot == nullptr || slot->live_handle.load(std::memory_order_relaxed) != handle ||
      slot->kind.load(std::memory_order_relaxed) != kind) {
    pthread_mutex_unlock(&os2_handle_lock);
    return ERROR_INVALID_HANDLE;
  }
  slot->live_handle.store(0, std::memory_order_release);
  void *stored = slot->object.exchange(nullptr, std::memory_order_relaxed);
  slot->next_free = os2_handle_free_head;
  os2_handle_free_head = index + 1;
  pthread_mutex_unlock(&os2_handle_lock);
  if (object != nullptr)
    *object = stored;
  return NO_ERROR;
}

/* errno to return code: one table for every area, with the fallback the
 * caller names for anything it does not list. */
namespace {
struct Os2ErrnoRow {
  int err;
  APIRET rc;
};
constexpr Os2ErrnoRow os2_errno_rows[] = {
    {0, NO_ERROR},
    {EPERM, ERROR_ACCESS_DENIED},
    {EACCES, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EBADF, ERROR_INVALID_HANDLE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EFAULT, ERROR_INVALID_ADDRESS},
    {EINTR, ERROR_INTERRUPT},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOSPC, ERROR_DISK_FULL},
    {ENOTEMPTY, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_SEM_BUSY},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ESRCH, ERROR_INVALID_THREADID},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
};
}  // namespace

APIRET os2_rc_from_errno(int err, APIRET fallback) noexcept {
  for (const Os2ErrnoRow &row : os2_errno_rows)
    if (row.err == err)
      return row.rc;
  return fallback;
}

/* Where time_t is wider than the kernel's old time-out (32-bit targets
 * built with 64-bit time), the plain futex call would read the first half
 * of our 64-bit seconds as its seconds and the second half as nanoseconds:
 * the time-out must go to the call that takes the 64-bit layout. */
static long os2_sys_futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout) {
#if defined(SYS_futex_time64)
  if constexpr (sizeof(time_t) > sizeof(long))
    return syscall(SYS_futex_time64, word, op, val, timeout, nullptr, 0);
#endif
  return syscall(SYS_futex, word, op, val, timeout, nullptr, 0);
}

Os2Syscalls os2_syscalls = {
    ::mmap,
    ::munmap,
    ::pthread_create,
    ::setpriority,
    ::sched_setscheduler,
    ::sysconf,
    ::nanosleep,
    os2_sys_futex,
    ::readdir,
    ::closedir,
    ::clock_gettime,
    ::calloc,
};
