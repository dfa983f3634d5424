// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-file.cpp: path queries over realpath and stat, directories
 * over mkdir and rmdir, and directory searches over opendir and readdir.
 * A search is a DIR stream and its pattern behind a handle of the handle
 * table.
 */
#include "os2-file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Os2Search {
  DIR *dir;
  ULONG attributes; /* the mask DosFindFirst was given */
  bool match_all;   /* the pattern is "*" or "*.*" */
  char pattern[];   /* NUL-terminated */
};

/* Compared as a 64-bit number: where off_t is 32 bits wide, 0xFFFFFFFF
 * cast to it is -1, and every size would have read as the clamp. */
ULONG os2_file_clamp(off_t value) {
  if (value < 0)
    return 0;
  const uint64_t size = static_cast<uint64_t>(value);
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(size);
}

void os2_file_stamp(time_t when, FDATE *date, FTIME *time) {
  struct tm local;
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
    /* Before the calendar's first day: the first day, at midnight. */
    *date = FDATE{1, 1, 0};
    *time = FTIME{0, 0, 0};
    return;
  }
  int year = local.tm_year - 80;
  date->day = static_cast<USHORT>(local.tm_mday);
  date->month = static_cast<USHORT>(local.tm_mon + 1);
  date->year = static_cast<USHORT>(year > 127 ? 127 : year);
  time->twosecs = static_cast<USHORT>(local.tm_sec / 2);
  time->minutes = static_cast<USHORT>(local.tm_min);
  time->hours = static_cast<USHORT>(local.tm_hour);
}

ULONG os2_file_attributes(const struct stat &st) {
  ULONG attr = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : FILE_NORMAL;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    attr |= FILE_READONLY;
  return attr;
}

/* The attributes of one entry. The entry's type from readdir tells
 * directories from the rest without a system call; only symbolic links and
 * file systems that do not report types need a status query, which follows
 * the link as a path query would. A link that leads nowhere is a file. */
ULONG os2_file_entry_attributes(DIR *dir, const struct dirent *entry) {
  if (entry->d_type == DT_DIR)
    return FILE_DIRECTORY;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
    return FILE_NORMAL;
  struct stat st;
  if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0)
    return FILE_NORMAL;
  return S_ISDIR(st.st_mode) ? FILE_DIRECTORY : FILE_NORMAL;
}

/* May-have bits in the low byte of the mask: hidden, system and directory
 * entries are returned only when asked for. Must-have bits in the next
 * byte. */
bool os2_file_attributes_match(ULONG attr, ULONG mask) {
  constexpr ULONG special = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
  if ((attr & special & ~mask) != 0)
    return false;
  ULONG must = (mask >> 8) & 0xFFu;
  return (attr & must) == must;
}

/* Reads up to the next entry that matches the search, into buf. */
APIRET os2_file_search_next(Os2Search *search, FILEFINDBUF3 *buf, ULONG cb, PULONG count) {
  for (;;) {
    errno = 0;
    struct dirent *entry = os2_syscalls.readdir(search->dir);
    if (entry == nullptr) {
      if (count != nullptr)
        *count = 0;
      return errno == 0 ? ERROR_NO_MORE_FILES : os2_rc_from_errno(errno);
    }
    if (!search->match_all && fnmatch(search->pattern, entry->d_name, 0) != 0)
      continue;
    ULONG attr = os2_file_entry_attributes(search->dir, entry);
    if (!os2_file_attributes_match(attr, search->attributes))
      continue;
    size_t length = strlen(entry->d_name);
    if (length >= CCHMAXPATHCOMP || cb < offsetof(FILEFINDBUF3, achName) + length + 1)
      return ERROR_BUFFER_OVERFLOW;
    memset(buf, 0, offsetof(FILEFINDBUF3, achName));
    buf->attrFile = attr;
    buf->cchName = static_cast<UCHAR>(length);
    memcpy(buf->achName, entry->d_name, length + 1);
    if (count != nullptr)
      *count = 1;
    return NO_ERROR;
  }
}

void os2_file_search_free(Os2Search *search) {
  if (search->dir != nullptr)
    os2_syscalls.closedir(search->dir);
  free(search);
}

}  // namespace

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) noexcept {
  if (pszPathName == nullptr || pInfoBuf == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (ulInfoLevel == FIL_QUERYFULLNAME) {
    char *full = realpath(pszPathName, nullptr);
    if (full == nullptr)
      return os2_rc_from_errno(errno, ERROR_FILE_NOT_FOUND);
    size_t length = strlen(full);
    APIRET rc = ERROR_FILENAME_EXCED_RANGE;
    if (length < cbInfoBuf) {
      memcpy(pInfoBuf, full, length + 1);
      rc = NO_ERROR;
    }
    free(full);
    return rc;
  }
  if (ulInfoLevel == FIL_STANDARD) {
    if (cbInfoBuf < sizeof(FILESTATUS3))
      return ERROR_BUFFER_OVERFLOW;
    struct stat st;
    if (stat(pszPathName, &st) != 0)
      return os2_rc_from_errno(errno, ERROR_FILE_NOT_FOUND);
    FILESTATUS3 status;
    os2_file_stamp(st.st_ctime, &status.fdateCreation, &status.ftimeCreation);
    os2_file_stamp(st.st_atime, &status.fdateLastAccess, &status.ftimeLastAccess);
    os2_file_stamp(st.st_mtime, &status.fdateLastWrite, &status.ftimeLastWrite);
    status.cbFile = os2_file_clamp(st.st_size);
    status.cbFileAlloc = os2_file_clamp(static_cast<off_t>(st.st_blocks) * 512);
    status.attrFile = os2_file_attributes(st);
    memcpy(pInfoBuf, &status, sizeof status);
    return NO_ERROR;
  }
  return ERROR_INVALID_LEVEL;
}

APIRET DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2) noexcept {
  if (pszDirName == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (peaop2 != nullptr)
    return ERROR_NOT_SUPPORTED;
  if (mkdir(pszDirName, 0777) == 0)
    return NO_ERROR;
  if (errno == EEXIST)
    return ERROR_FILE_EXISTS;
  return errno == ENOENT ? ERROR_PATH_NOT_FOUND : os2_rc_from_errno(errno, ERROR_ACCESS_DENIED);
}

APIRET DosDeleteDir(PCSZ pszDirName) noexcept {
  if (pszDirName == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (rmdir(pszDirName) == 0)
    return NO_ERROR;
  return errno == ENOENT ? ERROR_PATH_NOT_FOUND : os2_rc_from_errno(errno, ERROR_ACCESS_DENIED);
}

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel) noexcept {
  if (pszFileSpec == nullptr || phdir == nullptr || pfindbuf == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (*phdir != HDIR_CREATE)
    return ERROR_INVALID_HANDLE;
  if (ulInfoLevel != FIL_STANDARD)
    return ERROR_INVALID_LEVEL;

  /* Split at the last separator: the directory keeps any backslash that
   * belongs to a POSIX name before it. */
  const char *slash = strrchr(pszFileSpec, '/');
  const char *backslash = strrchr(pszFileSpec, '\\');
  const char *separator = slash > backslash ? slash : backslash;
  const char *pattern = separator == nullptr ? pszFileSpec : separator + 1;
  if (*pattern == '\0')
    return ERROR_INVALID_NAME;
  size_t pattern_length = strlen(pattern);
  auto *search = static_cast<Os2Search *>(calloc(1, sizeof(Os2Search) + pattern_length + 1));
  if (search == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  memcpy(search->pattern, pattern, pattern_length + 1);
  search->attributes = flAttribute;
  search->match_all = strcmp(pattern, "*") == 0 || strcmp(pattern, "*.*") == 0;

  if (separator == nullptr) {
    search->dir = opendir(".");
  } else if (separator == pszFileSpec) {
    search->dir = opendir("/");
  } else {
    size_t dir_length = static_cast<size_t>(separator - pszFileSpec);
    char *dir_name = static_cast<char *>(malloc(dir_length + 1));
    if (dir_name == nullptr) {
      free(search);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    memcpy(dir_name, pszFileSpec, dir_length);
    dir_name[dir_length] = '\0';
    search->dir = opendir(dir_name);
    free(dir_name);
  }
  if (search->dir == nullptr) {
    int err = errno;
    free(search);
    return err == ENOENT ? ERROR_PATH_NOT_FOUND : os2_rc_from_errno(err, ERROR_PATH_NOT_FOUND);
  }

  APIRET rc = os2_file_search_next(search, static_cast<FILEFINDBUF3 *>(pfindbuf), cbBuf, pcFileNames);
  if (rc != NO_ERROR) {
    os2_file_search_free(search);
    return rc;
  }
  /* A handle of all bits set would read as HDIR_CREATE: such a slot is
   * given back and the next generation taken. */
  HDIR handle;
  do {
    rc = os2_handle_new(OS2_HANDLE_FIND, search, &handle);
    if (rc != NO_ERROR) {
      os2_file_search_free(search);
      if (pcFileNames != nullptr)
        *pcFileNames = 0;
      return rc;
    }
  } while (handle == HDIR_CREATE && os2_handle_close(handle, OS2_HANDLE_FIND, nullptr) == NO_ERROR);
  *phdir = handle;
  return NO_ERROR;
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames) noexcept {
  auto *search = static_cast<Os2Search *>(os2_handle_lookup(hDir, OS2_HANDLE_FIND));
  if (search == nullptr)
    return ERROR_INVALID_HANDLE;
  if (pfindbuf == nullptr)
    return ERROR_INVALID_PARAMETER;
  return os2_file_search_next(search, static_cast<FILEFINDBUF3 *>(pfindbuf), cbfindbuf, pcFilenames);
}

APIRET DosFindClose(HDIR hDir) noexcept {
  void *object = nullptr;
  if (os2_handle_close(hDir, OS2_HANDLE_FIND, &object) != NO_ERROR)
    return ERROR_INVALID_HANDLE;
  auto *search = static_cast<Os2Search *>(object);
  int result = os2_syscalls.closedir(search->dir);
  int err = errno;
  free(search);
  return result == 0 ? NO_ERROR : os2_rc_from_errno(err, ERROR_INVALID_HANDLE);
}
