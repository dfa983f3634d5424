/* SPDX-License-Identifier: MIT */
/*
 * src/os2/zcondvariable-os2.h: the OS/2 back end's record of a
 * condition variable, for the back end and the tests that look inside it.
 */
#ifndef ZCORE_SRC_OS2_ZCONDVARIABLE_OS2_H
#define ZCORE_SRC_OS2_ZCONDVARIABLE_OS2_H

#include <zcore/zcondvariable.h>

#include "os2/os2.h"

/* One sleeping place: a waiter takes one for the length of its wait and
 * sleeps on its semaphore, which only a signal or broadcast meant for it
 * posts. Owned by the condition variable and reused by later waits. */
struct ZCondWaiter {
  ZCondWaiter *next; /* in the queue (under lock) or on the spare list */
  HEV sema;          /* reset while not chosen */
  /* Taken off the queue by a wake-up: set and cleared under lock, by
   * atomic operations, so that a woken waiter reads it without the lock. */
  zint32 chosen;
};

struct ZCondVariable_ {
  HMTX lock;                /* guards the queue; taken to pop a spare */
  ZCondWaiter *head, *tail; /* waiting, oldest first */
  /* Not in use, each semaphore reset: a stack pushed without the lock by
   * waiters on their way out, popped only under lock (one popper at a
   * time, so a pop cannot be fooled by a node that left and came back). */
  ZCondWaiter *spare;
  /* Waiters in the queue: changed under lock by atomic operations, read
   * without it so that a signal with nobody waiting costs one read. */
  zint32 waiters_count;
};

#endif /* ZCORE_SRC_OS2_ZCONDVARIABLE_OS2_H */
