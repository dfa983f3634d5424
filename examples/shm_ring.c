/* SPDX-License-Identifier: MIT */
/*
 * examples/shm_ring.c: two processes sharing a ring buffer. The parent
 * creates the buffer and reads; a child opens it by the same name and
 * writes a few lines. Either side may come first: the first to use the
 * name creates the buffer, the other opens it. The child is a user of the
 * buffer in its own right, so whichever of the two frees it last removes it.
 */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zcore/zcore.h>

#define RING_NAME "zcore example ring"
#define LINES 5
#define RING_CAPACITY 256

static int writer(void) {
  ZError *error = NULL;
  ZShmBuffer *ring = z_shm_buffer_new(RING_NAME, RING_CAPACITY, &error);
  if (ring == NULL) {
    fprintf(stderr, "child: %s\n", z_error_get_message(error));
    z_error_free(error);
    return 1;
  }
  /* The free space of the empty ring is its capacity: a longer message
   * never fits, and waiting for room would go on for ever. */
  zssize capacity = RING_CAPACITY;
  for (int i = 1; i <= LINES; i++) {
    char line[64];
    int len = snprintf(line, sizeof line, "line %d from process %d\n", i, (int)getpid());
    if (len > capacity) {
      fprintf(stderr, "child: a line of %d bytes does not fit a ring of %d\n", len, (int)capacity);
      z_shm_buffer_free(ring);
      return 1;
    }
    /* A write is all or nothing: 0 means no room yet. */
    zssize r;
    while ((r = z_shm_buffer_write(ring, line, (zsize)len, NULL)) == 0)
      usleep(1000);
    if (r < 0)
      break;
  }
  z_shm_buffer_free(ring);
  return 0;
}

int main(void) {
  z_core_init();
  ZError *error = NULL;
  ZShmBuffer *ring = z_shm_buffer_new(RING_NAME, RING_CAPACITY, &error);
  if (ring == NULL) {
    fprintf(stderr, "parent: %s\n", z_error_get_message(error));
    z_error_free(error);
    z_core_shutdown();
    return 1;
  }
  fflush(stdout);
  pid_t child = fork();
  if (child == 0)
    _exit(writer());

  int newlines = 0;
  while (newlines < LINES) {
    char text[128];
    zssize n = z_shm_buffer_read(ring, text, sizeof text, NULL);
    if (n < 0)
      break;
    if (n == 0) {
      usleep(1000);
      continue;
    }
    fwrite(text, 1, (size_t)n, stdout);
    for (zssize i = 0; i < n; i++)
      newlines += text[i] == '\n';
  }
  waitpid(child, NULL, 0);
  z_shm_buffer_free(ring); /* the last user: the buffer goes with it */
  z_core_shutdown();
  return newlines == LINES ? 0 : 1;
}
