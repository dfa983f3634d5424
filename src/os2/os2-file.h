/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-file.h: paths, directories and directory searches: the path
 * queries (full name and status), directory creation and removal, and the
 * search calls that list a directory.
 */
#ifndef ZCORE_SRC_OS2_OS2_FILE_H
#define ZCORE_SRC_OS2_OS2_FILE_H

#include <stddef.h>

#include "os2-base.h"

/* File attributes. A search's attribute mask says which entries besides
 * ordinary files may be returned (the low byte) and which bits an entry
 * must have (the same bits shifted left by 8). POSIX files carry no hidden,
 * system or archive bit, so this layer sets only FILE_DIRECTORY and
 * FILE_READONLY (no write permission for anyone). */
#define FILE_NORMAL 0x0000u
#define FILE_READONLY 0x0001u
#define FILE_HIDDEN 0x0002u
#define FILE_SYSTEM 0x0004u
#define FILE_DIRECTORY 0x0010u
#define FILE_ARCHIVED 0x0020u
#define MUST_HAVE_READONLY (FILE_READONLY << 8)
#define MUST_HAVE_DIRECTORY (FILE_DIRECTORY << 8)

/* Information levels. */
#define FIL_STANDARD 1u
#define FIL_QUERYFULLNAME 5u

/* A search handle; HDIR_CREATE asks DosFindFirst for a new one. */
typedef LHANDLE HDIR;
typedef HDIR *PHDIR;
#define HDIR_CREATE ((HDIR)0xFFFFFFFFu)

/* Longest name of one directory entry, with its NUL. */
#define CCHMAXPATHCOMP 256

/* Dates and times in local time: years count from 1980, seconds in steps
 * of two. */
struct FDATE {
  USHORT day : 5;
  USHORT month : 4;
  USHORT year : 7;
};
struct FTIME {
  USHORT twosecs : 5;
  USHORT minutes : 6;
  USHORT hours : 5;
};
static_assert(sizeof(FDATE) == 2 && sizeof(FTIME) == 2, "packed date and time words");

/* Status of a path (DosQueryPathInfo, FIL_STANDARD): 24 bytes. */
struct FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;      /* size, at most 0xFFFFFFFF */
  ULONG cbFileAlloc; /* bytes allocated, at most 0xFFFFFFFF */
  ULONG attrFile;
};
static_assert(sizeof(FILESTATUS3) == 24, "FILESTATUS3 is 24 bytes");

/* One search result (FIL_STANDARD): 285 bytes, packed. The searches fill
 * the attributes and the name; sizes and dates are left 0, because they
 * would cost a status query per entry. */
#pragma pack(push, 1)
struct FILEFINDBUF3 {
  ULONG oNextEntryOffset; /* 0: the last (here: the only) record */
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName; /* length of achName without its NUL */
  CHAR achName[CCHMAXPATHCOMP];
};
#pragma pack(pop)
static_assert(sizeof(FILEFINDBUF3) == 285, "FILEFINDBUF3 is 285 bytes");
typedef FILEFINDBUF3 *PFILEFINDBUF3;

/* Extended attributes are not kept by this layer. */
struct EAOP2;
typedef EAOP2 *PEAOP2;

/* Queries a path, with POSIX path syntax.
 * FIL_QUERYFULLNAME: writes the absolute name with every symbolic link,
 *   "." and ".." resolved (realpath), NUL-terminated, into pInfoBuf; the
 *   path must exist. ERROR_FILENAME_EXCED_RANGE, writing nothing, when the
 *   name and its NUL do not fit into cbInfoBuf bytes.
 * FIL_STANDARD: fills a FILESTATUS3 (cbInfoBuf at least 24, else
 *   ERROR_BUFFER_OVERFLOW), following symbolic links; FILE_DIRECTORY is set
 *   for a directory.
 * Other levels give ERROR_INVALID_LEVEL. A missing path gives
 * ERROR_FILE_NOT_FOUND, a missing or non-directory component
 * ERROR_PATH_NOT_FOUND or ERROR_FILE_NOT_FOUND as the system reports it. */
APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) noexcept;

/* Creates one directory (parents are not made), with permissions 0777 less
 * the process's umask. ERROR_FILE_EXISTS when anything has that name,
 * ERROR_PATH_NOT_FOUND when a parent is missing, ERROR_NOT_SUPPORTED for a
 * non-NULL peaop2. */
APIRET DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2) noexcept;

/* Removes an empty directory. ERROR_ACCESS_DENIED when it is not empty,
 * ERROR_PATH_NOT_FOUND when it is missing. */
APIRET DosDeleteDir(PCSZ pszDirName) noexcept;

/* Starts a search. pszFileSpec is a directory, a separator ('\' or '/')
 * and a pattern: "*" and "*.*" match every name, other patterns as the
 * shell's (fnmatch) would; "." and ".." and names starting with a dot are
 * ordinary entries, returned where the system lists them, in its order. An
 * empty directory part before the separator is the root; a mask without a
 * separator searches the current directory.
 * *phdir must be HDIR_CREATE (ERROR_INVALID_HANDLE otherwise); only
 * FIL_STANDARD is known. At most one record is returned per call, whatever
 * *pcFileNames asks for; cbBuf must hold the record up to the name's NUL,
 * else ERROR_BUFFER_OVERFLOW. On success *phdir is the new search and
 * *pcFileNames 1. When nothing matches: ERROR_NO_MORE_FILES, *phdir still
 * HDIR_CREATE and *pcFileNames 0. A directory that cannot be opened gives
 * the system's reason (ERROR_PATH_NOT_FOUND when it is missing). */
APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel) noexcept;

/* The next matching entry of the search; ERROR_NO_MORE_FILES after the
 * last, ERROR_INVALID_HANDLE for a handle that is not an open search. The
 * search stays open until DosFindClose. */
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames) noexcept;

/* Ends the search. The handle is gone afterwards even when the system
 * reports a failure in closing the directory, whose code is returned. */
APIRET DosFindClose(HDIR hDir) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_FILE_H */
