/*
 * src/zcondvariable-private.h: the condition variable's record and its
 * lifecycle hooks, for z_core_init, z_core_shutdown and the tests.
 */
#ifndef ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H
#define ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H

#include <zcore/zcondvariable.h>

#include "os2/os2.h"

/* One sleeping place: a waiter takes one for the length of its wait and
 * sleeps on its semaphore, which only a signal or broadcast meant for it
 * posts. Owned by the condition variable and reused by later waits. */
struct ZCondWaiter {
  ZCondWaiter *next; /* in the queue or on the spare list; under lock */
  HEV sema;          /* reset while not chosen */
  zboolean chosen;   /* taken off the queue by a wake-up; under lock */
};

struct ZCondVariable_ {
  HMTX lock;                /* guards the lists and chosen flags */
  ZCondWaiter *head, *tail; /* waiting, oldest first */
  ZCondWaiter *spare;       /* not in use, each semaphore reset */
  /* Waiters in the queue: changed under lock by atomic operations, read
   * without it so that a signal with nobody waiting costs one read. */
  zint32 waiters_count;
};

/* Both hooks keep no state. */
void z_cond_variable_init(void) noexcept;
void z_cond_variable_shutdown(void) noexcept;

#endif /* ZCORE_SRC_ZCONDVARIABLE_PRIVATE_H */
