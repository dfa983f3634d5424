// SPDX-License-Identifier: MIT
/*
 * src/os2/os2-tls.cpp: thread-local memory over a per-thread block of
 * words. A slot token is its word's index + 1.
 *
 * Which words are allocated is a bitmap, with the length of each
 * allocation at its first word, both in an Os2TlsMap that grows on demand:
 * a bigger map is filled from the current one and published, and the old
 * one is kept (reachable from the new one) because os2_tls_set reads the
 * bitmap without the lock; maps double, so the kept ones together are no
 * bigger than the current one. Maps change under os2_tls_lock, which also
 * guards the list of every thread's block, so that freeing or clearing a
 * slot reaches it in all threads. A pthread key frees a thread's block when
 * the thread ends.
 */
#include "os2-tls.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

__thread Os2TlsBlock *os2_tls_self __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

constexpr ULONG kBitsPerWord = 64;
constexpr ULONG kBlockStep = 64;  /* blocks grow in steps of this many words */
constexpr ULONG kFirstMap = 1024; /* words covered by the first map */

struct Os2TlsMap {
  ULONG cap;                   /* words covered, a multiple of kBitsPerWord */
  std::atomic<uint64_t> *used; /* cap / kBitsPerWord words; read without the lock */
  ULONG *length;               /* cap entries: an allocation's length at its first word */
  Os2TlsMap *older;            /* kept for readers that still hold it */
};

pthread_mutex_t os2_tls_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<Os2TlsMap *> os2_tls_map{nullptr}; /* replaced under os2_tls_lock */
std::atomic<ULONG> os2_tls_high{0};           /* 1 + the highest word ever allocated */
Os2TlsBlock *os2_tls_blocks = nullptr;        /* under os2_tls_lock */

pthread_once_t os2_tls_key_once = PTHREAD_ONCE_INIT;
pthread_key_t os2_tls_key;
bool os2_tls_key_ok = false;

bool os2_tls_is_used(const Os2TlsMap *map, ULONG index) {
  return (map->used[index / kBitsPerWord].load(std::memory_order_relaxed) >> (index % kBitsPerWord)) & 1u;
}

void os2_tls_mark(Os2TlsMap *map, ULONG index, bool used) {
  uint64_t bit = uint64_t{1} << (index % kBitsPerWord);
  if (used)
    map->used[index / kBitsPerWord].fetch_or(bit, std::memory_order_relaxed);
  else
    map->used[index / kBitsPerWord].fetch_and(~bit, std::memory_order_relaxed);
}

/* Publishes a map covering at least want words, filled from the current
 * one; under os2_tls_lock. False when out of memory. */
bool os2_tls_grow_map(ULONG want) {
  Os2TlsMap *old = os2_tls_map.load(std::memory_order_relaxed);
  ULONG cap = old == nullptr ? kFirstMap : old->cap;
  while (cap < want) {
    if (cap > (~ULONG{0} >> 2))
      return false;
    cap *= 2;
  }
  if (old != nullptr && cap == old->cap)
    cap *= 2;
  auto *map = static_cast<Os2TlsMap *>(os2_syscalls.tls_calloc(1, sizeof(Os2TlsMap)));
  auto *used = static_cast<std::atomic<uint64_t> *>(
      os2_syscalls.tls_calloc(cap / kBitsPerWord, sizeof(std::atomic<uint64_t>)));
  auto *length = static_cast<ULONG *>(os2_syscalls.tls_calloc(cap, sizeof(ULONG)));
  if (map == nullptr || used == nullptr || length == nullptr) {
    free(map);
    free(used);
    free(length);
    return false;
  }
  map->cap = cap;
  map->used = used;
  map->length = length;
  map->older = old;
  if (old != nullptr) {
    for (ULONG i = 0; i < old->cap / kBitsPerWord; i++)
      used[i].store(old->used[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    memcpy(length, old->length, old->cap * sizeof(ULONG));
  }
  os2_tls_map.store(map, std::memory_order_release);
  return true;
}

/* The first index of a run of cb free words in map, or map->cap. */
ULONG os2_tls_find_run(const Os2TlsMap *map, ULONG cb) {
  ULONG run = 0;
  for (ULONG index = 0; index < map->cap; index++) {
    /* Whole words in use are passed over at once. */
    if (run == 0 && index % kBitsPerWord == 0 &&
        map->used[index / kBitsPerWord].load(std::memory_order_relaxed) == ~uint64_t{0}) {
      index += kBitsPerWord - 1;
      continue;
    }
    run = os2_tls_is_used(map, index) ? 0 : run + 1;
    if (run == cb)
      return index + 1 - cb;
  }
  return map->cap;
}

/* Sets the words [first, end) to 0 in every thread; under os2_tls_lock. */
void os2_tls_clear_locked(ULONG first, ULONG end) {
  for (Os2TlsBlock *block = os2_tls_blocks; block != nullptr; block = block->next)
    for (ULONG i = first; i < end && i < block->cap; i++)
      block->words[i] = 0;
}

/* The allocation whose first word is slot: its first index and end, under
 * os2_tls_lock; false when there is none. */
bool os2_tls_allocation_locked(PTLSSLOT slot, ULONG *first, ULONG *end) {
  uintptr_t index = reinterpret_cast<uintptr_t>(slot) - 1;
  Os2TlsMap *map = os2_tls_map.load(std::memory_order_relaxed);
  if (map == nullptr || index >= map->cap || map->length[index] == 0)
    return false;
  *first = static_cast<ULONG>(index);
  *end = *first + map->length[index];
  return true;
}

void os2_tls_link_locked(Os2TlsBlock *block) {
  block->prev = nullptr;
  block->next = os2_tls_blocks;
  if (os2_tls_blocks != nullptr)
    os2_tls_blocks->prev = block;
  os2_tls_blocks = block;
}

void os2_tls_unlink_locked(Os2TlsBlock *block) {
  if (block->prev != nullptr)
    block->prev->next = block->next;
  else
    os2_tls_blocks = block->next;
  if (block->next != nullptr)
    block->next->prev = block->prev;
}

/* Runs when a thread that has a block ends (and again if a later key
 * destructor of the same thread stored a value and so made a new one). */
void os2_tls_thread_end(void *data) {
  auto *block = static_cast<Os2TlsBlock *>(data);
  pthread_mutex_lock(&os2_tls_lock);
  os2_tls_unlink_locked(block);
  if (os2_tls_self == block)
    os2_tls_self = nullptr;
  pthread_mutex_unlock(&os2_tls_lock);
  free(block->words);
  free(block);
}

void os2_tls_make_key() { os2_tls_key_ok = pthread_key_create(&os2_tls_key, os2_tls_thread_end) == 0; }

/* Gives the calling thread a block that holds index. */
APIRET os2_tls_grow(ULONG index) {
  pthread_once(&os2_tls_key_once, os2_tls_make_key);
  if (!os2_tls_key_ok)
    return ERROR_NOT_ENOUGH_MEMORY;
  Os2TlsBlock *block = os2_tls_self;
  bool fresh = block == nullptr;
  if (fresh) {
    block = static_cast<Os2TlsBlock *>(calloc(1, sizeof(Os2TlsBlock)));
    if (block == nullptr)
      return ERROR_NOT_ENOUGH_MEMORY;
    if (pthread_setspecific(os2_tls_key, block) != 0) {
      free(block);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (index >= ~ULONG{0} - kBlockStep)
    return ERROR_NOT_ENOUGH_MEMORY;
  ULONG cap = (index / kBlockStep + 1) * kBlockStep;
  if (!fresh && block->cap <= (~ULONG{0} >> 1) && cap < block->cap * 2)
    cap = block->cap * 2;

  pthread_mutex_lock(&os2_tls_lock);
  auto *words = static_cast<uintptr_t *>(realloc(block->words, static_cast<size_t>(cap) * sizeof(uintptr_t)));
  if (words == nullptr) {
    pthread_mutex_unlock(&os2_tls_lock);
    if (fresh) {
      pthread_setspecific(os2_tls_key, nullptr);
      free(block);
    }
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  memset(words + block->cap, 0, static_cast<size_t>(cap - block->cap) * sizeof(uintptr_t));
  block->words = words;
  block->cap = cap;
  if (fresh) {
    os2_tls_link_locked(block);
    os2_tls_self = block;
  }
  pthread_mutex_unlock(&os2_tls_lock);
  return NO_ERROR;
}

}  // namespace

APIRET DosAllocThreadLocalMemory(ULONG cb, PTLSSLOT *slot) noexcept {
  if (slot == nullptr || cb == 0 || cb > OS2_TLS_MAX_RUN)
    return ERROR_INVALID_PARAMETER;
  pthread_mutex_lock(&os2_tls_lock);
  Os2TlsMap *map = os2_tls_map.load(std::memory_order_relaxed);
  ULONG first = map == nullptr ? 0 : os2_tls_find_run(map, cb);
  if (map == nullptr || first == map->cap) {
    /* A run that does not fit begins in the free words at the end, if any;
     * the bigger map holds it from there. */
    if (!os2_tls_grow_map(map == nullptr ? kFirstMap : map->cap + cb)) {
      pthread_mutex_unlock(&os2_tls_lock);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    map = os2_tls_map.load(std::memory_order_relaxed);
    first = os2_tls_find_run(map, cb);
  }
  for (ULONG i = first; i < first + cb; i++)
    os2_tls_mark(map, i, true);
  map->length[first] = cb;
  if (first + cb > os2_tls_high.load(std::memory_order_relaxed))
    os2_tls_high.store(first + cb, std::memory_order_relaxed);
  pthread_mutex_unlock(&os2_tls_lock);
  *slot = reinterpret_cast<PTLSSLOT>(static_cast<uintptr_t>(first) + 1);
  return NO_ERROR;
}

APIRET DosFreeThreadLocalMemory(PTLSSLOT slot) noexcept {
  ULONG first, end;
  pthread_mutex_lock(&os2_tls_lock);
  if (!os2_tls_allocation_locked(slot, &first, &end)) {
    pthread_mutex_unlock(&os2_tls_lock);
    return ERROR_INVALID_PARAMETER;
  }
  /* A reused slot must read 0 again in every thread. */
  os2_tls_clear_locked(first, end);
  Os2TlsMap *map = os2_tls_map.load(std::memory_order_relaxed);
  for (ULONG i = first; i < end; i++)
    os2_tls_mark(map, i, false);
  map->length[first] = 0;
  pthread_mutex_unlock(&os2_tls_lock);
  return NO_ERROR;
}

APIRET os2_tls_clear(PTLSSLOT slot) noexcept {
  ULONG first, end;
  pthread_mutex_lock(&os2_tls_lock);
  bool live = os2_tls_allocation_locked(slot, &first, &end);
  if (live)
    os2_tls_clear_locked(first, end);
  pthread_mutex_unlock(&os2_tls_lock);
  return live ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

Os2TlsBlock *os2_tls_block_for_new_thread() noexcept {
  pthread_once(&os2_tls_key_once, os2_tls_make_key);
  if (!os2_tls_key_ok)
    return nullptr;
  auto *block = static_cast<Os2TlsBlock *>(calloc(1, sizeof(Os2TlsBlock)));
  if (block == nullptr)
    return nullptr;
  pthread_mutex_lock(&os2_tls_lock);
  ULONG high = os2_tls_high.load(std::memory_order_relaxed);
  ULONG cap = (high + kBlockStep - 1) / kBlockStep * kBlockStep;
  if (cap != 0) {
    block->words = static_cast<uintptr_t *>(calloc(cap, sizeof(uintptr_t)));
    if (block->words == nullptr) {
      pthread_mutex_unlock(&os2_tls_lock);
      free(block);
      return nullptr;
    }
    block->cap = cap;
  }
  /* Linked now, so that a slot freed before the thread runs is cleared
   * here too. */
  os2_tls_link_locked(block);
  pthread_mutex_unlock(&os2_tls_lock);
  return block;
}

void os2_tls_adopt(Os2TlsBlock *block) noexcept {
  os2_tls_self = block;
  /* The key is one of the first a process makes, whose value needs no
   * memory; should the store fail all the same, the block goes and the
   * thread grows one on its first store. */
  if (pthread_setspecific(os2_tls_key, block) != 0)
    os2_tls_thread_end(block);
}

void os2_tls_discard(Os2TlsBlock *block) noexcept {
  pthread_mutex_lock(&os2_tls_lock);
  os2_tls_unlink_locked(block);
  pthread_mutex_unlock(&os2_tls_lock);
  free(block->words);
  free(block);
}

APIRET os2_tls_set(PTLSSLOT slot, uintptr_t value) noexcept {
  uintptr_t index = reinterpret_cast<uintptr_t>(slot) - 1;
  const Os2TlsMap *map = os2_tls_map.load(std::memory_order_acquire);
  if (map == nullptr || index >= map->cap || !os2_tls_is_used(map, static_cast<ULONG>(index)))
    return ERROR_INVALID_PARAMETER;
  Os2TlsBlock *block = os2_tls_self;
  if (block == nullptr || index >= block->cap) {
    APIRET rc = os2_tls_grow(static_cast<ULONG>(index));
    if (rc != NO_ERROR)
      return rc;
    block = os2_tls_self;
  }
  block->words[index] = value;
  return NO_ERROR;
}
