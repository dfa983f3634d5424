/* SPDX-License-Identifier: MIT */
/*
 * src/zannotate.h: telling race detectors about the synchronisation they
 * cannot see in this library: the spinlock and the atomic operations, which
 * are the processor's own instructions and no pthread call. A program built
 * with ThreadSanitizer against this (uninstrumented) library, or run under
 * Helgrind or DRD, then sees them as the acquire and release they are, as
 * it sees z_mutex and z_cond_variable through their pthread calls.
 *
 * ThreadSanitizer's public interface is reached through weak symbols:
 * __tsan_acquire and __tsan_release are defined only when the program
 * carries the ThreadSanitizer runtime. Valgrind's client requests are
 * compiled in only where its headers are (valgrind/helgrind.h and
 * valgrind/drd.h); outside Valgrind each is a few instructions that do
 * nothing. Which tools are there is found out once per process; after that
 * a plain build pays one load and one well-predicted branch per annotated
 * operation.
 *
 * For Helgrind and DRD, an annotated word is also taken out of their race
 * checks: it is only ever accessed by atomic instructions (or deliberately
 * without order, as the spinlock's holder word), which they would otherwise
 * report as races.
 */
#ifndef ZCORE_SRC_ZANNOTATE_H
#define ZCORE_SRC_ZANNOTATE_H

#include <atomic>

#if defined(__has_include)
#if __has_include(<valgrind/helgrind.h>) && __has_include(<valgrind/drd.h>)
#include <valgrind/valgrind.h>
#define ZCORE_HAVE_VALGRIND 1
#endif
#endif

extern "C" {
void __tsan_acquire(void *addr) __attribute__((weak));
void __tsan_release(void *addr) __attribute__((weak));
}

/* The tools found: 0 before the first look, then kZAnnotateLooked with the
 * bits of the tools that are there. */
enum : unsigned {
  kZAnnotateLooked = 1u,
  kZAnnotateTsan = 2u,
  kZAnnotateValgrind = 4u,
};
extern std::atomic<unsigned> z_annotate_tools;

/* Looks for the tools (once) and returns their bits. */
unsigned z_annotate_look(void) noexcept;

/* The slow halves, called only when a tool is there. */
void z_annotate_acquire_slow(unsigned tools, const volatile void *addr) noexcept;
void z_annotate_release_slow(unsigned tools, const volatile void *addr) noexcept;
void z_annotate_ignore_slow(unsigned tools, const volatile void *addr, unsigned long size) noexcept;

inline unsigned z_annotate_tools_now() noexcept {
  unsigned tools = z_annotate_tools.load(std::memory_order_relaxed);
  return __builtin_expect(tools == kZAnnotateLooked, 1) ? tools : z_annotate_look();
}

/* After an operation that acquires through addr: everything released
 * through addr before is visible. */
inline void z_annotate_acquire(const volatile void *addr) noexcept {
  unsigned tools = z_annotate_tools_now();
  if (__builtin_expect(tools != kZAnnotateLooked, 0))
    z_annotate_acquire_slow(tools, addr);
}

/* Before an operation that releases through addr. */
inline void z_annotate_release(const volatile void *addr) noexcept {
  unsigned tools = z_annotate_tools_now();
  if (__builtin_expect(tools != kZAnnotateLooked, 0))
    z_annotate_release_slow(tools, addr);
}

/* Runs op, an atomic access to the size bytes at addr that both acquires
 * and releases through them, and returns its result. The annotated run is
 * out of line, so that the plain one stays the bare instruction. */
void z_annotate_atomic_before_slow(unsigned tools, const volatile void *addr, unsigned long size) noexcept;
template <typename Op>
__attribute__((noinline, cold)) auto z_annotate_atomic_slow(const volatile void *addr, unsigned long size,
                                                            Op op) noexcept {
  unsigned tools = z_annotate_look();
  if (tools == kZAnnotateLooked)
    return op();
  z_annotate_atomic_before_slow(tools, addr, size);
  auto result = op();
  z_annotate_acquire_slow(tools, addr);
  return result;
}
template <typename Op>
inline auto z_annotate_atomic(const volatile void *addr, unsigned long size, Op op) noexcept {
  if (__builtin_expect(z_annotate_tools.load(std::memory_order_relaxed) != kZAnnotateLooked, 0))
    return z_annotate_atomic_slow(addr, size, op);
  return op();
}

/* The size bytes at addr are accessed without order on purpose (atomic
 * instructions, or a word compared with one's own identity only). */
inline void z_annotate_ignore(const volatile void *addr, unsigned long size) noexcept {
  unsigned tools = z_annotate_tools_now();
  if (__builtin_expect(tools != kZAnnotateLooked, 0))
    z_annotate_ignore_slow(tools, addr, size);
}

#endif /* ZCORE_SRC_ZANNOTATE_H */
