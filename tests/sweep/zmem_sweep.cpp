// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zmem_sweep.cpp: page memory's workload for the
 * allocation-failure sweep: the pages come from the system, and only the
 * error records of refused requests from the table.
 */
#include <string.h>

#include "zsweep.h"

ZSWEEP_WORKLOAD(page_memory) {
  ZError *error = NULL;
  auto *pages = static_cast<unsigned char *>(z_mem_mmap(8192, &error));
  if (run.op("z_mem_mmap", pages != NULL)) {
    memset(pages, 0x5a, 8192);
    run.check(pages[8191] == 0x5a, "the pages cannot be written");
    run.check(z_mem_munmap(pages, 8192, &error) == TRUE, "z_mem_munmap refused its own pages");
  }
  run.check(error == NULL, "a success set an error");
  /* A refused request reports its error through a record, which needs an
   * allocation; without it the failure still shows in the result. */
  run.check(z_mem_mmap(0, &error) == NULL, "a request for 0 bytes gave pages");
  if (run.op("the error of z_mem_mmap", error != NULL))
    run.check(z_error_get_code(error) == Z_ERROR_IO_INVALID_ARGUMENT, "z_mem_mmap reported another code");
  z_error_free(error);
  error = NULL;
  run.check(z_mem_munmap(NULL, 4096, &error) == FALSE, "z_mem_munmap accepted NULL");
  if (run.op("the error of z_mem_munmap", error != NULL))
    run.check(z_error_get_code(error) == Z_ERROR_IO_INVALID_ARGUMENT, "z_mem_munmap reported another code");
  z_error_free(error);
}
