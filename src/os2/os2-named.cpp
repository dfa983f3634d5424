// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-named.cpp: files of named objects in /dev/shm, their user and
 * gate locks (open-file-description locks, see os2-named.h for the
 * protocol), and this process's list of the named objects it uses.
 *
 * The list and every open and close run under one process-wide mutex, so
 * that threads of one process never race each other over one object; the
 * gate orders processes. A gate holder never waits for anything else, so
 * holding the mutex while waiting for a gate cannot deadlock.
 */
#include "os2-named.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kNamedDir[] = "/dev/shm/zcore-";
constexpr off_t kUserByte = 0;
constexpr off_t kGateByte = 1;
/* A name whose file keeps going away under an opener (each time another
 * process removed it between the open and the gate) is tried this often. */
constexpr int kMaxAttempts = 1000;

pthread_mutex_t os2_named_mutex = PTHREAD_MUTEX_INITIALIZER;
Os2Named *os2_named_list = nullptr;
/* Like the handle table's lock, the mutex has no fork handlers: a program
 * that forks while another of its threads is inside a named call gets a
 * child that must not make one (taking the mutex in a prepare handler
 * would order it after every named semaphore the forking thread owns). */
void os2_named_enter() { pthread_mutex_lock(&os2_named_mutex); }

/* Sets a lock of type on one byte; 0 or the errno value. EAGAIN means that
 * a lock of another open file description stands in the way. */
int os2_named_lock_byte(int fd, short type, off_t byte, bool wait) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
      return 0;
    if (errno != EINTR)
      return errno == EACCES ? EAGAIN : errno;
  }
}

/* Unlinks path when it still names the file open as fd. Only a gate holder
 * calls it, and only a gate holder unlinks, so the answer cannot change in
 * between. */
void os2_named_unlink_if_ours(int fd, const char *path) {
  struct stat mine, linked;
  if (fstat(fd, &mine) == 0 && stat(path, &linked) == 0 && mine.st_dev == linked.st_dev &&
      mine.st_ino == linked.st_ino)
    unlink(path);
}

Os2Named *os2_named_lookup_path(const char *path) {
  for (Os2Named *e = os2_named_list; e != nullptr; e = e->next)
    if (strcmp(e->path, path) == 0)
      return e;
  return nullptr;
}

/* The part of create and open that deals with the file: leaves e holding
 * fd, mapping and size with the user lock taken. */
APIRET os2_named_attach(Os2Named *e, bool create, size_t size, Os2NamedInit init, void *arg,
                        bool (*check)(size_t)) {
  for (int attempt = 0; attempt < kMaxAttempts; attempt++) {
    int fd = os2_syscalls.open(e->path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0)
      return errno == ENOENT && !create ? ERROR_FILE_NOT_FOUND : os2_rc_from_errno(errno);
    int err = os2_named_lock_byte(fd, F_WRLCK, kGateByte, true);
    struct stat st;
    if (err == 0 && fstat(fd, &st) != 0)
      err = errno;
    if (err != 0) {
      close(fd);
      return os2_rc_from_errno(err);
    }
    if (st.st_nlink == 0) {
      /* Removed by its last user after our open: look again. */
      close(fd);
      continue;
    }
    err = os2_named_lock_byte(fd, F_WRLCK, kUserByte, false);
    bool alone = err == 0;
    APIRET rc = NO_ERROR;
    if (err != 0 && err != EAGAIN)
      rc = os2_rc_from_errno(err);
    else if (create && !alone)
      rc = ERROR_ALREADY_EXISTS;
    else if (!create && alone) {
      /* Nobody uses it: a file that a killed process left behind. */
      os2_named_unlink_if_ours(fd, e->path);
      rc = ERROR_FILE_NOT_FOUND;
    } else if (create) {
      /* New, or left behind by processes that were killed: either way
       * nobody maps it, so it is made afresh, zero-filled. */
      if (size == 0)
        rc = ERROR_INVALID_PARAMETER;
      else if (os2_syscalls.ftruncate(fd, 0) != 0 || os2_syscalls.ftruncate(fd, static_cast<off_t>(size)) != 0)
        rc = os2_rc_from_errno(errno, ERROR_NOT_ENOUGH_MEMORY);
    } else {
      size = static_cast<size_t>(st.st_size);
      if (size == 0 || (check != nullptr && !check(size)))
        rc = ERROR_INVALID_ACCESS;
    }
    void *addr = MAP_FAILED;
    if (rc == NO_ERROR) {
      addr = os2_syscalls.mmap(nullptr, size, e->prot, MAP_SHARED, fd, 0);
      if (addr == MAP_FAILED)
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (rc == NO_ERROR && create && init != nullptr)
      init(addr, arg);
    /* Exclusive (a creator) or nothing yet (an opener) becomes shared:
     * others hold shared locks only, since exclusive ones are taken under
     * the gate, which we hold. */
    if (rc == NO_ERROR && (err = os2_named_lock_byte(fd, F_RDLCK, kUserByte, false)) != 0)
      rc = os2_rc_from_errno(err);
    if (rc != NO_ERROR) {
      if (addr != MAP_FAILED)
        os2_syscalls.munmap(addr, size);
      /* A file this call made, or a stale one it found, is not left
       * behind half made. */
      if (create && alone)
        os2_named_unlink_if_ours(fd, e->path);
      close(fd);
      return rc;
    }
    os2_named_lock_byte(fd, F_UNLCK, kGateByte, false);
    e->fd = fd;
    e->opener = static_cast<int>(getpid());
    e->addr = addr;
    e->size = size;
    return NO_ERROR;
  }
  return ERROR_GEN_FAILURE;
}

APIRET os2_named_get(const char *path, bool create, size_t size, int prot, Os2NamedInit init, void *arg,
                     bool (*check)(size_t), Os2Named **out) {
  if (path == nullptr || out == nullptr)
    return ERROR_INVALID_PARAMETER;
  os2_named_enter();
  APIRET rc = NO_ERROR;
  Os2Named *e = os2_named_lookup_path(path);
  if (e != nullptr) {
    if (create)
      rc = ERROR_ALREADY_EXISTS;
    else if ((e->prot | prot) != e->prot) {
      if (mprotect(e->addr, e->size, e->prot | prot) != 0)
        rc = os2_rc_from_errno(errno, ERROR_ACCESS_DENIED);
      else
        e->prot |= prot;
    }
    if (rc == NO_ERROR)
      e->refs++;
  } else {
    /* Allocated first, so that nothing can fail once the object is
     * published to other processes. */
    e = static_cast<Os2Named *>(calloc(1, sizeof(Os2Named)));
    char *copy = strdup(path);
    if (e == nullptr || copy == nullptr) {
      free(e);
      free(copy);
      rc = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      e->path = copy;
      e->prot = prot;
      e->refs = 1;
      rc = os2_named_attach(e, create, size, init, arg, check);
      if (rc == NO_ERROR) {
        e->next = os2_named_list;
        os2_named_list = e;
      } else {
        free(e->path);
        free(e);
      }
    }
  }
  pthread_mutex_unlock(&os2_named_mutex);
  if (rc == NO_ERROR)
    *out = e;
  return rc;
}

/* The caller holds the mutex and found e in the list; busy may be NULL. */
APIRET os2_named_close_locked(Os2Named *e, bool (*busy)(void *addr)) {
  if (e->refs == 1 && busy != nullptr && busy(e->addr))
    return ERROR_SEM_BUSY;
  if (--e->refs > 0)
    return NO_ERROR;
  for (Os2Named **p = &os2_named_list; *p != nullptr; p = &(*p)->next)
    if (*p == e) {
      *p = e->next;
      break;
    }
  APIRET rc = os2_syscalls.munmap(e->addr, e->size) == 0 ? NO_ERROR : ERROR_INVALID_ADDRESS;
  /* A child of fork holds its parent's description: turning the user lock
   * exclusive would succeed even while the parent uses the object. */
  if (e->opener == static_cast<int>(getpid()) && os2_named_lock_byte(e->fd, F_WRLCK, kGateByte, true) == 0 &&
      os2_named_lock_byte(e->fd, F_WRLCK, kUserByte, false) == 0)
    os2_named_unlink_if_ours(e->fd, e->path);
  /* Closing the last descriptor of the description drops both locks. */
  close(e->fd);
  free(e->path);
  free(e);
  return rc;
}

}  // namespace

char *os2_named_path(PCSZ name, const char *prefix, const char *space, APIRET *rc) noexcept {
  size_t plen = strlen(prefix);
  if (name == nullptr || strncasecmp(name, prefix, plen) != 0 || name[plen] == '\0') {
    *rc = ERROR_INVALID_NAME;
    return nullptr;
  }
  const char *rest = name + plen;
  size_t n = strlen(rest);
  size_t file_len = sizeof kNamedDir - 1 - strlen("/dev/shm/") + strlen(space) + 1 + n;
  if (file_len > NAME_MAX) {
    *rc = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  size_t len = sizeof kNamedDir - 1 + strlen(space) + 1 + n;
  char *path = static_cast<char *>(malloc(len + 1));
  if (path == nullptr) {
    *rc = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  char *p = stpcpy(stpcpy(stpcpy(path, kNamedDir), space), ".");
  for (size_t i = 0; i < n; i++) {
    char ch = rest[i];
    p[i] = ch == '\\' || ch == '/' ? '.' : static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch);
  }
  p[n] = '\0';
  *rc = NO_ERROR;
  return path;
}

APIRET os2_named_create(const char *path, size_t size, int prot, Os2NamedInit init, void *arg,
                        Os2Named **out) noexcept {
  return os2_named_get(path, true, size, prot, init, arg, nullptr, out);
}

APIRET os2_named_open(const char *path, int prot, bool (*check)(size_t size), Os2Named **out) noexcept {
  return os2_named_get(path, false, 0, prot, nullptr, nullptr, check, out);
}

APIRET os2_named_close(Os2Named *named) noexcept { return os2_named_close_unless(named, nullptr); }

APIRET os2_named_close_unless(Os2Named *named, bool (*busy)(void *addr)) noexcept {
  if (named == nullptr)
    return ERROR_INVALID_PARAMETER;
  os2_named_enter();
  APIRET rc = os2_named_close_locked(named, busy);
  pthread_mutex_unlock(&os2_named_mutex);
  return rc;
}

APIRET os2_named_close_at(const void *base) noexcept {
  os2_named_enter();
  Os2Named *e = os2_named_list;
  while (e != nullptr && (base == nullptr || e->addr != base))
    e = e->next;
  APIRET rc = e != nullptr ? os2_named_close_locked(e, nullptr) : ERROR_INVALID_ADDRESS;
  pthread_mutex_unlock(&os2_named_mutex);
  return rc;
}

bool os2_named_query(const void *addr, void **base, size_t *size, int *prot) noexcept {
  auto at = reinterpret_cast<uintptr_t>(addr);
  os2_named_enter();
  Os2Named *e = os2_named_list;
  while (e != nullptr && !(at >= reinterpret_cast<uintptr_t>(e->addr) &&
                           at < reinterpret_cast<uintptr_t>(e->addr) + e->size))
    e = e->next;
  if (e != nullptr) {
    *base = e->addr;
    *size = e->size;
    *prot = e->prot;
  }
  pthread_mutex_unlock(&os2_named_mutex);
  return e != nullptr;
}
