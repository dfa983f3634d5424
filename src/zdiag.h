/* SPDX-License-Identifier: MIT */
/*
 * src/zdiag.h: the library's one way of printing, the "** Error: ... **" and
 * "** Warning: ... **" lines on standard output for what cannot be returned.
 * Messages name the type and the function: "ZList::z_list_append: ...".
 */
#ifndef ZCORE_SRC_ZDIAG_H
#define ZCORE_SRC_ZDIAG_H

#include <stdarg.h>

enum ZDiagLevel { Z_DIAG_LEVEL_ERROR, Z_DIAG_LEVEL_WARNING };

void z_diag_vprint(ZDiagLevel level, const char *format, va_list args) noexcept;

__attribute__((format(printf, 1, 2))) inline void z_diag_error(const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  z_diag_vprint(Z_DIAG_LEVEL_ERROR, format, args);
  va_end(args);
}

__attribute__((format(printf, 1, 2))) inline void z_diag_warning(const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  z_diag_vprint(Z_DIAG_LEVEL_WARNING, format, args);
  va_end(args);
}

/* Prints the error line and returns result, so that a failing path stays
 * one statement: return z_diag_fail(NULL, "ZList::z_list_append: ..."). */
template <typename T>
__attribute__((format(printf, 2, 3))) inline T z_diag_fail(T result, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  z_diag_vprint(Z_DIAG_LEVEL_ERROR, format, args);
  va_end(args);
  return result;
}

#endif /* ZCORE_SRC_ZDIAG_H */
