// SPDX-License-Identifier: MIT
/*
 * src/zannotate.cpp: the slow halves of src/zannotate.h, run only in a
 * process that has ThreadSanitizer's runtime or runs under Valgrind.
 */
#include "zannotate.h"

#ifdef ZCORE_HAVE_VALGRIND
#include <valgrind/drd.h>
#include <valgrind/helgrind.h>
#endif

std::atomic<unsigned> z_annotate_tools{0};

unsigned z_annotate_look(void) noexcept {
  unsigned tools = z_annotate_tools.load(std::memory_order_relaxed);
  if (tools != 0)
    return tools;
  tools = kZAnnotateLooked;
  /* A build of the library under ThreadSanitizer shows it every atomic
   * access itself. */
#if !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(thread_sanitizer)
  if (__tsan_acquire != nullptr && __tsan_release != nullptr)
    tools |= kZAnnotateTsan;
#endif
#else
  if (__tsan_acquire != nullptr && __tsan_release != nullptr)
    tools |= kZAnnotateTsan;
#endif
#endif
#ifdef ZCORE_HAVE_VALGRIND
  if (RUNNING_ON_VALGRIND)
    tools |= kZAnnotateValgrind;
#endif
  /* Every thread finds the same answer: who stores it first is of no
   * matter. */
  z_annotate_tools.store(tools, std::memory_order_relaxed);
  return tools;
}

void z_annotate_acquire_slow(unsigned tools, const volatile void *addr) noexcept {
  void *a = const_cast<void *>(addr);
  if (tools & kZAnnotateTsan)
    __tsan_acquire(a);
#ifdef ZCORE_HAVE_VALGRIND
  /* Each tool takes its own request and ignores the other's. */
  if (tools & kZAnnotateValgrind) {
    VALGRIND_DO_CLIENT_REQUEST_STMT(_VG_USERREQ__HG_USERSO_RECV_POST, a, 0, 0, 0, 0);
    VALGRIND_DO_CLIENT_REQUEST_STMT(VG_USERREQ__DRD_ANNOTATE_HAPPENS_AFTER, a, 0, 0, 0, 0);
  }
#endif
}

void z_annotate_release_slow(unsigned tools, const volatile void *addr) noexcept {
  void *a = const_cast<void *>(addr);
  if (tools & kZAnnotateTsan)
    __tsan_release(a);
#ifdef ZCORE_HAVE_VALGRIND
  if (tools & kZAnnotateValgrind) {
    VALGRIND_DO_CLIENT_REQUEST_STMT(_VG_USERREQ__HG_USERSO_SEND_PRE, a, 0, 0, 0, 0);
    VALGRIND_DO_CLIENT_REQUEST_STMT(VG_USERREQ__DRD_ANNOTATE_HAPPENS_BEFORE, a, 0, 0, 0, 0);
  }
#endif
}

void z_annotate_atomic_before_slow(unsigned tools, const volatile void *addr, unsigned long size) noexcept {
  /* Untracked before the access, so that Helgrind and DRD do not check it. */
  z_annotate_ignore_slow(tools, addr, size);
  z_annotate_release_slow(tools, addr);
}

void z_annotate_ignore_slow(unsigned tools, const volatile void *addr, unsigned long size) noexcept {
#ifdef ZCORE_HAVE_VALGRIND
  void *a = const_cast<void *>(addr);
  if (tools & kZAnnotateValgrind) {
    VALGRIND_DO_CLIENT_REQUEST_STMT(_VG_USERREQ__HG_ARANGE_MAKE_UNTRACKED, a, size, 0, 0, 0);
    VALGRIND_DO_CLIENT_REQUEST_STMT(VG_USERREQ__DRD_START_SUPPRESSION, a, size, 0, 0, 0);
  }
#else
  (void)tools;
  (void)addr;
  (void)size;
#endif
}
