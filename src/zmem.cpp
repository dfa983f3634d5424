// SPDX-License-Identifier: MIT
/*
 * src/zmem.cpp: the replaceable allocator table and the allocation
 * wrappers. Page memory is the back ends' (src/posix/zmem.cpp,
 * src/os2/zmem.cpp).
 */
#include <zcore/zmem.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "zdiag.h"
#include "zmem-private.h"

/* The entries of the empty table, there at load and after shutdown: every
 * allocation fails and a free does nothing (the block is simply not given
 * back). A call made while no allocator is installed then fails the way it
 * does when memory runs out, instead of jumping to address 0, and the
 * wrappers keep their one indirect call without a test of the table. */
static zpointer zz_mem_none_malloc(zsize) { return NULL; }
static zpointer zz_mem_none_realloc(zpointer, zsize) { return NULL; }
static void zz_mem_none_free(zpointer) {}
static constexpr ZMemVTable zz_mem_none_table = {zz_mem_none_malloc, zz_mem_none_realloc, zz_mem_none_free};

/* Plain words: the table is installed and replaced only while no other
 * thread uses the library, and the wrappers only read it. */
static ZMemVTable z_mem_table = zz_mem_none_table;
static zint32 z_mem_table_inited = 0;

/* An allocation that fails because no table is installed says why, once per
 * process: the program called the library before z_core_init (or after
 * z_core_shutdown), and the failure lines of the callers alone would send
 * it looking for a memory problem. The test of the table is made only on
 * the failure path, so a successful allocation keeps its one indirect call;
 * the exchange lets exactly one of several threads print. */
static std::atomic<bool> zz_mem_told_uninitialised{false};

static zpointer zz_mem_failed(zpointer mem, const char *function) noexcept {
  if (mem == NULL && z_mem_table_inited == 0 && !zz_mem_told_uninitialised.exchange(true))
    z_diag_error("MAIN::%s: the library is not initialised; call z_core_init() first", function);
  return mem;
}

/* The runtime's malloc and realloc take a size_t, which the table's 32-bit
 * size must be widened to; free has the table's own signature and goes into
 * the table as it is, saving a jump on every z_free. */
static zpointer zz_mem_system_malloc(zsize n_bytes) { return malloc(n_bytes); }
static zpointer zz_mem_system_realloc(zpointer mem, zsize n_bytes) { return realloc(mem, n_bytes); }

extern "C" {

Z_API zpointer z_malloc(zsize n_bytes) noexcept {
  if (n_bytes == 0)
    return NULL;
  zpointer mem = z_mem_table.malloc(n_bytes);
  if (mem == NULL)
    return zz_mem_failed(mem, "z_malloc");
  return mem;
}

Z_API zpointer z_malloc0(zsize n_bytes) noexcept {
  if (n_bytes == 0)
    return NULL;
  zpointer mem = z_mem_table.malloc(n_bytes);
  if (mem == NULL)
    return zz_mem_failed(mem, "z_malloc0");
  memset(mem, 0, n_bytes);
  return mem;
}

Z_API zpointer z_realloc(zpointer mem, zsize n_bytes) noexcept {
  if (n_bytes == 0)
    return NULL;
  zpointer resized = mem == NULL ? z_mem_table.malloc(n_bytes) : z_mem_table.realloc(mem, n_bytes);
  if (resized == NULL)
    return zz_mem_failed(resized, "z_realloc");
  return resized;
}

Z_API void z_free(zpointer mem) noexcept {
  if (mem != NULL)
    z_mem_table.free(mem);
}

Z_API zboolean z_mem_set_vtable(const ZMemVTable *table) noexcept {
  if (table == NULL || table->free == NULL || table->malloc == NULL || table->realloc == NULL)
    return FALSE;
  z_mem_table = *table;
  z_mem_table_inited = 1;
  return TRUE;
}

Z_API void z_mem_restore_vtable(void) noexcept {
  z_mem_table.malloc = zz_mem_system_malloc;
  z_mem_table.realloc = zz_mem_system_realloc;
  z_mem_table.free = free;
  z_mem_table_inited = 1;
}

} /* extern "C" */

void z_mem_init(void) noexcept {
  if (z_mem_table_inited != 1)
    z_mem_restore_vtable();
}

void z_mem_shutdown(void) noexcept {
  if (z_mem_table_inited != 0) {
    z_mem_table = zz_mem_none_table;
    z_mem_table_inited = 0;
  }
}

/* Tests look at the table's state after shutdown: anything left of a table,
 * the flag or any entry other than the empty table's, counts as installed. */
int z_mem_is_table_installed_internal(void) noexcept {
  return z_mem_table_inited != 0 || z_mem_table.malloc != zz_mem_none_table.malloc ||
         z_mem_table.realloc != zz_mem_none_table.realloc || z_mem_table.free != zz_mem_none_table.free;
}
