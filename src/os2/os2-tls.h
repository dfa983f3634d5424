/*
 * src/os2/os2-tls.h: thread-local memory (DosAllocThreadLocalMemory,
 * DosFreeThreadLocalMemory).
 *
 * On the real platform a slot is an address that every thread reads and
 * writes as its own word. Linux cannot map one address to a different word
 * in each thread, so here a slot is an opaque token, read and written
 * through os2_tls_get and os2_tls_set. Each word is pointer-sized and reads
 * 0 in every thread that has not written it; a freed and reused slot reads
 * 0 again everywhere. The layer holds OS2_TLS_MAX_SLOTS words in all.
 */
#ifndef ZCORE_SRC_OS2_OS2_TLS_H
#define ZCORE_SRC_OS2_OS2_TLS_H

#include "os2-base.h"

/* A slot token: never NULL, never an address that may be dereferenced. */
typedef struct Os2TlsSlot_ *PTLSSLOT;

#define OS2_TLS_MAX_SLOTS 4096u

/* Allocates cb consecutive words and stores the token of the first in
 * *slot; os2_tls_word reaches the others. ERROR_INVALID_PARAMETER for a
 * NULL slot or cb 0, ERROR_NOT_ENOUGH_MEMORY when no run of cb free words
 * is left. */
APIRET DosAllocThreadLocalMemory(ULONG cb, PTLSSLOT *slot) noexcept;

/* Frees the words that DosAllocThreadLocalMemory handed out as slot, and
 * clears every thread's copy of them. ERROR_INVALID_PARAMETER, freeing
 * nothing, when slot is not the first word of a live allocation. */
APIRET DosFreeThreadLocalMemory(PTLSSLOT slot) noexcept;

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

/* Stores value as the calling thread's value of slot.
 * ERROR_INVALID_PARAMETER for a token that is not allocated,
 * ERROR_NOT_ENOUGH_MEMORY when the thread's block cannot grow (nothing is
 * stored then). */
APIRET os2_tls_set(PTLSSLOT slot, uintptr_t value) noexcept;

#endif /* ZCORE_SRC_OS2_OS2_TLS_H */
