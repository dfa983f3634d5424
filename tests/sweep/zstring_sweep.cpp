// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zstring_sweep.cpp: the strings' workload for the
 * allocation-failure sweep.
 */
#include <string.h>

#include "zsweep.h"

// Four texts go through z_strdup and z_strchomp, then z_strtok and z_strtod get one input each.
// Results that may be missing for want of memory go through run.op first, and their text is
// compared only when they exist.
ZSWEEP_WORKLOAD(strings) {
  const struct {
    const char *text;
    const char *trimmed;
  } cases[] = {{"copy me", "copy me"}, {" \t two words \n", "two words"}, {"   ", ""}, {"", ""}};
  for (const auto &c : cases) {
    char *copy = z_strdup(c.text);
    if (run.op("z_strdup", copy != NULL))
      run.check(strcmp(copy, c.text) == 0, "z_strdup gave another text");
    char *trimmed = z_strchomp(c.text);
    if (run.op("z_strchomp", trimmed != NULL))
      run.check(strcmp(trimmed, c.trimmed) == 0, "z_strchomp gave another text");
    z_free(trimmed);
    z_free(copy);
  }
  char text[] = "a,b";
  char *state = NULL;
  // A NULL here goes straight to run.check, so it is not treated as a failed allocation.
  char *first = z_strtok(text, ",", &state);
  run.check(first != NULL && strcmp(first, "a") == 0, "z_strtok missed the first token");
  /* z_strtod works on a trimmed copy, and gives 0.0 without one. */
  double value = z_strtod(" 2.5 ");
  // 2.5 has an exact binary form, so == is enough.
  if (!run.op("z_strtod", value == 2.5))
    run.check(value == 0.0, "z_strtod gave neither the number nor 0.0");
}
