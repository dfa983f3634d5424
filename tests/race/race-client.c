/* SPDX-License-Identifier: MIT */
/*
 * tests/race/race-client.c: a program that shares plain data between
 * threads under every kind of synchronisation the library offers: mutex,
 * read-write lock, spinlock, condition variable, thread start and join, and
 * the atomic operations' acquire and release. Built with ThreadSanitizer
 * against the release library, or run under Helgrind or DRD, it must show
 * no race: the tools see the library's synchronisation.
 */
#include <stdio.h>
#include <zcore/zcore.h>

#define ROUNDS 200
#define WORKERS 4

static ZMutex *mutex;
static ZRWLock *rwlock;
static ZSpinLock *spinlock;
static long mutex_counter, rwlock_counter, spin_counter;

/* Handed over through a condition variable, one value at a time. */
static ZMutex *box_mutex;
static ZCondVariable *box_cond;
static int box_full, box_value;

/* Published through an atomic flag. */
static long published[8];
static zint32 published_flag;

/* Written before the threads start and after they end. */
static long before_start, after_end[WORKERS];

static zpointer worker(zpointer data) {
  long index = (long)(zintptr)data;
  long seen = before_start;
  for (int i = 0; i < ROUNDS; i++) {
    z_mutex_lock(mutex);
    mutex_counter++;
    z_mutex_unlock(mutex);

    if (i % 4 == 0) {
      z_rwlock_writer_lock(rwlock);
      rwlock_counter++;
      z_rwlock_writer_unlock(rwlock);
    } else {
      z_rwlock_reader_lock(rwlock);
      seen += rwlock_counter;
      z_rwlock_reader_unlock(rwlock);
    }

    z_spinlock_lock(spinlock);
    spin_counter++;
    z_spinlock_unlock(spinlock);
  }
  while (!z_atomic_int_get(&published_flag))
    z_uthread_yield();
  for (int i = 0; i < 8; i++)
    seen += published[i];
  after_end[index] = seen;
  return NULL;
}

static zpointer producer(zpointer data) {
  (void)data;
  for (int i = 1; i <= ROUNDS; i++) {
    z_mutex_lock(box_mutex);
    while (box_full)
      z_cond_variable_wait(box_cond, box_mutex);
    box_value = i;
    box_full = 1;
    z_cond_variable_broadcast(box_cond);
    z_mutex_unlock(box_mutex);
  }
  return NULL;
}

int main(void) {
  z_core_init();
  mutex = z_mutex_new();
  rwlock = z_rwlock_new();
  spinlock = z_spinlock_new();
  box_mutex = z_mutex_new();
  box_cond = z_cond_variable_new();
  if (mutex == NULL || rwlock == NULL || spinlock == NULL || box_mutex == NULL || box_cond == NULL)
    return 2;
  before_start = 1;

  ZUThread *threads[WORKERS];
  for (long i = 0; i < WORKERS; i++)
    threads[i] = z_uthread_create(worker, (zpointer)(zintptr)i, TRUE);
  ZUThread *prod = z_uthread_create(producer, NULL, TRUE);
  for (int i = 0; i < 8; i++)
    published[i] = i;
  z_atomic_int_set(&published_flag, 1);

  long sum = 0;
  for (int i = 1; i <= ROUNDS; i++) {
    z_mutex_lock(box_mutex);
    while (!box_full)
      z_cond_variable_wait(box_cond, box_mutex);
    sum += box_value;
    box_full = 0;
    z_cond_variable_signal(box_cond);
    z_mutex_unlock(box_mutex);
  }
  for (int i = 0; i < WORKERS; i++) {
    if (threads[i] == NULL || z_uthread_join(threads[i]) != 0)
      return 3;
    z_uthread_unref(threads[i]);
  }
  z_uthread_join(prod);
  z_uthread_unref(prod);

  /* Read after the joins, without a lock. */
  long ends = 0;
  for (int i = 0; i < WORKERS; i++)
    ends += after_end[i] > 0;
  int ok = mutex_counter == (long)WORKERS * ROUNDS && spin_counter == (long)WORKERS * ROUNDS &&
           rwlock_counter == (long)WORKERS * (ROUNDS / 4) && sum == (long)ROUNDS * (ROUNDS + 1) / 2 && ends == WORKERS;
  z_cond_variable_free(box_cond);
  z_mutex_free(box_mutex);
  z_spinlock_free(spinlock);
  z_rwlock_free(rwlock);
  z_mutex_free(mutex);
  z_core_shutdown();
  printf("%s\n", ok ? "ok" : "wrong totals");
  return ok ? 0 : 4;
}
