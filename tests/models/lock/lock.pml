/* SPDX-License-Identifier: MIT */
/*
 * tests/models/lock/lock.pml: the cross-process lock of a shared-memory
 * segment, with owners that die at any step: a named mutex semaphore of
 * the emulation layer (src/os2/os2-sem.cpp, os2_sem_named_take and
 * os2_mutex_release_named, taken by z_shm_lock of src/os2/zshm.cpp), and
 * the same record on the POSIX back end (src/posix/zshm-unix.cpp,
 * z_shm_lock_take_internal and z_shm_lock_give_internal, whose sleeps are
 * bounded in the same way; unbounded-sleep.check shows why they must be).
 *
 * The lock is a process-shared, robust, error-checking pthread mutex, and
 * the model follows it down to its lock word and the kernel's part:
 *  - the word holds the owner's thread identifier (wtid, 0 when free), the
 *    FUTEX_WAITERS bit (ww: somebody may sleep on the word) and the
 *    FUTEX_OWNER_DIED bit (wd);
 *  - beside it the C library's owner field (mstate): CONSISTENT, or
 *    INCONSISTENT from the EOWNERDEAD hand-over until
 *    pthread_mutex_consistent, or NOTRECOVERABLE once unlocked without it;
 *  - each thread's robust list (listed: the mutex is on it, from just
 *    after its acquisition to just before its release) and its
 *    list_op_pending (pending: the mutex is being locked or unlocked);
 *  - the kernel at a thread's end (exit_robust_list, handle_futex_death),
 *    for the mutex on its list or pending: a word with the thread's
 *    identifier becomes FUTEX_OWNER_DIED with its FUTEX_WAITERS bit kept,
 *    and one sleeper is woken if that bit was set; a pending operation
 *    that finds the word 0 wakes one sleeper (a releaser that ended
 *    between its store and its wake, or a woken waiter that ended before
 *    its try);
 *  - futex_wait sleeps only while the word equals the value given (one
 *    atomic step), futex_wake(1) wakes one sleeper, any of them; a sleeper
 *    may also be killed in its sleep, taking no wake with it.
 * Every load, compare-and-exchange and exchange of the word is one step.
 *
 * That protocol alone loses a wake-up when a process ends at the wrong
 * step: a releaser killed between its exchange of the word to 0 and its
 * futex_wake, while another process takes the free word by the fast path
 * (a compare-and-exchange from 0 without FUTEX_WAITERS), leaves the
 * sleepers asleep: the kernel wakes for a pending operation only while the
 * owner field is 0, and the new owner's release sees no FUTEX_WAITERS
 * (unbounded-sleep.check shows the run). So os2_sem_named_take waits with
 * pthread_mutex_timedlock and a deadline 100 ms ahead, again and again: with TIMED a
 * sleeper may return at any time (ETIMEDOUT) and request again. Without
 * deaths the wake-ups alone keep every waiter going (live.check, without
 * TIMED).
 *
 * Three processes take the lock (os2_sem_named_take through
 * DosRequestMutexSem, or z_shm_lock_take_internal), stay inside, and give
 * it back (os2_mutex_release_named through DosReleaseMutexSem, or
 * z_shm_lock_give_internal), ROUNDS times or,
 * with LIVE, process 0 for ever; up to MAXDEATH of them end at any step
 * (with LIVE, not process 0).
 * Properties:
 *  - mutual exclusion (an assertion inside);
 *  - every request succeeds: the next requester after a death gets the
 *    lock (EOWNERDEAD, made consistent, taken by z_shm_lock as success),
 *    never ENOTRECOVERABLE, and the recovered holder's unlock succeeds
 *    (assertions);
 *  - nobody waits for ever once the holder is gone: with bounded rounds
 *    every process ends (invalid end states), and with LIVE and weak
 *    fairness process 0 enters again and again (ltl enters0, -a).
 * Mutants (each removes one guarding step):
 *  MUT_NO_PENDING     the thread announces no operation (list_op_pending)
 *                     before its compare-and-exchange: one that ends
 *                     between taking the word and listing the mutex leaves
 *                     its identifier in the word for good;
 *  MUT_DIED_FAILS     z_shm_lock fails on ERROR_SEM_OWNER_DIED: the caller
 *                     owns the mutex but, told "failed", never unlocks;
 *  MUT_NO_CONSISTENT  os2_sem_named_take does not make the mutex
 *                     consistent: its unlock makes it unrecoverable;
 *  MUT_NO_WAITERS     a waiter sleeps without setting FUTEX_WAITERS;
 *  MUT_DIED_STORE     the owner-died word taken with a plain store instead
 *                     of a compare-and-exchange.
 */

#ifndef ROUNDS
#define ROUNDS 2
#endif
#ifndef MAXDEATH
#define MAXDEATH 1
#endif

#define CONSISTENT 0
#define INCONSISTENT 1
#define NOTRECOVERABLE 2

/* The mutex. */
byte wtid;        /* the word's FUTEX_TID_MASK bits: the owner's _pid, 0 free */
bit ww;           /* FUTEX_WAITERS */
bit wd;           /* FUTEX_OWNER_DIED */
byte mstate;      /* __data.__owner as the C library keeps it */

/* The threads, as the kernel sees them. */
bit pending[4];   /* robust_list.list_op_pending == this mutex */
bit listed[4];    /* the mutex is on the robust list */
byte sleepers;    /* futex waiters on the word, a bit each */
byte deaths;

/* Ghost state. */
byte inside;      /* processes inside the lock */
bit in0;          /* process 1 (the first, looping with LIVE) inside */

#ifdef LIVE
ltl enters0 { []<> in0 }
#endif

#define WORD_IS(t, w, d) (wtid == (t) && ww == (w) && wd == (d))
#define ZERO (wtid == 0 && ww == 0 && wd == 0)

/* The process ends before its next step (with LIVE, process 1 never). */
#ifdef LIVE
#define MAY_DIE (_pid != 1 && deaths < MAXDEATH)
#else
#define MAY_DIE (deaths < MAXDEATH)
#endif
#define CRASH \
  if \
  :: atomic { MAY_DIE -> deaths++ }; goto dead \
  :: true \
  fi

/* futex_wake(word, 1): one sleeper, any, leaves the queue. */
#define WAKE_ONE \
  if \
  :: sleepers == 0 -> skip \
  :: sleepers & 2 -> sleepers = sleepers & ~2 \
  :: sleepers & 4 -> sleepers = sleepers & ~4 \
  :: sleepers & 8 -> sleepers = sleepers & ~8 \
  fi

proctype proc(bit forever) {
  byte round;
  byte otid;       /* oldval, the word last seen: its fields */
  bit owait, odied;
  bit assume;    /* assume_other_futex_waiters */
  bit died;      /* the request's result was EOWNERDEAD */
  bit restart;   /* the waiters bit could not be set */
  bit incs;      /* inside (ghost) */
  byte me = 1 << _pid;

  do
  :: forever || round < ROUNDS ->
     died = 0; assume = 0;
     /* os2_sem_named_take (z_shm_lock_take_internal):
      * pthread_mutex_trylock (and, while EBUSY, the spins' tries when the
      * owner field of the word reads 0), then pthread_mutex_timedlock. Each
      * try and the lock start alike: */
     CRASH;
#ifndef MUT_NO_PENDING
     /* robust_head.list_op_pending = &mutex. */
     pending[_pid] = 1;
#endif
     CRASH;
     /* oldval = mutex->__data.__lock. */
     atomic { otid = wtid; owait = ww; odied = wd };
     do
     :: CRASH;
        if
        :: odied ->
           /* The owner died: newval = id | (oldval & FUTEX_WAITERS) |
            * assume_other_futex_waiters; compare-and-exchange. */
#ifdef MUT_DIED_STORE
           /* (mutant) stored whatever the word holds now. */
           atomic { wtid = _pid; ww = owait | assume; wd = 0; mstate = INCONSISTENT; died = 1 };
           break
#else
           atomic {
             if
             :: WORD_IS(otid, owait, odied) -> wtid = _pid; ww = owait | assume; wd = 0; mstate = INCONSISTENT; died = 1; break
             :: else -> otid = wtid; owait = ww; odied = wd
             fi
           }
#endif
        :: !odied && otid == 0 && !owait ->
           /* Free: compare-and-exchange 0 -> id | assume. */
           atomic {
             if
             :: ZERO -> wtid = _pid; ww = assume; break
             :: else -> otid = wtid; owait = ww; odied = wd
             fi
           }
        :: !odied && (otid != 0 || owait) ->
           /* Owned (or a free word with FUTEX_WAITERS left, which cannot
            * be taken by the try from 0: the sleep returns at once). A
            * try (trylock, a spin) ends here with EBUSY and starts again;
            * the lock sleeps. */
           if
           :: atomic { pending[_pid] = 0; otid = wtid; owait = ww; odied = wd };
              CRASH;
#ifndef MUT_NO_PENDING
              pending[_pid] = 1;
#endif
              CRASH;
              atomic { otid = wtid; owait = ww; odied = wd }
           :: true ->
#ifndef MUT_NO_WAITERS
              if
              :: !owait ->
                 /* Set FUTEX_WAITERS: compare-and-exchange oldval ->
                  * oldval | FUTEX_WAITERS; restart on failure. */
                 atomic {
                   if
                   :: WORD_IS(otid, owait, odied) -> ww = 1; owait = 1
                   :: else -> otid = wtid; owait = ww; odied = wd; restart = 1
                   fi
                 }
              :: else -> skip
              fi;
#endif
              if
              :: !restart ->
                 assume = 1;
                 CRASH;
                 /* futex_wait(&lock, oldval): asleep while the word is
                  * oldval; then oldval = the word. */
                 atomic {
                   if
                   :: WORD_IS(otid, owait, odied) -> sleepers = sleepers | me
                   :: else -> skip
                   fi
                 };
                 if
                 :: atomic { (sleepers & me) == 0 -> otid = wtid; owait = ww; odied = wd }
                 :: atomic { (sleepers & me) != 0 && MAY_DIE -> deaths++; sleepers = sleepers & ~me }; goto dead
#ifdef TIMED
                 :: atomic { (sleepers & me) != 0 -> sleepers = sleepers & ~me };
                    /* os2_sem_named_take (z_shm_lock_take_internal):
                     * pthread_mutex_timedlock's sleep
                     * ended by its deadline (ETIMEDOUT, list_op_pending =
                     * NULL); the request starts again. */
                    pending[_pid] = 0;
                    CRASH;
#ifndef MUT_NO_PENDING
                    pending[_pid] = 1;
#endif
                    assume = 0;
                    CRASH;
                    atomic { otid = wtid; owait = ww; odied = wd }
#endif
                 fi
              :: else -> restart = 0 /* the word changed: look again */
              fi
           fi
        fi
     od;
     /* Acquired: ENQUEUE_MUTEX, list_op_pending = NULL. */
     CRASH;
     listed[_pid] = 1;
     CRASH;
     pending[_pid] = 0;
     /* pthread_mutex_lock: a mutex made unrecoverable gives
      * ENOTRECOVERABLE (unlocked again): z_shm_lock would fail. */
     assert(mstate != NOTRECOVERABLE);
     if
     :: died ->
        CRASH;
#ifndef MUT_NO_CONSISTENT
        /* os2_sem_named_take (z_shm_lock_take_internal): EOWNERDEAD,
         * pthread_mutex_consistent. */
        mstate = CONSISTENT;
#endif
        /* z_shm_lock: ERROR_SEM_OWNER_DIED is a warning and success.
         * (MUT_DIED_FAILS: it fails, and the caller does not unlock.) */
#ifdef MUT_DIED_FAILS
        goto gaveup;
#endif
        skip
     :: else -> skip
     fi;
     /* Inside. */
     d_step { inside++; assert(inside == 1); in0 = (_pid == 1); incs = 1 };
     CRASH;
     d_step { inside--; in0 = 0; incs = 0 };
     /* os2_mutex_release_named: the word names the caller (the
      * error check of pthread_mutex_unlock too), owner_pid = 0. */
     assert(wtid == _pid);
     CRASH;
     /* pthread_mutex_unlock: an owner field still INCONSISTENT becomes
      * NOTRECOVERABLE; list_op_pending = &mutex; DEQUEUE_MUTEX. */
     atomic { if :: mstate == INCONSISTENT -> mstate = NOTRECOVERABLE :: else -> skip fi; pending[_pid] = 1 };
     CRASH;
     listed[_pid] = 0;
     CRASH;
     /* atomic_exchange_release(&lock, 0); futex_wake(1) if the old word
      * had FUTEX_WAITERS. */
     atomic { owait = ww; wtid = 0; ww = 0; wd = 0 };
     if
     :: owait ->
        CRASH;
        atomic { WAKE_ONE }
     :: else -> skip
     fi;
     CRASH;
     /* list_op_pending = NULL; the unlock returned 0. */
     d_step { pending[_pid] = 0; otid = 0; owait = 0; odied = 0; died = 0; assume = 0; round = round + !forever }
  :: else -> break
  od;
  goto stop;
#ifdef MUT_DIED_FAILS
gaveup:
  skip;
  /* The caller holds the mutex, told it does not, and goes on without. */
  d_step { otid = 0; owait = 0; odied = 0; died = 0; assume = 0 };
  goto stop;
#endif
dead:
  skip;
  /* exit_robust_list: the mutex on the list or pending. */
  d_step {
    if :: incs -> inside--; in0 = 0; incs = 0 :: else -> skip fi;
    if
    :: (listed[_pid] || pending[_pid]) && wtid == _pid ->
       owait = ww; wtid = 0; wd = 1;
       if :: owait -> WAKE_ONE :: else -> skip fi
    :: pending[_pid] && wtid == 0 -> WAKE_ONE
    :: else -> skip
    fi;
    listed[_pid] = 0; pending[_pid] = 0;
    otid = 0; owait = 0; odied = 0; died = 0; assume = 0; round = 0
  };
stop:
  skip;
  skip
}

init {
  atomic {
#ifdef LIVE
    run proc(1);
#else
    run proc(0);
#endif
    run proc(0);
    run proc(0)
  }
}
