/* SPDX-License-Identifier: MIT */
/*
 * src/zinifile-private.h: the INI reader's line scanner, shared with its
 * tests, which hold it against the sscanf formats it stands in for.
 */
#ifndef ZCORE_SRC_ZINIFILE_PRIVATE_H
#define ZCORE_SRC_ZINIFILE_PRIVATE_H

#include <stddef.h>

#include <zcore/ztypes.h>

/* The line buffer holds 1024 characters and a terminating zero; names and
 * values are never longer. */
#define Z_INI_FILE_LINE_SIZE 1025

/* A run of characters inside the line being scanned. */
struct ZIniSpan {
  const char *start;
  size_t len;
};

/* The section header test on a trimmed line of len characters: TRUE when
 * the line starts with '[', ends with ']' and holds at least one character
 * before the first ']' after the '['; name is then that run, untrimmed.
 * This is what "[%[^]]" yielding one field means for such a line. */
zboolean zz_ini_file_scan_section(const char *line, size_t len, ZIniSpan *name) noexcept;

/* The parameter scan: the first of the formats
 *   "%[^=] = \"%[^\"]\""   "%[^=] = '%[^']'"   "%[^=] = %[^;#]"
 * that yields two fields gives key and value, untrimmed, exactly as sscanf
 * would store them. FALSE when none does. */
zboolean zz_ini_file_scan_parameter(const char *line, ZIniSpan *key, ZIniSpan *value) noexcept;

#endif /* ZCORE_SRC_ZINIFILE_PRIVATE_H */
