// SPDX-License-Identifier: MIT
/*
 * src/zdir.cpp: what directory streams share on every platform: freeing
 * the entries that z_dir_get_next_entry hands out.
 */
#include <zcore/zdir.h>

#include <zcore/zmem.h>

extern "C" {

Z_API void z_dir_entry_free(ZDirEntry *entry) noexcept {
  if (entry == NULL)
    return;
  z_free(entry->name);
  z_free(entry);
}

} /* extern "C" */
