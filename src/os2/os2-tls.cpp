/*
 * src/os2/os2-tls.cpp: thread-local memory over a per-thread block of
 * words. A slot token is its word's index + 1. Which words are allocated is
 * a bitmap, with the length of each allocation at its first word; both
 * change under os2_tls_lock, which also guards the list of every thread's
 * block, so that freeing a slot can clear it in all threads. A pthread key
 * frees a thread's block when the thread ends.
 */
#include "os2-tls.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

__thread Os2TlsBlock *os2_tls_self __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

constexpr ULONG kBitsPerWord = 64;
constexpr ULONG kBlockStep = 64; /* blocks grow in steps of this many words */

pthread_mutex_t os2_tls_lock = PTHREAD_MUTEX_INITIALIZER;
/* Written under os2_tls_lock, read without it by os2_tls_set. */
std::atomic<uint64_t> os2_tls_used[OS2_TLS_MAX_SLOTS / kBitsPerWord];
uint16_t os2_tls_length[OS2_TLS_MAX_SLOTS]; /* under os2_tls_lock */
Os2TlsBlock *os2_tls_blocks = nullptr;      /* under os2_tls_lock */

pthread_once_t os2_tls_key_once = PTHREAD_ONCE_INIT;
pthread_key_t os2_tls_key;
bool os2_tls_key_ok = false;

bool os2_tls_is_used(ULONG index) {
  return (os2_tls_used[index / kBitsPerWord].load(std::memory_order_relaxed) >> (index % kBitsPerWord)) & 1u;
}

void os2_tls_mark(ULONG index, bool used) {
  uint64_t bit = uint64_t{1} << (index % kBitsPerWord);
  if (used)
    os2_tls_used[index / kBitsPerWord].fetch_or(bit, std::memory_order_relaxed);
  else
    os2_tls_used[index / kBitsPerWord].fetch_and(~bit, std::memory_order_relaxed);
}

/* Runs when a thread that has a block ends (and again if a later key
 * destructor of the same thread stored a value and so made a new one). */
void os2_tls_thread_end(void *data) {
  auto *block = static_cast<Os2TlsBlock *>(data);
  pthread_mutex_lock(&os2_tls_lock);
  if (block->prev != nullptr)
    block->prev->next = block->next;
  else
    os2_tls_blocks = block->next;
  if (block->next != nullptr)
    block->next->prev = block->prev;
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
  ULONG cap = (index / kBlockStep + 1) * kBlockStep;
  if (!fresh && cap < block->cap * 2)
    cap = block->cap * 2 < OS2_TLS_MAX_SLOTS ? block->cap * 2 : OS2_TLS_MAX_SLOTS;

  pthread_mutex_lock(&os2_tls_lock);
  auto *words = static_cast<uintptr_t *>(realloc(block->words, cap * sizeof(uintptr_t)));
  if (words == nullptr) {
    pthread_mutex_unlock(&os2_tls_lock);
    if (fresh) {
      pthread_setspecific(os2_tls_key, nullptr);
      free(block);
    }
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  memset(words + block->cap, 0, (cap - block->cap) * sizeof(uintptr_t));
  block->words = words;
  block->cap = cap;
  if (fresh) {
    block->next = os2_tls_blocks;
    if (os2_tls_blocks != nullptr)
      os2_tls_blocks->prev = block;
    os2_tls_blocks = block;
    os2_tls_self = block;
  }
  pthread_mutex_unlock(&os2_tls_lock);
  return NO_ERROR;
}

}  // namespace

APIRET DosAllocThreadLocalMemory(ULONG cb, PTLSSLOT *slot) noexcept {
  if (slot == nullptr || cb == 0 || cb > OS2_TLS_MAX_SLOTS)
    return ERROR_INVALID_PARAMETER;
  pthread_mutex_lock(&os2_tls_lock);
  ULONG run = 0;
  for (ULONG index = 0; index < OS2_TLS_MAX_SLOTS; index++) {
    run = os2_tls_is_used(index) ? 0 : run + 1;
    if (run == cb) {
      ULONG first = index + 1 - cb;
      for (ULONG i = first; i <= index; i++)
        os2_tls_mark(i, true);
      os2_tls_length[first] = static_cast<uint16_t>(cb);
      pthread_mutex_unlock(&os2_tls_lock);
      *slot = reinterpret_cast<PTLSSLOT>(static_cast<uintptr_t>(first) + 1);
      return NO_ERROR;
    }
  }
  pthread_mutex_unlock(&os2_tls_lock);
  return ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosFreeThreadLocalMemory(PTLSSLOT slot) noexcept {
  uintptr_t first = reinterpret_cast<uintptr_t>(slot) - 1;
  pthread_mutex_lock(&os2_tls_lock);
  if (first >= OS2_TLS_MAX_SLOTS || os2_tls_length[first] == 0) {
    pthread_mutex_unlock(&os2_tls_lock);
    return ERROR_INVALID_PARAMETER;
  }
  ULONG end = static_cast<ULONG>(first) + os2_tls_length[first];
  /* A reused slot must read 0 again in every thread. */
  for (Os2TlsBlock *block = os2_tls_blocks; block != nullptr; block = block->next)
    for (ULONG i = static_cast<ULONG>(first); i < end && i < block->cap; i++)
      block->words[i] = 0;
  for (ULONG i = static_cast<ULONG>(first); i < end; i++)
    os2_tls_mark(i, false);
  os2_tls_length[first] = 0;
  pthread_mutex_unlock(&os2_tls_lock);
  return NO_ERROR;
}

APIRET os2_tls_set(PTLSSLOT slot, uintptr_t value) noexcept {
  uintptr_t index = reinterpret_cast<uintptr_t>(slot) - 1;
  if (index >= OS2_TLS_MAX_SLOTS || !os2_tls_is_used(static_cast<ULONG>(index)))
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
