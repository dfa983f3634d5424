// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-mem.cpp: private memory objects over mmap. DosFreeMem gets
 * only a base address, so the layer keeps a registry of live objects (base,
 * length and protection), sorted by base, under one lock; a base that is
 * not a private object's is handed on to the named objects.
 */
#include "os2-mem.h"

#include "os2-named.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Os2MemObject {
  uintptr_t base;
  size_t length;
  int prot;
};

pthread_mutex_t os2_mem_lock = PTHREAD_MUTEX_INITIALIZER;
Os2MemObject *os2_mem_objects = nullptr; /* sorted by base */
size_t os2_mem_count = 0;
size_t os2_mem_capacity = 0;

/* The position of base in the registry, or where it would go. */
size_t os2_mem_find(uintptr_t base) {
  size_t lo = 0, hi = os2_mem_count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (os2_mem_objects[mid].base < base)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool os2_mem_reserve_slot() {
  if (os2_mem_count < os2_mem_capacity)
    return true;
  size_t capacity = os2_mem_capacity == 0 ? 64 : os2_mem_capacity * 2;
  auto *grown = static_cast<Os2MemObject *>(realloc(os2_mem_objects, capacity * sizeof(Os2MemObject)));
  if (grown == nullptr)
    return false;
  os2_mem_objects = grown;
  os2_mem_capacity = capacity;
  return true;
}

}  // namespace

APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) noexcept {
  constexpr ULONG known = PAG_READ | PAG_WRITE | PAG_EXECUTE | PAG_GUARD | PAG_COMMIT | OBJ_TILE | OBJ_ANY;
  if (ppb == nullptr || cb == 0 || (flag & ~known) != 0 || (flag & (PAG_READ | PAG_WRITE | PAG_EXECUTE)) == 0)
    return ERROR_INVALID_PARAMETER;

  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t length = (static_cast<size_t>(cb) + page - 1) / page * page;
  /* Uncommitted objects are reserved without access, as the platform
   * reserves address space; committed ones get what the flags ask for. */
  int prot = PROT_NONE;
  if (flag & PAG_COMMIT) {
    prot |= (flag & PAG_READ) ? PROT_READ : 0;
    prot |= (flag & PAG_WRITE) ? PROT_READ | PROT_WRITE : 0;
    prot |= (flag & PAG_EXECUTE) ? PROT_READ | PROT_EXEC : 0;
  }
  void *mem = os2_syscalls.mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED)
    return ERROR_NOT_ENOUGH_MEMORY;

  pthread_mutex_lock(&os2_mem_lock);
  if (!os2_mem_reserve_slot()) {
    pthread_mutex_unlock(&os2_mem_lock);
    os2_syscalls.munmap(mem, length);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  auto base = reinterpret_cast<uintptr_t>(mem);
  size_t at = os2_mem_find(base);
  for (size_t i = os2_mem_count; i > at; i--)
    os2_mem_objects[i] = os2_mem_objects[i - 1];
  os2_mem_objects[at] = Os2MemObject{base, length, prot};
  os2_mem_count++;
  pthread_mutex_unlock(&os2_mem_lock);

  *ppb = mem;
  return NO_ERROR;
}

APIRET DosFreeMem(PVOID pb) noexcept {
  auto base = reinterpret_cast<uintptr_t>(pb);
  pthread_mutex_lock(&os2_mem_lock);
  size_t at = os2_mem_find(base);
  if (pb == nullptr || at == os2_mem_count || os2_mem_objects[at].base != base) {
    pthread_mutex_unlock(&os2_mem_lock);
    return pb == nullptr ? ERROR_INVALID_ADDRESS : os2_named_close_at(pb);
  }
  size_t length = os2_mem_objects[at].length;
  if (os2_syscalls.munmap(pb, length) != 0) {
    pthread_mutex_unlock(&os2_mem_lock);
    return ERROR_INVALID_ADDRESS;
  }
  for (size_t i = at + 1; i < os2_mem_count; i++)
    os2_mem_objects[i - 1] = os2_mem_objects[i];
  os2_mem_count--;
  pthread_mutex_unlock(&os2_mem_lock);
  return NO_ERROR;
}

bool os2_mem_query(const void *addr, void **base, size_t *length, int *prot) noexcept {
  auto at = reinterpret_cast<uintptr_t>(addr);
  pthread_mutex_lock(&os2_mem_lock);
  size_t i = os2_mem_find(at + 1);
  bool found = i > 0 && at - os2_mem_objects[i - 1].base < os2_mem_objects[i - 1].length;
  if (found) {
    *base = reinterpret_cast<void *>(os2_mem_objects[i - 1].base);
    *length = os2_mem_objects[i - 1].length;
    *prot = os2_mem_objects[i - 1].prot;
  }
  pthread_mutex_unlock(&os2_mem_lock);
  return found;
}
