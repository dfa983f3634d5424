/* SPDX-License-Identifier: MIT */
/*
 * tests/models/rwlock/rwlock.pml: the read-write lock of
 * src/zrwlock-general.cpp: its two count words, changed by atomic
 * operations, its mutex and its two condition variables.
 *
 * Two readers and two writers. The words are modelled field by field
 * (act_r, act_w for active_threads; wait_r, wait_w for waiting_threads),
 * every load, compare-and-exchange, add and and on a word being one atomic
 * step, as the code's sequentially consistent std::atomic_ref operations
 * are. The counts stay far below their 32767 limit, so the refusals at the
 * limit are left out, and so are the two trylocks (writer_trylock is the
 * writer's first try without the wait, reader_trylock the reader's first
 * try).
 *
 * The mutex (ZMutex) is a plain lock: mtx is 0 or the holder's _pid. It is
 * not fair, and the model does not assume it is.
 *
 * The condition variables give what the library's give, no more: a wait
 * counts its waiter before it releases the caller's mutex, so a signal
 * given under the mutex afterwards finds it; a signal wakes one waiter
 * that was waiting when it was given, if any, and is lost otherwise; a
 * broadcast wakes every waiter present; a woken waiter takes the mutex
 * again before it returns. Which waiter a signal wakes is left open (the
 * OS/2 back end wakes the oldest; the model lets it be any), and with
 * -DSPURIOUS a waiter may also return without a signal, as a POSIX
 * condition variable may; the lock re-checks its condition after every
 * return, so exclusion must hold either way. (The lock must not rely on
 * spurious returns for progress, so the checks of waiting and progress run
 * without them.) A waiter's queue place is its bit (1 << _pid) in rq or wq;
 * posted[p] is the event semaphore of p's place.
 *
 * What the lock promises about starvation: a reader is held back only by a
 * writer that holds the lock, so readers overtake waiting writers, and a
 * steady stream of readers that keeps the reader count above 0 can keep a
 * writer waiting for ever. The lock does not promise otherwise; what it
 * promises is that a waiting writer is not left waiting once the readers
 * stop coming: the last reader to leave wakes it. Likewise a leaving writer
 * prefers a waiting writer, and waiting readers are woken once no writer
 * waits.
 *
 * Properties and the checks that show them (tests/models/rwlock/):
 *  - a writer excludes everyone (assertions; safety.check, spurious.check);
 *  - no deadlock, so no lost wake-up: with every thread doing a bounded
 *    number of rounds, all of them end (invalid end states; safety.check);
 *  - once the readers stop, the looping writer 0 holds the lock again and
 *    again (ltl writer0_enters, -a with weak fairness; live.check);
 *  - the answer on starvation: with readers that never stop, spin finds a
 *    fair run in which writer 0 waits for ever (stream.check expects that
 *    acceptance cycle; a change of policy must revisit this comment).
 * Mutants (each removes one guarding step):
 *  MUT_NO_GATE        a reader enters without looking at the writer field;
 *  MUT_WRITER_BARGES  a writer takes the lock when only readers hold it;
 *  MUT_NO_RETRY       a writer that counted itself sleeps without trying the
 *                     word again;
 *  MUT_LATE_COUNT     a leaving reader reads the waiting writers before it
 *                     steps the reader count down;
 *  MUT_NO_RECHECK     a reader on the slow path sleeps without re-checking
 *                     the writer field under the mutex;
 *  MUT_SIGNAL_READERS a leaving writer signals one waiting reader instead of
 *                     broadcasting to all;
 *  MUT_NO_WAKE        the last reader to leave does not wake a waiting
 *                     writer.
 */

#ifndef ROUNDS
#define ROUNDS 2 /* rounds of each bounded thread */
#endif

byte act_r;        /* active_threads: reader field */
bit act_w;         /* active_threads: writer field */
byte wait_r;       /* waiting_threads: reader field */
byte wait_w;       /* waiting_threads: writer field */
byte mtx;          /* lock->mutex: 0 or the holder's _pid */
byte rq, wq;       /* read_cv's and write_cv's queued waiters, one bit each */
bool posted[6];    /* each waiter's event semaphore */

/* Ghost state, for the checks only. */
byte in_r;         /* readers inside */
bit in_w;          /* a writer inside */
bit w0_in;         /* writer 0 inside */

#if defined(LIVE) || defined(STREAM)
ltl writer0_enters { []<> w0_in }
#endif

/* z_mutex_lock and z_mutex_unlock. */
#define MUTEX_LOCK atomic { mtx == 0 -> mtx = _pid }
#define MUTEX_UNLOCK mtx = 0

/* z_cond_variable_wait(cv, mutex), its steps: the waiter is queued and
 * counted while it still holds the mutex, then z_mutex_unlock (one step
 * here: every signal and broadcast of the lock is given under the mutex,
 * so nothing can come between the two); DosWaitEventSem on its own
 * semaphore until posted (or, with SPURIOUS, returning early and leaving
 * the queue), with DosResetEventSem; z_mutex_lock. */
#ifdef SPURIOUS
#define SLEEP(q) \
  if \
  :: atomic { posted[_pid] -> posted[_pid] = 0 } \
  :: atomic { (q & (1 << _pid)) -> q = q & ~(1 << _pid) } \
  fi
#else
#define SLEEP(q) atomic { posted[_pid] -> posted[_pid] = 0 }
#endif
#define CV_WAIT(q) \
  atomic { q = q | (1 << _pid); MUTEX_UNLOCK }; \
  SLEEP(q); \
  MUTEX_LOCK

/* z_cond_variable_signal: with nobody queued nothing happens; otherwise one
 * queued waiter (the model does not say which) leaves the queue and its
 * semaphore is posted. */
#define CV_SIGNAL(q) \
  atomic { \
    if \
    :: q == 0 -> skip \
    :: q & 2 -> q = q & ~2; posted[1] = 1 \
    :: q & 4 -> q = q & ~4; posted[2] = 1 \
    :: q & 8 -> q = q & ~8; posted[3] = 1 \
    :: q & 16 -> q = q & ~16; posted[4] = 1 \
    fi \
  }

/* z_cond_variable_broadcast: every queued waiter is taken off the queue
 * and woken (the first by the broadcaster, each of the others by the one
 * before it in zz_cond_variable_pass_on; none of them fails here). */
#define CV_BROADCAST(q) \
  d_step { \
    if :: q & 2 -> posted[1] = 1 :: else -> skip fi; \
    if :: q & 4 -> posted[2] = 1 :: else -> skip fi; \
    if :: q & 8 -> posted[3] = 1 :: else -> skip fi; \
    if :: q & 16 -> posted[4] = 1 :: else -> skip fi; \
    q = 0 \
  }

/* z_rwlock_reader_lock and z_rwlock_reader_unlock; for ever, or ROUNDS
 * times. */
proctype reader(bit forever) {
  byte round, seen_r, seen_waitw;
  bit seen_w;
  bool entered;
  do
  :: forever || round < ROUNDS ->
     /* zz_rwlock_enter_reader: seen = load(active_threads). */
     atomic { seen_r = act_r; seen_w = act_w };
     do
#ifndef MUT_NO_GATE
     :: seen_w -> break /* a writer holds it: the slow path */
#endif
     :: else ->
        /* zz_rwlock_enter_reader: cas(active_threads, seen, seen + 1);
         * on failure seen is the word as it is now. */
        atomic {
          if
          :: act_r == seen_r && act_w == seen_w -> act_r++; entered = 1; break
          :: else -> seen_r = act_r; seen_w = act_w
          fi
        }
     od;
     if
     :: entered -> skip
     :: else ->
        /* zz_rwlock_reader_lock_slow: z_mutex_lock. */
        MUTEX_LOCK;
#ifdef MUT_NO_RECHECK
        /* (mutant) counted and asleep without looking at the word again. */
        wait_r++;
        do
        :: CV_WAIT(rq); if :: act_w -> skip :: else -> break fi
        od;
        wait_r--;
#else
        /* zz_rwlock_reader_lock_slow: writers(load(active_threads)) != 0. */
        if
        :: act_w ->
           /* waiting_threads += one reader. */
           wait_r++;
           /* while writers(load(active_threads)) != 0: wait on read_cv. */
           do
           :: act_w -> CV_WAIT(rq)
           :: else -> break
           od;
           /* waiting_threads -= one reader. */
           wait_r--
        :: else -> skip
        fi;
#endif
        /* zz_rwlock_enter_reader under the mutex: no writer comes in now,
         * the cas races other readers only. */
        atomic { seen_r = act_r; seen_w = act_w };
        do
        :: atomic {
             if
             :: act_r == seen_r && act_w == seen_w -> assert(!seen_w); act_r++; break
             :: else -> seen_r = act_r; seen_w = act_w
             fi
           }
        od;
        /* zz_rwlock_release: z_mutex_unlock. */
        MUTEX_UNLOCK
     fi;
     /* Inside: nobody writes. */
     d_step { in_r++; assert(!in_w); seen_r = 0; seen_w = 0; entered = 0 };
     d_step { in_r-- };
     /* z_rwlock_reader_unlock. */
#ifdef MUT_LATE_COUNT
     /* (mutant) waiting_threads read before the step down. */
     seen_waitw = wait_w;
#endif
     atomic { seen_r = act_r; seen_w = act_w };
     do
     :: seen_r == 0 -> break /* no reader holds it (not reached) */
     :: else ->
        /* cas(active_threads, seen, seen - 1). */
        atomic {
          if
          :: act_r == seen_r && act_w == seen_w -> act_r--; break
          :: else -> seen_r = act_r; seen_w = act_w
          fi
        }
     od;
#ifndef MUT_LATE_COUNT
     /* writers(load(waiting_threads)), read after the step. */
     seen_waitw = wait_w;
#endif
     if
#ifndef MUT_NO_WAKE
     :: seen_r == 1 && seen_waitw != 0 ->
        /* zz_rwlock_wake_writer: z_mutex_lock, z_cond_variable_signal
         * (write_cv), z_mutex_unlock. */
        MUTEX_LOCK;
        CV_SIGNAL(wq);
        MUTEX_UNLOCK
#endif
     :: else -> skip
     fi;
     d_step { seen_r = 0; seen_w = 0; seen_waitw = 0; round = round + !forever }
  :: else -> break
  od
}

/* z_rwlock_writer_lock and z_rwlock_writer_unlock; forever or ROUNDS
 * times. Writer 0 marks its stay inside in w0_in. */
proctype writer(bit forever; bit first) {
  byte round;
  do
  :: forever || round < ROUNDS ->
     /* z_rwlock_writer_lock: z_mutex_lock. */
     MUTEX_LOCK;
     /* cas(active_threads, 0, one writer). */
     if
#ifdef MUT_WRITER_BARGES
     :: atomic { !act_w -> act_w = 1 } /* (mutant) readers ignored */
#else
     :: atomic { act_r == 0 && !act_w -> act_w = 1 }
#endif
     :: else ->
        /* waiting_threads += one writer, counted before the next try. */
        wait_w++;
        do
        :: skip ->
#ifdef MUT_NO_RETRY
           /* (mutant) asleep at once, tried only after a wake-up. */
           CV_WAIT(wq);
           if
           :: atomic { act_r == 0 && !act_w -> act_w = 1 }; break
           :: else -> skip
           fi
#else
           /* cas(active_threads, 0, one writer), else wait on write_cv. */
           if
           :: atomic { act_r == 0 && !act_w -> act_w = 1 }; break
           :: else -> CV_WAIT(wq)
           fi
#endif
        od;
        /* waiting_threads -= one writer. */
        wait_w--
     fi;
     /* zz_rwlock_release: z_mutex_unlock. */
     MUTEX_UNLOCK;
     /* Inside: nobody else. */
     d_step { assert(in_r == 0 && !in_w); in_w = 1; w0_in = first };
     d_step { in_w = 0; w0_in = 0 };
     /* z_rwlock_writer_unlock: z_mutex_lock; and(active_threads, ~writer
      * field). */
     MUTEX_LOCK;
     act_w = 0;
     /* waiting = load(waiting_threads): a waiting writer is signalled,
      * else waiting readers are all woken. */
     if
     :: wait_w != 0 -> CV_SIGNAL(wq)
#ifdef MUT_SIGNAL_READERS
     :: wait_w == 0 && wait_r != 0 -> CV_SIGNAL(rq) /* (mutant) one reader */
#else
     :: wait_w == 0 && wait_r != 0 -> CV_BROADCAST(rq)
#endif
     :: else -> skip
     fi;
     /* z_mutex_unlock. */
     MUTEX_UNLOCK;
     round = round + !forever
  :: else -> break
  od
}

/* The threads: readers 1 and 2, writers 3 and 4. LIVE: writer 0 loops
 * for ever, the others stop; STREAM: the readers loop for ever too. */
init {
  atomic {
#if defined(STREAM)
    run reader(1);
    run reader(1);
    run writer(1, 1);
    run writer(0, 0)
#elif defined(LIVE)
    run reader(0);
    run reader(0);
    run writer(1, 1);
    run writer(0, 0)
#else
    run reader(0);
    run reader(0);
    run writer(0, 1);
    run writer(0, 0)
#endif
  }
}
