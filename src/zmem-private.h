/* SPDX-License-Identifier: MIT */
/*
 * src/zmem-private.h: the memory layer's start-up and shutdown steps, called
 * only by the lifecycle.
 */
#ifndef ZCORE_SRC_ZMEM_PRIVATE_H
#define ZCORE_SRC_ZMEM_PRIVATE_H

void z_mem_init(void) noexcept;
void z_mem_shutdown(void) noexcept;

/* For the tests: TRUE while anything of an allocator table is installed
 * (the flag or any entry other than the empty table's, whose allocations
 * fail and whose free does nothing), FALSE once the table is empty. */
int z_mem_is_table_installed_internal(void) noexcept;

#endif /* ZCORE_SRC_ZMEM_PRIVATE_H */
