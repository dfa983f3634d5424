// SPDX-License-Identifier: MIT
/*
 * src/zmain.cpp: the library's lifecycle. z_core_init runs each family's
 * start-up step in a fixed order and z_core_shutdown their shutdown steps in
 * the reverse order, memory last so that the others may still free.
 *
 * The order, for the families that have a step:
 *   1 memory, 2 atomic operations, 3 sockets, 4 threads with thread-local
 *   storage, 5 condition variables, 6 read-write locks, 7 time profiler,
 *   8 library loader.
 * A family's step joins zz_zcore_steps at its place in that order.
 */
#include <zcore/zmain.h>

#include "zatomic-private.h"
#include "zcondvariable-private.h"
#include "zdiag.h"
#include "zlibraryloader-private.h"
#include "zmain-private.h"
#include "zmem-private.h"
#include "zrwlock-private.h"
#include "zsocket-private.h"
#include "ztimeprofiler-private.h"
#include "zuthread-private.h"

struct ZCoreStep {
  const char *name;
  void (*init)(void) noexcept;
  void (*shutdown)(void) noexcept;
};

static constexpr ZCoreStep zz_zcore_steps[] = {
    {"memory", z_mem_init, z_mem_shutdown},
    {"atomic", z_atomic_thread_init, z_atomic_thread_shutdown},
    {"socket", [] () noexcept { (void)z_socket_init_once(); }, z_socket_close_once},
    {"thread", z_uthread_init, z_uthread_shutdown},
    {"condvar", z_cond_variable_init, z_cond_variable_shutdown},
    {"rwlock", z_rwlock_init, z_rwlock_shutdown},
    {"profiler", z_time_profiler_init, z_time_profiler_shutdown},
    {"loader", z_library_loader_init, z_library_loader_shutdown},
};
static constexpr int zz_zcore_n_steps = sizeof zz_zcore_steps / sizeof zz_zcore_steps[0];

/* Plain words: the lifecycle runs while no other thread uses the library. */
static zint32 zz_zcore_inited = 0;
static const char zz_zcore_version[] = "0.0.4";

void (*z_core_trace_internal)(const char *step, int is_init) noexcept = nullptr;

static void zz_zcore_run(const ZCoreStep &step, bool is_init) {
  if (z_core_trace_internal != nullptr)
    z_core_trace_internal(step.name, is_init);
  (is_init ? step.init : step.shutdown)();
}

extern "C" {

Z_API void z_core_init(void) noexcept {
  if (zz_zcore_inited == 1)
    return;
  /* Set before any step runs; the steps' results are not examined. */
  zz_zcore_inited = 1;
  for (int i = 0; i < zz_zcore_n_steps; i++)
    zz_zcore_run(zz_zcore_steps[i], true);
}

Z_API void z_core_init_full(const ZMemVTable *vtable) noexcept {
  if (!z_mem_set_vtable(vtable))
    z_diag_error("MAIN::z_core_init_full: failed to initialize memory table");
  z_core_init();
}

Z_API void z_core_shutdown(void) noexcept {
  if (zz_zcore_inited == 0)
    return;
  zz_zcore_inited = 0;
  for (int i = zz_zcore_n_steps - 1; i >= 0; i--)
    zz_zcore_run(zz_zcore_steps[i], false);
}

Z_API const char *z_core_version(void) noexcept { return zz_zcore_version; }

} /* extern "C" */
