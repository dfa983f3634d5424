/* SPDX-License-Identifier: MIT */
/*
 * src/os2/znamedfile-private.h: objects that every process of one user reaches
 * by a path in /dev/shm: their files, who may use them, their lifetime, and
 * this process's list of the ones it uses. The interface speaks plain POSIX
 * (paths, descriptors, errno values, sizes, PROT_* bits) and knows nothing
 * of the OS/2 interface or of zcore, so that every back end that publishes
 * named memory uses this one implementation: the POSIX back end of shared
 * memory calls it directly, and the emulation layer's os2-named.h puts the
 * OS/2 names and return codes on top of it.
 *
 * Who may use an object. Only the effective user that created it: a file
 * is created with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600 whatever the
 * umask, and an existing one is opened with O_NOFOLLOW and used only when
 * fstat shows a regular file owned by the caller's effective user with no
 * group or other permission bits. Anything else (a symbolic link, another
 * user's file, a file others may read) is refused with EACCES and left as
 * it was: no lock is taken on it, nothing is truncated or removed.
 *
 * Lifetime. Each process that uses an object holds an open file description
 * of its own with a shared open-file-description lock on byte 0 (the "user"
 * lock); the system drops it when the process ends in any way, SIGKILL
 * included. Creating, opening and giving up an object all happen under an
 * exclusive lock on byte 1 of the same file (the "gate"), after checking
 * that the file is still linked under its name:
 *  - a creator or opener that can turn byte 0 exclusive under the gate
 *    knows that nobody uses the file: a creator (re)initialises it, zero
 *    filled, and so reclaims a file that ended processes left behind; an
 *    opener removes such a stale file and reports that it does not exist;
 *  - a user that gives the object up and can turn its own shared lock on
 *    byte 0 exclusive under the gate is the last one and removes the file.
 * Every decision is taken by one process at a time (the gate) about the
 * file that the name leads to at that moment (the link check), and the user
 * lock is taken before the gate is let go, so two openers never both
 * create, and nobody removes a file that a process still uses. A gate
 * holder never waits for anything but the system calls it makes.
 *
 * Memory. A creator reserves the object's memory (posix_fallocate) before
 * anybody can map it: a file system too full for it makes the create fail
 * with ENOSPC and leaves no file, instead of a mapping that kills its user
 * with SIGBUS on first touch.
 *
 * fork. Every process is a user in its own right. Open file descriptions
 * and their locks are shared across fork, so a child that only inherited
 * its parent's would let the parent's last close take the user lock
 * exclusive and remove what the child still maps. A fork handler therefore
 * opens, in the parent just before the fork, a second description of each
 * object with its own shared user lock; the child keeps those as its own
 * and the parent closes its copies. The child is a registered user from the
 * moment fork returns in either process, and exec (every descriptor here is
 * close-on-exec) or the child's end gives its registration up.
 *
 * Stale objects. The first object that a process creates is preceded by a
 * sweep of /dev/shm/zcore-*: each file of this user that nobody holds the
 * gate or the user lock of is removed under the gate, as its last user
 * would have done, so the memory of objects whose users were all killed (or
 * ended without freeing) comes back. The sweep looks at a bounded number of
 * entries and never waits for a lock.
 *
 * Within one process an object is opened once: later opens share the first
 * one's mapping and count references. The list and every open and close run
 * under one process-wide mutex.
 */
#ifndef ZCORE_SRC_ZNAMEDFILE_PRIVATE_H
#define ZCORE_SRC_ZNAMEDFILE_PRIVATE_H

#include <stddef.h>
#include <sys/types.h>

/* Where the objects' files live: every path handed to z_named_file_create and
 * z_named_file_open should start with Z_NAMED_FILE_DIR Z_NAMED_FILE_PREFIX, which
 * is what the sweep looks at. */
#define Z_NAMED_FILE_DIR "/dev/shm/"
#define Z_NAMED_FILE_PREFIX "zcore-"

/* The calls that open, size, reserve, map and unmap the objects' files,
 * as one table: each entry starts as the system's own function, and a test
 * stores its own in an entry to see a call fail, restoring the table
 * afterwards. */
struct ZNamedFileCalls {
  int (*open)(const char *path, int flags, mode_t mode);
  int (*ftruncate)(int fd, off_t length);
  /* Returns 0 or the errno value, as posix_fallocate. */
  int (*posix_fallocate)(int fd, off_t offset, off_t length);
  void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void *addr, size_t length);
};
extern ZNamedFileCalls z_named_file_calls;

/* A named object as this process uses it. Callers read path, addr, size
 * and prot; the rest is the module's. */
struct ZNamedFile {
  char *path;     /* its file */
  int fd;         /* this process's open file description, holding the user lock */
  void *addr;     /* the file mapped shared */
  size_t size;    /* the file's size in bytes, as its creator asked */
  int prot;       /* what the mapping allows (PROT_* bits) */
  unsigned refs;  /* opens in this process */
  int opener;     /* the process that fd belongs to */
  int spare;      /* during a fork: the child's description, else -1 */
  ZNamedFile *next; /* in the process's list */
};

/* Called on the zero-filled mapping of an object that this call created,
 * before any other process can reach it. */
typedef void (*ZNamedFileInit)(void *addr, void *arg);

/* Creates the object at path of size bytes, mapped with prot; init (when
 * not NULL) runs on its fresh memory. 0 with *out set, or an errno value:
 *   EEXIST  the object exists (also when this process uses it);
 *   EACCES  a file at path failed the checks above (it is left as it was);
 *   ENOSPC  its memory could not be reserved (nothing is left behind);
 *   EINVAL  size 0 or NULL arguments;
 *   ENOMEM  out of memory or address space; EAGAIN when the file kept
 *           going away under this call; or what open, fcntl gave. */
int z_named_file_create(const char *path, size_t size, int prot, ZNamedFileInit init, void *arg,
                      ZNamedFile **out) noexcept;

/* Opens the existing object at path, mapped at least with prot. check,
 * when not NULL, accepts or refuses the file's size. 0 with *out set, or:
 *   ENOENT  no process uses an object at path (a stale file is removed);
 *   EACCES  as for z_named_file_create;
 *   EINVAL  a size of 0 or one that check refused;
 *   the rest as for z_named_file_create. */
int z_named_file_open(const char *path, int prot, bool (*check)(size_t size), ZNamedFile **out) noexcept;

/* Gives up one open; the last one in this process unmaps the object, and
 * the last user of all removes its file. When busy is not NULL, this
 * process's last open is kept while busy(addr) holds: nothing is given up
 * then and EBUSY is returned (busy runs under the list's mutex, so no other
 * open or close comes between the decision and the close). EFAULT when the
 * unmapping failed (the open is given up all the same), EINVAL for NULL. */
int z_named_file_close(ZNamedFile *file, bool (*busy)(void *addr)) noexcept;

/* Gives up one open of the object mapped at base, as z_named_file_close
 * without busy. EFAULT when no object of this process starts there, or
 * when the unmapping failed (the open is given up all the same then). */
int z_named_file_close_at(const void *base) noexcept;

/* Reports the object of this process that contains addr: its base, size
 * and protection. False when addr lies in none. */
bool z_named_file_query(const void *addr, void **base, size_t *size, int *prot) noexcept;

/* Removes the files under Z_NAMED_FILE_DIR Z_NAMED_FILE_PREFIX that belong to
 * this user and that no process uses, looking at no more than max_entries
 * directory entries and waiting for no lock; returns how many it removed.
 * z_named_file_create calls it once per process; it is safe at any time. */
unsigned z_named_file_sweep(unsigned max_entries) noexcept;

#endif /* ZCORE_SRC_ZNAMEDFILE_PRIVATE_H */
