/*
 * examples/tour.c: a short walk through the library, one family at a time.
 */
#include <stdio.h>

#include <zcore/zcore.h>

static void tour_strings(void) {
  char *trimmed = z_strchomp("   hello, zcore   ");
  printf("strings: trimmed \"%s\", parsed %g from \" -12.5e1 \"\n", trimmed, z_strtod(" -12.5e1 "));
  z_free(trimmed);
}

static void tour_errors_and_pages(void) {
  ZError *error = NULL;
  void *pages = z_mem_mmap(0, &error);
  printf("memory: z_mem_mmap(0) gave %p, error %d (%s)\n", pages, z_error_get_code(error),
         z_error_get_message(error));
  z_error_free(error);

  error = NULL;
  pages = z_mem_mmap(65536, &error);
  if (pages != NULL) {
    ((char *)pages)[65535] = 1;
    printf("memory: 64 KiB of pages at %p, returned: %s\n", pages,
           z_mem_munmap(pages, 65536, &error) ? "yes" : "no");
  }
  z_error_free(error);
}

int main(void) {
  z_core_init();
  printf("zcore %s\n", z_core_version());
  tour_strings();
  tour_errors_and_pages();
  z_core_shutdown();
  return 0;
}
