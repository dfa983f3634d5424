/* SPDX-License-Identifier: MIT */
/*
 * examples/tour.c: a short walk through the library, one family at a time.
 */
#include <stdio.h>
#include <stdlib.h>

#include <zcore/zcore.h>

/* Demonstrates the library one area at a time, printing what each call gave back. The functions
   share no state and pass nothing on, so they can be reordered or dropped singly, but all of them
   run between z_core_init and z_core_shutdown in main. Much of what they show is ownership:
   strings, errors, list nodes and handles obtained from the library go back through its matching
   free call. */
static void tour_strings(void) {
  char *trimmed = z_strchomp("   hello, zcore   ");
  /* The number in the text, -12.5e1, is -125 in plain notation. */
  printf("strings: trimmed \"%s\", parsed %g from \" -12.5e1 \"\n", trimmed, z_strtod(" -12.5e1 "));
  z_free(trimmed);
}

/* Provokes an error on purpose by asking for zero bytes, then maps and returns a real block. */
static void tour_errors_and_pages(void) {
  ZError *error = NULL;
  void *pages = z_mem_mmap(0, &error);
  printf("memory: z_mem_mmap(0) gave %p, error %d (%s)\n", pages, z_error_get_code(error),
         z_error_get_message(error));
  z_error_free(error);

  /* The pointer still refers to the error just freed, so it is reset before being handed to
     another call. */
  error = NULL;
  pages = z_mem_mmap(65536, &error);
  if (pages != NULL) {
    ((char *)pages)[65535] = 1;
    /* The size must be repeated here, because the pointer alone does not say how much was mapped. */
    printf("memory: 64 KiB of pages at %p, returned: %s\n", pages,
           z_mem_munmap(pages, 65536, &error) ? "yes" : "no");
  }
  z_error_free(error);
}

static void tour_print_word(zpointer data, zpointer user_data) {
  (void)user_data;
  printf(" %s", (const char *)data);
}

/* Puts the same four words in a list and a table. The words are string literals, so only the
   containers are freed at the end and never the words. */
static void tour_lists_and_tables(void) {
  static const char *const words[] = {"one", "two", "three", "four"};
  ZList *list = NULL;
  ZHashTable *table = z_hash_table_new();
  size_t i;
  for (i = 0; i < sizeof words / sizeof words[0]; i++) {
    /* The head may change, so the returned pointer has to replace the old one. NULL stands for the
       empty list on the first pass. */
    list = z_list_append(list, (zpointer)words[i]);
    /* The number is stored in the pointer itself, with nothing allocated. Counting from 1 keeps
       NULL out of the values: "one" maps to 1 and "three" to 3. */
    z_hash_table_insert(table, (zpointer)words[i], (zpointer)(zintptr)(i + 1));
  }
  list = z_list_reverse(list);
  printf("list: %u words, reversed:", (unsigned)z_list_length(list));
  z_list_foreach(list, tour_print_word, NULL);
  /* words[2] is the very pointer that was inserted, so finding it does not depend on the text
     being compared. */
  printf("\nhash table: \"three\" maps to %d\n", (int)(zintptr)z_hash_table_lookup(table, words[2]));
  z_list_free(list);
  z_hash_table_free(table);
}

/* The sign of the difference gives the order: 5 against 3 yields 2. This holds only while the
   difference fits in 32 bits, as it does for the small keys used here. */
static zint32 tour_compare_ints(zconstpointer a, zconstpointer b, zpointer data) {
  (void)data;
  return (zint32)((zintptr)a - (zintptr)b);
}

static zboolean tour_print_entry(zpointer key, zpointer value, zpointer user_data) {
  (void)user_data;
  printf(" %d=%s", (int)(zintptr)key, (const char *)value);
  /* FALSE lets the walk go on to the next entry. */
  return FALSE;
}

/* Keys go in as 5, 3, 8, 1, 4 and come out sorted: 1=one 3=three 4=four 5=five 8=eight. */
static void tour_trees(void) {
  static const int keys[] = {5, 3, 8, 1, 4};
  static const char *const names[] = {"five", "three", "eight", "one", "four"};
  ZTree *tree = z_tree_new(Z_TREE_TYPE_AVL, tour_compare_ints);
  size_t i;
  for (i = 0; i < sizeof keys / sizeof keys[0]; i++)
    z_tree_insert(tree, (zpointer)(zintptr)keys[i], (zpointer)names[i]);
  printf("AVL tree of %d nodes, in order:", z_tree_get_nnodes(tree));
  z_tree_foreach(tree, tour_print_entry, NULL);
  printf("\n");
  z_tree_free(tree);
}

/* names is indexed by the enum value, so its order has to match the enum from MD5 to GOST. A type
   added to that range needs a name here at the same position. */
static void tour_digests(void) {
  static const char *const names[] = {"MD5",      "SHA-1",    "SHA-224",  "SHA-256",  "SHA-384", "SHA-512",
                                      "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512", "GOST"};
  static const char message[] = "abc";
  int type;
  for (type = Z_CRYPTO_HASH_TYPE_MD5; type <= Z_CRYPTO_HASH_TYPE_GOST; type++) {
    ZCryptoHash *hash = z_crypto_hash_new((ZCryptoHashType)type);
    char *text;
    /* sizeof counts the terminating zero too, so 4 - 1 passes just the three letters. */
    z_crypto_hash_update(hash, (const zuint8 *)message, sizeof message - 1);
    text = z_crypto_hash_get_string(hash);
    printf("digest: %-8s(\"abc\") = %s\n", names[type], text);
    z_free(text);
    z_crypto_hash_free(hash);
  }
}

/* Shared by all the counting threads. locked is changed only with the mutex held, and atomic only
   through the atomic calls, so neither loses an increment. */
struct tour_counter {
  ZMutex *mutex;
  long locked;
  zint32 atomic;
};

static zpointer tour_count(zpointer data) {
  struct tour_counter *counter = (struct tour_counter *)data;
  int i;
  for (i = 0; i < 10000; i++) {
    z_mutex_lock(counter->mutex);
    counter->locked++;
    z_mutex_unlock(counter->mutex);
    z_atomic_int_inc(&counter->atomic);
  }
  /* Ends the thread with 7 as its exit code, which the join hands back. The return below is there
     for the signature. */
  z_uthread_exit(7);
  return NULL;
}

/* Four threads of 10000 rounds bring both counters to 40000, and the exit codes add up to 4 * 7 =
   28. */
static void tour_threads(void) {
  struct tour_counter counter = {NULL, 0, 0};
  ZUThread *threads[4];
  zint32 codes = 0;
  int i;
  counter.mutex = z_mutex_new();
  for (i = 0; i < 4; i++)
    threads[i] = z_uthread_create(tour_count, &counter, TRUE);
  /* The counter lives on this stack frame, so every thread must be joined before returning. Once
     they are, no writer is left and locked can be read without the mutex. */
  for (i = 0; i < 4; i++) {
    codes += z_uthread_join(threads[i]);
    z_uthread_unref(threads[i]);
  }
  printf("threads: 4 threads (on %d processors) counted %ld under a mutex and %d atomically; exit codes add up to %d\n",
         z_uthread_ideal_count(), counter.locked, z_atomic_int_get(&counter.atomic), codes);
  z_mutex_free(counter.mutex);
}

static void tour_ini(void) {
  /* mkstemp writes the name it chose over the X characters, so this must be a writable array and
     not a pointer to a literal. */
  char path[] = "/tmp/zcore-tour-XXXXXX";
  int fd = mkstemp(path);
  FILE *fp = fd < 0 ? NULL : fdopen(fd, "w");
  ZIniFile *ini;
  ZList *words, *l;
  char *title;
  if (fp == NULL)
    return;
  /* The title has a semicolon inside its quotes, while the one after 640 starts a comment, so the
     parser meets both uses. */
  fputs("; the tour's settings\n"
        "[window]\n"
        "title = \"zcore; a tour\"\n"
        "width = 640   ; pixels\n"
        "scale = 1.5\n"
        "visible = true\n"
        "colours = {red green blue}\n",
        fp);
  /* Flushes the text to disk before the parser opens the file by name, and closes fd along with
     the stream. */
  fclose(fp);
  ini = z_ini_file_new(path);
  if (z_ini_file_parse(ini, NULL)) {
    title = z_ini_file_parameter_string(ini, "window", "title", "untitled");
    printf("ini: [window] title \"%s\", width %d, scale %g, visible %s, colours:", title,
           (int)z_ini_file_parameter_int(ini, "window", "width", 0), z_ini_file_parameter_double(ini, "window", "scale", 1.0),
           z_ini_file_parameter_boolean(ini, "window", "visible", FALSE) ? "yes" : "no");
    z_free(title);
    words = z_ini_file_parameter_list(ini, "window", "colours");
    /* The strings belong to the caller as well as the nodes. Freeing only the data leaves each
       node intact, so l->next can still be read; the nodes go afterwards. */
    for (l = words; l != NULL; l = l->next) {
      printf(" %s", (const char *)l->data);
      z_free(l->data);
    }
    z_list_free(words);
    printf("\n");
  }
  z_ini_file_free(ini);
  remove(path);
}

static void tour_files_and_services(void) {
  char path[64], file[96];
  ZError *error = NULL;
  ZTimeProfiler *profiler = z_time_profiler_new();
  ZDir *dir;
  ZDirEntry *entry;
  int i;
  /* The process id in the name keeps two tours running at once out of each other's directory. */
  snprintf(path, sizeof path, "/tmp/zcore_tour.%u", (unsigned)z_process_get_current_pid());
  if (!z_dir_create(path, 0700, &error)) {
    printf("files: cannot create %s: %s\n", path, z_error_get_message(error));
    z_error_free(error);
    z_time_profiler_free(profiler);
    return;
  }
  for (i = 0; i < 3; i++) {
    FILE *f;
    snprintf(file, sizeof file, "%s/file-%d.txt", path, i);
    if ((f = fopen(file, "w")) != NULL)
      fclose(f);
  }
  printf("files: %s holds", path);
  dir = z_dir_new(path, &error);
  while ((entry = z_dir_get_next_entry(dir, &error)) != NULL) {
    printf(" %s%s", entry->name, entry->type == Z_DIR_ENTRY_TYPE_DIR ? "/" : "");
    /* Files are removed as they are listed, since a directory has to be empty before it can be
       removed. Entries of other types are only printed. */
    if (entry->type == Z_DIR_ENTRY_TYPE_FILE) {
      snprintf(file, sizeof file, "%s/%s", path, entry->name);
      z_file_remove(file, NULL);
    }
    z_dir_entry_free(entry);
  }
  /* The end of the listing comes as Z_ERROR_IO_NO_MORE. */
  printf(" (then: %s)\n", z_error_get_code(error) == Z_ERROR_IO_NO_MORE ? "no more entries" : "an error");
  z_error_free(error);
  z_dir_free(dir);
  printf("files: removed again: %s; making, listing and removing took %llu us\n", z_dir_remove(path, NULL) ? "yes" : "no",
         (unsigned long long)z_time_profiler_elapsed_usecs(profiler));
  z_time_profiler_free(profiler);
  printf("process: this is pid %u, running: %s\n", (unsigned)z_process_get_current_pid(),
         z_process_is_running(z_process_get_current_pid()) ? "yes" : "no");
}

/* Sends a datagram from a socket to itself. n starts at -1, so a failure at any step of the chain
   below ends in the "no datagram" branch. */
static void tour_sockets(void) {
  ZSocketAddress *here = z_socket_address_new("127.0.0.1", 0), *local = NULL, *sender = NULL;
  ZSocket *udp = z_socket_new(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_DEFAULT, NULL);
  char text[32] = "", *from = NULL;
  zssize n = -1;
  z_socket_set_timeout(udp, 1000); /* a receive waits one second at the most */
  /* Binding to port 0 lets the system choose, so the real port must be read back before there is
     an address to send to. */
  if (z_socket_bind(udp, here, FALSE, NULL) && (local = z_socket_get_local_address(udp, NULL)) != NULL &&
      z_socket_send_to(udp, local, "ping", 4, NULL) == 4)
    n = z_socket_receive_from(udp, &sender, text, sizeof text - 1, NULL);
  if (n >= 0) {
    text[n] = '\0';
    from = z_socket_address_get_address(sender);
    printf("sockets: a datagram to ourselves on port %u: \"%s\" from %s:%u\n", (unsigned)z_socket_address_get_port(local),
           text, from != NULL ? from : "?", (unsigned)z_socket_address_get_port(sender));
    z_free(from);
  } else {
    printf("sockets: no datagram came back\n");
  }
  z_socket_address_free(sender);
  z_socket_address_free(local);
  z_socket_address_free(here);
  z_socket_free(udp);
}

static void tour_shared_memory(void) {
  char name[64], text[32] = "";
  ZShmBuffer *ring;
  zssize n;
  /* Every process that names the ring the same way shares it; see
   * examples/shm_ring.c for two processes. */
  snprintf(name, sizeof name, "zcore tour ring %u", (unsigned)z_process_get_current_pid());
  ring = z_shm_buffer_new(name, 64, NULL);
  if (ring == NULL) {
    printf("shared memory: no ring\n");
    return;
  }
  z_shm_buffer_write(ring, "hello", 5, NULL);
  printf("shared memory: a 64-byte ring holds %d bytes, ", (int)z_shm_buffer_get_used_space(ring, NULL));
  n = z_shm_buffer_read(ring, text, sizeof text - 1, NULL);
  /* A failed or empty read gives n <= 0, which leaves an empty string instead of a negative index.
     After "hello" is read back, all 64 bytes are free again. */
  text[n > 0 ? n : 0] = '\0';
  printf("reads back \"%s\", has room for %d\n", text, (int)z_shm_buffer_get_free_space(ring, NULL));
  z_shm_buffer_free(ring);
}

static void tour_library_loader(void) {
  /* A library is loaded from a file named by its path, never through the
   * system's search path: take the C library where this system keeps it. */
  static const char *const paths[] = {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/aarch64-linux-gnu/libc.so.6",
                                      "/lib64/libc.so.6", "/usr/lib/libc.so.6", "/lib/libc.so.6"};
  const char *path = NULL;
  ZLibraryLoader *libc;
  ZFuncPtr f;
  char *why;
  size_t i;
  /* Stops at the first path that exists, so earlier entries take precedence. */
  for (i = 0; i < sizeof paths / sizeof paths[0] && path == NULL; i++)
    if (z_file_is_exists(paths[i]))
      path = paths[i];
  if (path == NULL) {
    printf("loader: no C library found to load\n");
    return;
  }
  libc = z_library_loader_new(path);
  f = z_library_loader_get_symbol(libc, "getpid");
  if (f != NULL) {
    /* The loader returns a generic function pointer, which must be cast to the function's real
       signature before the call. The call also comes before the loader is freed, while the library
       is sure to be loaded. */
    printf("loader: getpid() found in %s says %d\n", path, ((int (*)(void))f)());
  } else {
    why = z_library_loader_get_last_error(libc);
    printf("loader: getpid() not found: %s\n", why != NULL ? why : "no library");
    z_free(why);
  }
  z_library_loader_free(libc);
}

int main(void) {
  z_core_init();
  printf("zcore %s\n", z_core_version());
  tour_strings();
  tour_errors_and_pages();
  tour_lists_and_tables();
  tour_trees();
  tour_digests();
  tour_threads();
  tour_ini();
  tour_files_and_services();
  tour_library_loader();
  tour_sockets();
  tour_shared_memory();
  z_core_shutdown();
  return 0;
}
