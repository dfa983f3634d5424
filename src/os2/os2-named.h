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
 * Who may use them, their lifetime (they go with their last user, also
 * when it is killed), fork and the sweep of stale ones: znamedfile-private.h,
 * which this area puts the interface's names and return codes on.
 */
#ifndef ZCORE_SRC_OS2_OS2_NAMED_H
#define ZCORE_SRC_OS2_OS2_NAMED_H

#include "os2-base.h"
#include "znamedfile-private.h"

#include <stddef.h>

/* A named object as this process uses it (path, addr, size, prot). */
typedef ZNamedFile Os2Named;

/* The file for name, which starts with prefix (compared without regard to
 * case), in the space called space ("sharemem" or "sem32"); malloc'ed.
 * NULL with *rc set: ERROR_INVALID_NAME when name has no text after the
 * prefix, ERROR_FILENAME_EXCED_RANGE when the file name would be too long,
 * ERROR_NOT_ENOUGH_MEMORY. */
char *os2_named_path(PCSZ name, const char *prefix, const char *space, APIRET *rc) noexcept;

/* Called on the zero-filled mapping of an object that this call created,
 * before any other process can reach it. */
typedef ZNamedFileInit Os2NamedInit;

/* Creates the object at path of size bytes, mapped with prot; init runs on
 * its fresh memory. ERROR_ALREADY_EXISTS when the object exists (also when
 * this process uses it), ERROR_ACCESS_DENIED when the file at path belongs
 * to another user, is no regular file or others may use it (it is left as
 * it was), ERROR_NOT_ENOUGH_MEMORY when its memory cannot be reserved, or a
 * translated failure. */
APIRET os2_named_create(const char *path, size_t size, int prot, Os2NamedInit init, void *arg,
                        Os2Named **out) noexcept;

/* Opens the existing object at path, mapped at least with prot.
 * ERROR_FILE_NOT_FOUND when it does not exist, ERROR_ACCESS_DENIED as for
 * os2_named_create, ERROR_INVALID_ACCESS for a size that check refuses, or
 * a translated failure.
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
