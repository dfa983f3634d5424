// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-named.cpp: names of the "\SHAREMEM\" and "\SEM32\" spaces as
 * files, and the named objects of znamedfile-private.h with the interface's
 * return codes.
 */
#include "os2-named.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// An array rather than a pointer, so that sizeof gives its length at compile time; the count
// includes the NUL, hence the "- 1" where it is used.
constexpr char kNamedDir[] = Z_NAMED_FILE_DIR Z_NAMED_FILE_PREFIX;

/* The return code for what the named objects report. */
APIRET os2_named_rc(int err) {
  switch (err) {
  case 0:
    return NO_ERROR;
  case EEXIST:
    return ERROR_ALREADY_EXISTS;
  case ENOENT:
    return ERROR_FILE_NOT_FOUND;
  case EACCES:
    return ERROR_ACCESS_DENIED;
  case ENOSPC:
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  case EBUSY:
    return ERROR_SEM_BUSY;
  case EFAULT:
    return ERROR_INVALID_ADDRESS;
  case EAGAIN:
    return ERROR_GEN_FAILURE;
  // EINVAL comes here only from os2_named_close and os2_named_close_at; the other callers give it
  // a meaning of their own first.
  default:
    return os2_rc_from_errno(err);
  }
}

}  // namespace

char *os2_named_path(PCSZ name, const char *prefix, const char *space, APIRET *rc) noexcept {
  size_t plen = strlen(prefix);
  // The comparison stops at the end of a shorter name, so name[plen] is read only once the whole
  // prefix has matched.
  if (name == nullptr || strncasecmp(name, prefix, plen) != 0 || name[plen] == '\0') {
    *rc = ERROR_INVALID_NAME;
    return nullptr;
  }
  const char *rest = name + plen;
  size_t n = strlen(rest);
  // NAME_MAX limits a single path component, so the directory is taken off again here.
  size_t file_len = sizeof kNamedDir - 1 - strlen(Z_NAMED_FILE_DIR) + strlen(space) + 1 + n;
  if (file_len > NAME_MAX) {
    *rc = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  // The whole path without its NUL: 27 for "\SHAREMEM\abc", which becomes
  // /dev/shm/zcore-sharemem.abc.
  size_t len = sizeof kNamedDir - 1 + strlen(space) + 1 + n;
  char *path = static_cast<char *>(malloc(len + 1));
  if (path == nullptr) {
    *rc = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // stpcpy returns the address of the NUL it wrote, so p ends up just after the dot.
  char *p = stpcpy(stpcpy(stpcpy(path, kNamedDir), space), ".");
  for (size_t i = 0; i < n; i++) {
    char ch = rest[i];
    // Replacing the slashes keeps the rest one component of the path. Only A to Z are lowered,
    // whatever the locale.
    p[i] = ch == '\\' || ch == '/' ? '.' : static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch);
  }
  p[n] = '\0';
  *rc = NO_ERROR;
  return path;
}

APIRET os2_named_create(const char *path, size_t size, int prot, Os2NamedInit init, void *arg,
                        Os2Named **out) noexcept {
  int err = z_named_file_create(path, size, prot, init, arg, out);
  return err == EINVAL ? ERROR_INVALID_PARAMETER : os2_named_rc(err);
}

APIRET os2_named_open(const char *path, int prot, bool (*check)(size_t size), Os2Named **out) noexcept {
  int err = z_named_file_open(path, prot, check, out);
  // EINVAL stands for a missing argument or a refused size; looking at the pointers again tells
  // which.
  return err == EINVAL ? (path == nullptr || out == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ACCESS)
                       : os2_named_rc(err);
}

APIRET os2_named_close(Os2Named *named) noexcept { return os2_named_rc(z_named_file_close(named, nullptr)); }

APIRET os2_named_close_unless(Os2Named *named, bool (*busy)(void *addr)) noexcept {
  int err = z_named_file_close(named, busy);
  return err == EINVAL ? ERROR_INVALID_PARAMETER : os2_named_rc(err);
}

APIRET os2_named_close_at(const void *base) noexcept { return os2_named_rc(z_named_file_close_at(base)); }

bool os2_named_query(const void *addr, void **base, size_t *size, int *prot) noexcept {
  return z_named_file_query(addr, base, size, prot);
}
