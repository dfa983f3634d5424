/* SPDX-License-Identifier: MIT */
/*
 * src/os2/os2-tls.h: thread-local memory (DosAllocThreadLocalMemory,
 * DosFreeThreadLocalMemory).
 *
 * On the real platform a slot is an address that every thread reads and
 * writes as its own word. Linux cannot map one address to a different word
 * in each thread, so here a slot is an opaque token, read and written
 * through os2_tls_get and os2_tls_set. Each word is pointer-sized and reads
 * 0 in every thread that has not written it; a freed and reused slot reads
 * 0 again everywhere. The number of words grows on demand: only memory
 * bounds it. A thread started by _beginthread starts with room for every
 * word allocated before it was started, so storing into those never
 * allocates on that thread and cannot fail.
 */
#ifndef ZCORE_SRC_OS2_OS2_TLS_H
#define ZCORE_SRC_OS2_OS2_TLS_H

#include "os2-base.h"

/* A slot token: never NULL, never an address that may be dereferenced. */
typedef struct Os2TlsSlot_ *PTLSSLOT;

/* The most words one DosAllocThreadLocalMemory call hands out. */
#define OS2_TLS_MAX_RUN 4096u

/* Allocates cb consecutive words and stores the token of the first in
 * *slot; os2_tls_word reaches the others. The lowest free run is handed out
 * first. ERROR_INVALID_PARAMETER for a NULL slot, cb 0 or cb above
 * OS2_TLS_MAX_RUN, ERROR_NOT_ENOUGH_MEMORY when the words cannot grow. */
APIRET DosAllocThreadLocalMemory(ULONG cb, PTLSSLOT *slot) noexcept;

/* Frees the words that DosAllocThreadLocalMemory handed out as slot, and
 * clears every thread's copy of them. ERROR_INVALID_PARAMETER, freeing
 * nothing, when slot is not the first word of a live allocation. */
APIRET DosFreeThreadLocalMemory(PTLSSLOT slot) noexcept;

/* Sets every thread's copy of the words of the allocation slot to 0, as
 * DosFreeThreadLocalMemory does, but keeps them allocated.
 * ERROR_INVALID_PARAMETER when slot is not the first word of a live
 * allocation. */
APIRET os2_tls_clear(PTLSSLOT slot) noexcept;

/* The token of word n (counted from 0) of an allocation of more than one. */
inline PTLSSLOT os2_tls_word(PTLSSLOT slot, ULONG n) noexcept {
  return reinterpret_cast<PTLSSLOT>(reinterpret_cast<uintptr_t>(slot) + n);
}

/* The calling thread's words: a block that grows on the first store beyond
 * its end and is freed when the thread ends. Reads need no lock; only the
 * owning thread changes words and cap, under the layer's lock. */
struct Os2TlsBlock {
  uintptr_t *words;
  ULONG cap;
  Os2TlsBlock *prev, *next; /* all live blocks, under the layer's lock */
};
extern __thread Os2TlsBlock *os2_tls_self __attribute__((tls_model("initial-exec")));

/* The calling thread's value of slot; 0 when it never stored one. A token
 * that was never handed out reads 0 as well. */
inline uintptr_t os2_tls_get(PTLSSLOT slot) noexcept {
  uintptr_t index = reinterpret_cast<uintptr_t>(slot) - 1;
  const Os2TlsBlock *block = os2_tls_self;
  return block != nullptr && index < block->cap ? block->words[index] : 0;
}

/* For _beginthread, on the creating thread: a block for a thread about to
 * start, with room for every word allocated so far; NULL when out of
 * memory. The new thread takes it with os2_tls_adopt; one that never
 * started gives it back with os2_tls_discard. */
Os2TlsBlock *os2_tls_block_for_new_thread() noexcept;
void os2_tls_adopt(Os2TlsBlock *block) noexcept;
void os2_tls_discard(Os2TlsBlock *block) noexcept;

/* Stores value as the calling thread's value of slot.
 * ERROR_INVALID_PARAMETER for a token that is not allocated,
 * ERROR_NOT_ENOUGH_MEMORY when the thread's block cannot grow (nothing is
 * stored then). */
APIRET os2_tls_set(PTLSSLOT slot, uintptr_t value) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_TLS_H */
