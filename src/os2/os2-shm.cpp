// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-shm.cpp: named shared memory over the layer's named objects
 * (os2-named.h), and DosQueryMem over them and the private objects.
 */
#include "os2-shm.h"

#include <stdlib.h>
#include <sys/mman.h>

#include "os2-named.h"

namespace {

// Creating and opening a segment both turn the caller's name into a path, pass it to the
// named-object layer, free the path and return the mapped address from the record they get back.
// The query searches the named segments first, then the private objects, and builds its flags from
// the protection it finds.
constexpr char kSpace[] = "sharemem";

// Read access is part of every result, so flag 0 in DosGetNamedSharedMem gives a read-only
// mapping, and PAG_WRITE alone gives read and write.
int os2_shm_prot(ULONG flag) {
  int prot = PROT_READ;
  if (flag & PAG_WRITE)
    prot |= PROT_WRITE;
  if (flag & PAG_EXECUTE)
    prot |= PROT_EXEC;
  return prot;
}

}  // namespace

APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) noexcept {
  constexpr ULONG known = PAG_READ | PAG_WRITE | PAG_EXECUTE | PAG_GUARD | PAG_COMMIT | OBJ_TILE | OBJ_ANY |
                          OBJ_GETTABLE | OBJ_GIVEABLE;
  if (ppb == nullptr || (flag & ~known) != 0 || (flag & (PAG_READ | PAG_WRITE | PAG_EXECUTE)) == 0)
    return ERROR_INVALID_PARAMETER;
  if (pszName == nullptr)
    return ERROR_NOT_SUPPORTED;
  APIRET rc;
  char *path = os2_named_path(pszName, OS2_SHM_NAME_PREFIX, kSpace, &rc);
  if (path == nullptr)
    return rc;
  Os2Named *named = nullptr;
  // A cb of 0 is passed on, not refused here, because a name in use has to be reported ahead of a
  // bad size.
  rc = os2_named_create(path, cb, os2_shm_prot(flag), nullptr, nullptr, &named);
  free(path);
  if (rc == NO_ERROR)
    *ppb = named->addr;
  return rc;
}

APIRET DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag) noexcept {
  if (ppb == nullptr || (flag & ~(PAG_READ | PAG_WRITE)) != 0)
    return ERROR_INVALID_PARAMETER;
  if (pszName == nullptr)
    return ERROR_INVALID_NAME;
  APIRET rc;
  char *path = os2_named_path(pszName, OS2_SHM_NAME_PREFIX, kSpace, &rc);
  if (path == nullptr)
    return rc;
  Os2Named *named = nullptr;
  rc = os2_named_open(path, os2_shm_prot(flag), nullptr, &named);
  free(path);
  if (rc == NO_ERROR)
    *ppb = named->addr;
  return rc;
}

APIRET DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag) noexcept {
  if (pcb == nullptr || pFlag == nullptr)
    return ERROR_INVALID_PARAMETER;
  void *base = nullptr;
  size_t size = 0;
  int prot = 0;
  ULONG flags = PAG_COMMIT;
  if (os2_named_query(pb, &base, &size, &prot))
    flags |= PAG_SHARED;
  else if (!os2_mem_query(pb, &base, &size, &prot))
    return ERROR_INVALID_ADDRESS;
  if (prot & PROT_READ)
    flags |= PAG_READ;
  if (prot & PROT_WRITE)
    flags |= PAG_WRITE;
  if (prot & PROT_EXEC)
    flags |= PAG_EXECUTE;
  if (prot == PROT_NONE)
    flags &= ~PAG_COMMIT;
  if (pb == base)
    flags |= PAG_BASE;
  // With size 10000 and pb 4000 bytes past base, left is 6000: *pcb of 0 or 8000 becomes 6000,
  // while 100 stays 100.
  size_t left = size - static_cast<size_t>(static_cast<char *>(pb) - static_cast<char *>(base));
  // Capped before the cast to ULONG, which would otherwise drop the high bits of a larger size.
  if (left > 0xffffffffu)
    left = 0xffffffffu;
  if (*pcb == 0 || *pcb > left)
    *pcb = static_cast<ULONG>(left);
  *pFlag = flags;
  return NO_ERROR;
}
