// SPDX-License-Identifier: MIT
/*
 * src/zdiag.cpp: prints the diagnostic lines. Each event is formatted into
 * one buffer and written with a single stdio call, so that lines from
 * several threads never interleave.
 */
#include "zdiag.h"

#include <stdio.h>

void z_diag_vprint(ZDiagLevel level, const char *format, va_list args) noexcept {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  const char *kind = level == Z_DIAG_LEVEL_ERROR ? "Error" : "Warning";
  printf("** %s: %s **\n", kind, text);
  fflush(stdout);
}
