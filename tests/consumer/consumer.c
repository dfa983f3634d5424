/* SPDX-License-Identifier: MIT */
/* tests/consumer/consumer.c: a C program built against the installed library
 * through pkg-config. */
#include <stdio.h>
#include <string.h>
#include <zcore/zcore.h>

int main(void) {
  char *text;
  int ok;
  z_core_init();
  text = z_strchomp("  installed  ");
  ok = text != NULL && strcmp(text, "installed") == 0 && strcmp(z_core_version(), "0.0.4") == 0;
  z_free(text);
  z_core_shutdown();
  if (!ok) {
    fputs("consumer.c: unexpected result\n", stderr);
    return 1;
  }
  return 0;
}
