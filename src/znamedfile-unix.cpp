// SPDX-License-Identifier: MIT
/*
 * src/znamedfile-unix.cpp: the files of named objects in /dev/shm (see
 * znamedfile-private.h for who may use them and the protocol of their user and
 * gate locks), this process's list of the ones it uses, the fork handlers
 * that make a child a user of its own, and the sweep of stale files.
 *
 * The list and every open and close run under one process-wide mutex, so
 * that threads of one process never race each other over one object; the
 * gate orders processes. A gate holder never waits for anything else, so
 * holding the mutex while waiting for a gate cannot deadlock.
 *
 * The open, sizing and mapping calls go through z_named_file_calls, so that tests
 * can make them fail.
 */
#include "znamedfile-private.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

int zz_named_file_sys_open(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }

}  // namespace

ZNamedFileCalls z_named_file_calls = {
    zz_named_file_sys_open, ::ftruncate, ::posix_fallocate, ::mmap, ::munmap,
};

namespace {

constexpr off_t kUserByte = 0;
constexpr off_t kGateByte = 1;
/* A name whose file keeps going away under an opener (each time another
 * process removed it between the open and the gate) is tried this often. */
constexpr int kMaxAttempts = 1000;
/* Directory entries the automatic sweep looks at, at most. */
constexpr unsigned kSweepEntries = 4096;
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

pthread_mutex_t zz_named_file_mutex = PTHREAD_MUTEX_INITIALIZER;
ZNamedFile *zz_named_file_list = nullptr;
pthread_once_t zz_named_file_fork_once = PTHREAD_ONCE_INIT;
std::atomic<bool> zz_named_file_swept{false};

/* Sets a lock of type on one byte; 0 or the errno value. EAGAIN means that
 * a lock of another open file description stands in the way. */
int zz_named_file_lock_byte(int fd, short type, off_t byte, bool wait) {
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

/* Whether the file open as fd may be used: a regular file of the caller's
 * effective user that nobody else may read or write. */
bool zz_named_file_is_ours(int fd, struct stat *st) {
  return fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_uid == geteuid() &&
         (st->st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

/* Unlinks path when it still names the file open as fd. Only a gate holder
 * calls it, and only a gate holder unlinks, so the answer cannot change in
 * between. */
void zz_named_file_unlink_if_ours(int fd, const char *path) {
  struct stat mine, linked;
  if (fstat(fd, &mine) == 0 && lstat(path, &linked) == 0 && mine.st_dev == linked.st_dev &&
      mine.st_ino == linked.st_ino)
    unlink(path);
}

ZNamedFile *zz_named_file_lookup_path(const char *path) {
  for (ZNamedFile *e = zz_named_file_list; e != nullptr; e = e->next)
    if (strcmp(e->path, path) == 0)
      return e;
  return nullptr;
}

/* Opens path for create (a new file, or the existing one) or for open
 * only; the descriptor, or -1 with *err set. *made tells whether this call
 * made the file. An existing file is checked before anything else is done
 * with it, so that a file of another user is never locked, let alone
 * changed. */
int zz_named_file_open_checked(const char *path, bool create, bool *made, int *err) {
  *made = false;
  int fd = -1;
  if (create) {
    fd = z_named_file_calls.open(path, kOpenFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      /* The umask may have taken bits away, never added any: put back the
       * owner's, so that the user's other processes can open it. */
      if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        *err = errno;
        unlink(path);
        close(fd);
        return -1;
      }
      *made = true;
      return fd;
    }
    if (errno != EEXIST) {
      *err = errno;
      return -1;
    }
  }
  fd = z_named_file_calls.open(path, kOpenFlags, 0);
  if (fd < 0) {
    /* Something that is not a file of ours stands at the name: a symbolic
     * link (ELOOP), a directory, a device, or a file we may not open. */
    switch (errno) {
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case ETXTBSY:
    case EPERM:
      *err = EACCES;
      break;
    default:
      *err = errno;
    }
    return -1;
  }
  struct stat st;
  if (!zz_named_file_is_ours(fd, &st)) {
    close(fd);
    *err = EACCES;
    return -1;
  }
  return fd;
}

/* The part of create and open that deals with the file: leaves e holding
 * fd, mapping and size with the user lock taken. */
int zz_named_file_attach(ZNamedFile *e, bool create, size_t size, ZNamedFileInit init, void *arg,
                      bool (*check)(size_t)) {
  for (int attempt = 0; attempt < kMaxAttempts; attempt++) {
    bool made;
    int err = 0;
    int fd = zz_named_file_open_checked(e->path, create, &made, &err);
    if (fd < 0) {
      /* Removed between the create's "exists" and the open: create again. */
      if (err == ENOENT && create)
        continue;
      return err;
    }
    err = zz_named_file_lock_byte(fd, F_WRLCK, kGateByte, true);
    struct stat st;
    if (err == 0 && fstat(fd, &st) != 0)
      err = errno;
    if (err != 0) {
      if (made)
        unlink(e->path);
      close(fd);
      return err;
    }
    if (st.st_nlink == 0) {
      /* Removed by its last user after our open: look again. */
      close(fd);
      continue;
    }
    err = zz_named_file_lock_byte(fd, F_WRLCK, kUserByte, false);
    bool alone = err == 0;
    int rc = 0;
    if (err != 0 && err != EAGAIN)
      rc = err;
    else if (create && !alone)
      rc = EEXIST;
    else if (!create && alone) {
      /* Nobody uses it: a file that ended processes left behind. */
      zz_named_file_unlink_if_ours(fd, e->path);
      rc = ENOENT;
    } else if (create) {
      /* New, or left behind by processes that ended: either way nobody
       * maps it, so it is made afresh, zero-filled, with its memory
       * reserved (a sparse file would fail on first touch instead). */
      if (size == 0 || size > static_cast<size_t>(LLONG_MAX))
        rc = EINVAL;
      else if (!made && z_named_file_calls.ftruncate(fd, 0) != 0)
        rc = errno;
      else if ((err = z_named_file_calls.posix_fallocate(fd, 0, static_cast<off_t>(size))) != 0)
        rc = err == EFBIG ? ENOSPC : err;
    } else {
      size = static_cast<size_t>(st.st_size);
      if (size == 0 || (check != nullptr && !check(size)))
        rc = EINVAL;
    }
    void *addr = MAP_FAILED;
    if (rc == 0) {
      addr = z_named_file_calls.mmap(nullptr, size, e->prot, MAP_SHARED, fd, 0);
      if (addr == MAP_FAILED)
        rc = ENOMEM;
    }
    if (rc == 0 && create && init != nullptr)
      init(addr, arg);
    /* Exclusive (a creator) or nothing yet (an opener) becomes shared:
     * others hold shared locks only, since exclusive ones are taken under
     * the gate, which we hold. */
    if (rc == 0 && (err = zz_named_file_lock_byte(fd, F_RDLCK, kUserByte, false)) != 0)
      rc = err;
    if (rc != 0) {
      if (addr != MAP_FAILED)
        z_named_file_calls.munmap(addr, size);
      /* A file this call made, or a stale one it found, is not left
       * behind half made. */
      if (create && alone)
        zz_named_file_unlink_if_ours(fd, e->path);
      close(fd);
      return rc;
    }
    zz_named_file_lock_byte(fd, F_UNLCK, kGateByte, false);
    e->fd = fd;
    e->opener = static_cast<int>(getpid());
    e->addr = addr;
    e->size = size;
    return 0;
  }
  return EAGAIN;
}

/* A second open file description of e's file with its own shared user
 * lock, or -1. Taken while e's own lock is held, so no process can hold the
 * user lock exclusive and the lock is granted at once. The name may lead
 * elsewhere by now only if something outside the library replaced the
 * file; /proc then still reaches the file itself. */
int zz_named_file_second_description(const ZNamedFile *e) {
  struct stat want, got;
  if (fstat(e->fd, &want) != 0)
    return -1;
  int fd = open(e->path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0 && (fstat(fd, &got) != 0 || got.st_dev != want.st_dev || got.st_ino != want.st_ino)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", e->fd);
    fd = open(self, O_RDWR | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd >= 0 && zz_named_file_lock_byte(fd, F_RDLCK, kUserByte, false) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

/* The fork handlers. The prepare handler takes the list's mutex, so that
 * the list is whole in the child and nobody changes it while the second
 * descriptions are opened; it is the only lock taken around fork, and no
 * other lock is ever taken while it is held except through trylock (the
 * named semaphores' fresh mutexes), so the order it gets after whatever
 * the forking thread holds closes no cycle. */
void zz_named_file_fork_prepare() {
  pthread_mutex_lock(&zz_named_file_mutex);
  for (ZNamedFile *e = zz_named_file_list; e != nullptr; e = e->next)
    e->spare = e->opener == static_cast<int>(getpid()) ? zz_named_file_second_description(e) : -1;
}

void zz_named_file_fork_parent() {
  for (ZNamedFile *e = zz_named_file_list; e != nullptr; e = e->next)
    if (e->spare >= 0) {
      /* The child's copy keeps the description and its lock. */
      close(e->spare);
      e->spare = -1;
    } else if (e->opener == static_cast<int>(getpid())) {
      /* The system refused the child a description, so it shares ours:
       * through it the user lock would turn exclusive while the child
       * still uses the object. Neither process decides on removal now;
       * the next opener or sweep removes the file once both are done. */
      e->opener = 0;
    }
  pthread_mutex_unlock(&zz_named_file_mutex);
}

void zz_named_file_fork_child() {
  int self = static_cast<int>(getpid());
  for (ZNamedFile *e = zz_named_file_list; e != nullptr; e = e->next) {
    if (e->spare >= 0) {
      /* The parent keeps its own description open: closing our copy of it
       * drops none of its locks. */
      close(e->fd);
      e->fd = e->spare;
      e->opener = self;
      /* The inherited mapping holds the parent's description, and with it
       * every lock the parent takes through it: a parent that ended inside
       * its close, holding the gate, would leave the gate held for as long
       * as we map the object. Mapped again in place through our own. */
      mmap(e->addr, e->size, e->prot, MAP_SHARED | MAP_FIXED, e->fd, 0);
    }
    /* Without a description of its own (the system refused one), the child
     * shares its parent's and never removes the file (opener differs). */
    e->spare = -1;
  }
  pthread_mutex_unlock(&zz_named_file_mutex);
}

void zz_named_file_register_fork() {
  pthread_atfork(zz_named_file_fork_prepare, zz_named_file_fork_parent, zz_named_file_fork_child);
}

int zz_named_file_get(const char *path, bool create, size_t size, int prot, ZNamedFileInit init, void *arg,
                   bool (*check)(size_t), ZNamedFile **out) {
  if (path == nullptr || out == nullptr)
    return EINVAL;
  pthread_once(&zz_named_file_fork_once, zz_named_file_register_fork);
  /* Outside the mutex: the sweep touches no object of this process's list
   * (each holds its user lock) and never waits. */
  if (create && !zz_named_file_swept.exchange(true))
    z_named_file_sweep(kSweepEntries);
  pthread_mutex_lock(&zz_named_file_mutex);
  int rc = 0;
  ZNamedFile *e = zz_named_file_lookup_path(path);
  if (e != nullptr) {
    if (create)
      rc = EEXIST;
    else if ((e->prot | prot) != e->prot) {
      if (mprotect(e->addr, e->size, e->prot | prot) != 0)
        rc = errno == ENOMEM ? ENOMEM : EACCES;
      else
        e->prot |= prot;
    }
    if (rc == 0)
      e->refs++;
  } else {
    /* Allocated first, so that nothing can fail once the object is
     * published to other processes. */
    e = static_cast<ZNamedFile *>(calloc(1, sizeof(ZNamedFile)));
    char *copy = strdup(path);
    if (e == nullptr || copy == nullptr) {
      free(e);
      free(copy);
      rc = ENOMEM;
    } else {
      e->path = copy;
      e->prot = prot;
      e->refs = 1;
      e->spare = -1;
      rc = zz_named_file_attach(e, create, size, init, arg, check);
      if (rc == 0) {
        e->next = zz_named_file_list;
        zz_named_file_list = e;
      } else {
        free(e->path);
        free(e);
      }
    }
  }
  pthread_mutex_unlock(&zz_named_file_mutex);
  if (rc == 0)
    *out = e;
  return rc;
}

/* The caller holds the mutex and found e in the list; busy may be NULL. */
int zz_named_file_close_locked(ZNamedFile *e, bool (*busy)(void *addr)) {
  if (e->refs == 1 && busy != nullptr && busy(e->addr))
    return EBUSY;
  if (--e->refs > 0)
    return 0;
  for (ZNamedFile **p = &zz_named_file_list; *p != nullptr; p = &(*p)->next)
    if (*p == e) {
      *p = e->next;
      break;
    }
  int rc = z_named_file_calls.munmap(e->addr, e->size) == 0 ? 0 : EFAULT;
  /* A description that is not this process's own (a child whose fork
   * handler could not open one) is shared with another process: turning
   * the user lock exclusive through it would succeed even while that
   * process uses the object. */
  if (e->opener == static_cast<int>(getpid()) && zz_named_file_lock_byte(e->fd, F_WRLCK, kGateByte, true) == 0) {
    if (zz_named_file_lock_byte(e->fd, F_WRLCK, kUserByte, false) == 0)
      zz_named_file_unlink_if_ours(e->fd, e->path);
    /* Let go of both locks at once, before the close: a child of fork
     * still maps the file through this description (its mapping was made
     * here before the fork), which keeps the description, and with it any
     * lock on it, alive after our close. The child is a user through its
     * own description. Both at once, so that the next closer never gets
     * the gate while our user lock still stands and takes itself for one
     * of two users left. */
    struct flock all;
    memset(&all, 0, sizeof all);
    all.l_type = F_UNLCK;
    all.l_whence = SEEK_SET;
    fcntl(e->fd, F_OFD_SETLK, &all);
  }
  close(e->fd);
  free(e->path);
  free(e);
  return rc;
}

/* The sweep's look at one entry of the directory. */
bool zz_named_file_sweep_one(int dir_fd, const char *name) {
  int fd = openat(dir_fd, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  bool removed = false;
  struct stat st;
  /* Another user's file is not ours to lock or remove; a gate or user lock
   * that somebody holds means a live user. */
  if (zz_named_file_is_ours(fd, &st) && zz_named_file_lock_byte(fd, F_WRLCK, kGateByte, false) == 0 &&
      fstat(fd, &st) == 0 && st.st_nlink > 0 && zz_named_file_lock_byte(fd, F_WRLCK, kUserByte, false) == 0) {
    struct stat linked;
    if (fstatat(dir_fd, name, &linked, AT_SYMLINK_NOFOLLOW) == 0 && linked.st_dev == st.st_dev &&
        linked.st_ino == st.st_ino)
      removed = unlinkat(dir_fd, name, 0) == 0;
  }
  close(fd);
  return removed;
}

}  // namespace

int z_named_file_create(const char *path, size_t size, int prot, ZNamedFileInit init, void *arg,
                      ZNamedFile **out) noexcept {
  return zz_named_file_get(path, true, size, prot, init, arg, nullptr, out);
}

int z_named_file_open(const char *path, int prot, bool (*check)(size_t size), ZNamedFile **out) noexcept {
  return zz_named_file_get(path, false, 0, prot, nullptr, nullptr, check, out);
}

int z_named_file_close(ZNamedFile *file, bool (*busy)(void *addr)) noexcept {
  if (file == nullptr)
    return EINVAL;
  pthread_mutex_lock(&zz_named_file_mutex);
  int rc = zz_named_file_close_locked(file, busy);
  pthread_mutex_unlock(&zz_named_file_mutex);
  return rc;
}

int z_named_file_close_at(const void *base) noexcept {
  pthread_mutex_lock(&zz_named_file_mutex);
  ZNamedFile *e = zz_named_file_list;
  while (e != nullptr && (base == nullptr || e->addr != base))
    e = e->next;
  int rc = e != nullptr ? zz_named_file_close_locked(e, nullptr) : EFAULT;
  pthread_mutex_unlock(&zz_named_file_mutex);
  return rc;
}

bool z_named_file_query(const void *addr, void **base, size_t *size, int *prot) noexcept {
  auto at = reinterpret_cast<uintptr_t>(addr);
  pthread_mutex_lock(&zz_named_file_mutex);
  ZNamedFile *e = zz_named_file_list;
  while (e != nullptr && !(at >= reinterpret_cast<uintptr_t>(e->addr) &&
                           at < reinterpret_cast<uintptr_t>(e->addr) + e->size))
    e = e->next;
  if (e != nullptr) {
    *base = e->addr;
    *size = e->size;
    *prot = e->prot;
  }
  pthread_mutex_unlock(&zz_named_file_mutex);
  return e != nullptr;
}

unsigned z_named_file_sweep(unsigned max_entries) noexcept {
  DIR *dir = opendir(Z_NAMED_FILE_DIR);
  if (dir == nullptr)
    return 0;
  constexpr size_t kPrefixLen = sizeof Z_NAMED_FILE_PREFIX - 1;
  unsigned removed = 0;
  for (unsigned seen = 0; seen < max_entries; seen++) {
    struct dirent *d = readdir(dir);
    if (d == nullptr)
      break;
    if (strncmp(d->d_name, Z_NAMED_FILE_PREFIX, kPrefixLen) != 0 || (d->d_type != DT_REG && d->d_type != DT_UNKNOWN))
      continue;
    if (zz_named_file_sweep_one(dirfd(dir), d->d_name))
      removed++;
  }
  closedir(dir);
  return removed;
}
