/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-base.h: the layer's types and return codes, the handle table
 * that semaphores, threads and modules share, the errno translation and the
 * table of POSIX calls that tests may override.
 */
#ifndef ZCORE_SRC_OS2_OS2_BASE_H
#define ZCORE_SRC_OS2_OS2_BASE_H

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>

/* The interface's scalar types. ULONG stays 32 bits wide, as on the real
 * platform; handles are ULONG values from the handle table below. */
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef uint32_t BOOL32;
typedef ULONG APIRET;
typedef void *PVOID;
typedef PVOID *PPVOID;
typedef ULONG *PULONG;
typedef const char *PCSZ;
typedef char *PSZ;
typedef ULONG LHANDLE;
typedef ULONG TID;
typedef ULONG PID;
typedef TID *PTID;

#define NULLHANDLE ((LHANDLE)0)
#ifndef FALSE
#  define FALSE 0
#endif
#ifndef TRUE
#  define TRUE 1
#endif

/* Return codes: one list for the whole layer. */
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_ACCESS 12u
#define ERROR_CURRENT_DIRECTORY 16u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INTERRUPT 95u
#define ERROR_TOO_MANY_SEM_REQUESTS 103u
#define ERROR_SEM_OWNER_DIED 105u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_INVALID_LEVEL 124u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_MAX_THRDS_REACHED 164u
#define ERROR_INVALID_ORDINAL 182u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_SEM_NOT_FOUND 187u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_LOCKED 212u
#define ERROR_DUPLICATE_NAME 285u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_HANDLES 290u
#define ERROR_TOO_MANY_OPENS 291u
#define ERROR_THREAD_NOT_TERMINATED 294u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_ALREADY_POSTED 299u
#define ERROR_ALREADY_RESET 300u
#define ERROR_SEM_BUSY 301u
#define ERROR_INVALID_PROCID 303u
#define ERROR_INVALID_PDELTA 304u
#define ERROR_INVALID_PCLASS 306u
#define ERROR_INVALID_SCOPE 307u
#define ERROR_INVALID_THREADID 309u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_TIMEOUT 640u

/* Time-outs of the wait calls, in milliseconds. */
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN ((ULONG)0)

/* The handle table. Every kind of object the layer hands out a handle for
 * (semaphores, threads, modules, searches) lives in it, so that a stale or
 * made-up handle is refused with ERROR_INVALID_HANDLE instead of reaching
 * freed memory. A handle is a slot index with a generation count, never 0.
 * Looking a handle up takes no lock; creating and closing do. */
enum Os2HandleKind : ULONG {
  OS2_HANDLE_MUTEX_SEM = 1,
  OS2_HANDLE_EVENT_SEM = 2,
  OS2_HANDLE_THREAD = 3,
  OS2_HANDLE_MODULE = 4,
  OS2_HANDLE_FIND = 5,
};

/* Stores object under a new handle. ERROR_TOO_MANY_HANDLES when the table
 * is full, ERROR_NOT_ENOUGH_MEMORY when it cannot grow. */
APIRET os2_handle_new(Os2HandleKind kind, void *object, LHANDLE *handle) noexcept;

/* The table's slots, for the inline lookup below; only os2-base.cpp
 * changes them. Slots live in chunks that never move or go away. A slot's
 * live_handle is 0 while it is free; creating a handle writes object and
 * kind, then publishes live_handle with release order. */
struct Os2HandleSlot {
  std::atomic<ULONG> live_handle;
  std::atomic<ULONG> kind;
  std::atomic<void *> object;
  ULONG generation; /* under the table's lock */
  ULONG next_free;  /* under the table's lock; an index + 1, 0 ends the list */
};
constexpr ULONG OS2_HANDLE_CHUNK_BITS = 8;
constexpr ULONG OS2_HANDLE_MAX_SLOTS = 1u << 16;
extern std::atomic<Os2HandleSlot *> os2_handle_chunks[OS2_HANDLE_MAX_SLOTS >> OS2_HANDLE_CHUNK_BITS];

/* The object behind handle, or NULL when handle is not a live handle of
 * that kind. The caller must not race the lookup against os2_handle_close
 * of the same handle: closing is the owner's business. Inline, because
 * every semaphore call starts with it. */
inline void *os2_handle_lookup(LHANDLE handle, Os2HandleKind kind) noexcept {
  if (handle == NULLHANDLE)
    return nullptr;
  ULONG index = handle & (OS2_HANDLE_MAX_SLOTS - 1);
  Os2HandleSlot *chunk = os2_handle_chunks[index >> OS2_HANDLE_CHUNK_BITS].load(std::memory_order_acquire);
  if (chunk == nullptr)
    return nullptr;
  Os2HandleSlot *slot = &chunk[index & ((1u << OS2_HANDLE_CHUNK_BITS) - 1)];
  if (slot->live_handle.load(std::memory_order_acquire) != handle ||
      slot->kind.load(std::memory_order_relaxed) != kind)
    return nullptr;
  return slot->object.load(std::memory_order_relaxed);
}

/* Frees handle and returns its object through object (which the caller then
 * destroys). ERROR_INVALID_HANDLE when it is not a live handle of that kind. */
APIRET os2_handle_close(LHANDLE handle, Os2HandleKind kind, void **object) noexcept;

/* Translates an errno value into a return code; an errno without a row gives
 * fallback (ERROR_GEN_FAILURE when the area has no better default). */
APIRET os2_rc_from_errno(int err, APIRET fallback = ERROR_GEN_FAILURE) noexcept;

/* The POSIX calls the layer makes where a test needs to see them fail, as
 * one table: a test stores its own function in an entry and restores the
 * entry afterwards. Areas add entries as they need them. */
struct Os2Syscalls {
  void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void *addr, size_t length);
  /* Threads: start, scheduling, processor count and sleep. */
  int (*pthread_create)(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg);
  int (*setpriority)(int which, id_t who, int prio);
  int (*sched_setscheduler)(pid_t pid, int policy, const struct sched_param *param);
  long (*sysconf)(int name);
  int (*nanosleep)(const struct timespec *request, struct timespec *remain);
  /* The futex system call as semaphores use it (wait and wake only):
   * returns what syscall(SYS_futex, ...) returns, -1 with errno set on
   * failure. */
  long (*futex)(uint32_t *word, int op, uint32_t val, const struct timespec *timeout);
  /* Directory searches and the timer. */
  struct dirent *(*readdir)(DIR *dir);
  int (*closedir)(DIR *dir);
  int (*clock_gettime)(clockid_t clock, struct timespec *now);
  /* Thread-local memory: the table of allocated words, when it grows. */
  void *(*tls_calloc)(size_t count, size_t size);
};
extern Os2Syscalls os2_syscalls;

#endif /* ZCORE_SRC_OS2_OS2_BASE_H */
