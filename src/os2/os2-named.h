/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-named.h: objects that every process reaches by a name (named
 * shared memory, named mutex semaphores): their files in /dev/shm and their
 * lifetime, which ends with their last user, also when that user is killed.
 *
 * Names. A name of the "\SHAREMEM\" or "\SEM32\" name space becomes the file
 * /dev/shm/zcore-<space>.<rest>, where <space> is "sharemem" or "sem32" and
 * <rest> is the part after the prefix, lower-cased (the platform does not
 * tell case apart in names), with each backslash or slash made a '.':
 * "\SHAREMEM\abc" is /dev/shm/zcore-sharemem.abc, "\SEM32\A\B" is
 * /dev/shm/zcore-sem32.a.b.
 *
 * Lifetime. Each process that uses an object holds one open file
 * description of its file with a shared open-file-description lock on
 * byte 0 (the "user" lock); the system drops it when the process ends in
 * any way, SIGKILL included. Creating, opening and giving up an object all
 * happen under an exclusive lock on byte 1 of the same file (the "gate"),
 * after checking that the file is still linked under its name:
 *  - a creator or opener that can turn byte 0 exclusive under the gate
 *    knows that nobody uses the file: a creator (re)initialises it, zero
 *    filled, and so reclaims a file that a killed process left behind; an
 *    opener removes such a stale file and reports that the name does not
 *    exist;
 *  - a user that gives the object up and can turn its own shared lock on
 *    byte 0 exclusive under the gate is the last one and removes the file.
 * Every decision is taken by one process at a time (the gate) about the
 * file that the name leads to at that moment (the link check), and the
 * user lock is taken before the gate is let go, so two openers never both
 * create, and nobody removes a file that a process still uses.
 *
 * Within one process an object is opened once: later opens share the first
 * one's mapping and count references. A child made by fork shares its
 * parent's open file descriptions and so counts as the same user; it never
 * removes a file when it gives up what it inherited (its parent may still
 * use it), and a file that outlives the pair that way is reclaimed by the
 * next user of the name.
 */
#ifndef ZCORE_SRC_OS2_OS2_NAMED_H
#define ZCORE_SRC_OS2_OS2_NAMED_H

#include "os2-base.h"

#include <stddef.h>

/* A named object as this process uses it. */
struct Os2Named {
  char *path;     /* its file */
  int fd;         /* the open file description that holds the user lock */
  void *addr;     /* the file mapped shared, readable and maybe writable */
  size_t size;    /* the file's size in bytes, as its creator asked */
  int prot;       /* what the mapping allows */
  unsigned refs;  /* opens in this process */
  int opener;     /* the process that opened fd */
  Os2Named *next; /* in the process's list */
};

/* The file for name, which starts with prefix (compared without regard to
 * case), in the space called space ("sharemem" or "sem32"); malloc'ed.
 * NULL with *rc set: ERROR_INVALID_NAME when name has no text after the
 * prefix, ERROR_FILENAME_EXCED_RANGE when the file name would be too long,
 * ERROR_NOT_ENOUGH_MEMORY. */
char *os2_named_path(PCSZ name, const char *prefix, const char *space, APIRET *rc) noexcept;

/* Called on the zero-filled mapping of an object that this call created,
 * before any other process can reach it. */
typedef void (*Os2NamedInit)(void *addr, void *arg);

/* Creates the object at path of size bytes (the file is taken over by the
 * result on success), mapped with prot; init runs on its fresh memory.
 * ERROR_ALREADY_EXISTS when the object exists (also when this process uses
 * it), or a translated failure. */
APIRET os2_named_create(const char *path, size_t size, int prot, Os2NamedInit init, void *arg,
                        Os2Named **out) noexcept;

/* Opens the existing object at path, mapped at least with prot.
 * ERROR_FILE_NOT_FOUND when it does not exist, or a translated failure.
 * check, when not NULL, accepts or refuses the file's size. */
APIRET os2_named_open(const char *path, int prot, bool (*check)(size_t size), Os2Named **out) noexcept;

/* Gives up one open; the last one in this process unmaps the object, and
 * the last user of all removes it. ERROR_INVALID_ADDRESS when the unmapping
 * failed (the open is given up all the same). */
APIRET os2_named_close(Os2Named *named) noexcept;

/* As os2_named_close, except that this process's last open is kept while
 * busy(addr) holds: then nothing is given up and ERROR_SEM_BUSY is
 * returned. busy runs under the lock of every open and close of this
 * process, so that no other open or close comes between the decision and
 * the close. */
APIRET os2_named_close_unless(Os2Named *named, bool (*busy)(void *addr)) noexcept;

/* Gives up one open of the object mapped at base, as os2_named_close.
 * ERROR_INVALID_ADDRESS when no named object of this process starts there.
 * When the unmapping fails, ERROR_INVALID_ADDRESS is returned, and the
 * open is given up all the same. */
APIRET os2_named_close_at(const void *base) noexcept;

/* Reports the object of this process that contains addr: its base, size
 * and protection. False when addr lies in none. */
bool os2_named_query(const void *addr, void **base, size_t *size, int *prot) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_NAMED_H */
