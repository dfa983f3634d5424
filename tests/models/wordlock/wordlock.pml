/*
 * tests/models/wordlock/wordlock.pml: the segment lock of
 * src/posix/zshm-linux.cpp (z_shm_lock on Linux), a lock word of its own
 * with the holder's thread identifier and FUTEX_WAITERS, a holder field
 * beside it, sleeps with a time limit, and holders that die at any step.
 *
 * The record: the word (wtid, the holder's _pid or 0, and ww, the waiters
 * bit) and the holder field (holder). Nothing else keeps state: no robust
 * list, so a holder's end changes nothing in the record (its identifier
 * stays in the word); ended[p] is what tkill and /proc/<tid>/stat tell
 * (zz_shm_thread_ended), true from the step at which p ended. futex_wait
 * sleeps only while the word equals the value given (one atomic step) and
 * returns on a wake, or, with TIMEOUTS, at any time (its time limit, the
 * probe period); futex_wake(1) wakes one sleeper, any. A sleeper may be
 * killed in its sleep. Every load, store and compare-and-exchange of the
 * record is one step.
 *
 * Three processes take the lock, stay inside, and give it back, ROUNDS
 * times or, with LIVE, process 1 for ever; up to MAXDEATH of them end at
 * any step (with LIVE, not process 1).
 * Properties:
 *  - mutual exclusion (an assertion inside);
 *  - a take returns EOWNERDEAD exactly when the previous holder ended
 *    between its holder-field store and its clear (dirty), that is, while
 *    it may have left the protected memory half changed;
 *  - the recovered holder's give back succeeds (its identifier is in the
 *    word);
 *  - nobody waits for ever once the holder is gone: with LIVE, TIMEOUTS
 *    and weak fairness process 1 enters again and again (ltl enters1, -a);
 *  - without deaths, the wake-ups alone keep every sleeper going: with
 *    bounded rounds and no time limits every process ends (no invalid end
 *    state), so no sleeper depends on the probe period for its turn.
 * Mutants (each removes one guarding step):
 *  MUT_SLEPT_DROPS    a taker that may have slept takes the word without
 *                     FUTEX_WAITERS (0 -> self), losing other sleepers;
 *  MUT_NO_PROBE       a sleeper never asks whether the holder ended;
 *  MUT_PROBE_STORE    the ended holder's word replaced by a plain store
 *                     instead of a compare-and-exchange from the value read;
 *  MUT_HOLDER_LATE    the give back clears the holder field after it lets
 *                     go of the word;
 *  MUT_NO_WAKE        the give back that finds FUTEX_WAITERS stores 0
 *                     without waking a sleeper.
 */

#ifndef ROUNDS
#define ROUNDS 2
#endif
#ifndef MAXDEATH
#define MAXDEATH 1
#endif
#ifndef SPINS
#define SPINS 2 /* kSpins, as far as the model follows it */
#endif

/* The record. */
byte wtid;       /* word & FUTEX_TID_MASK */
bit ww;          /* word & FUTEX_WAITERS */
byte holder;     /* the holder field */

/* The system. */
bool ended[4];   /* zz_shm_thread_ended(p) */
byte sleepers;   /* futex waiters on the word, a bit each */
byte deaths;

/* Ghost state. */
byte inside;
bit in1;         /* process 1 inside */
bit dirty;       /* a holder ended with the holder field set */

#ifdef LIVE
ltl enters1 { []<> in1 }
#endif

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

/* futex_wake(word, 1). */
#define WAKE_ONE \
  if \
  :: sleepers == 0 -> skip \
  :: sleepers & 2 -> sleepers = sleepers & ~2 \
  :: sleepers & 4 -> sleepers = sleepers & ~4 \
  :: sleepers & 8 -> sleepers = sleepers & ~8 \
  fi

proctype proc(bit forever) {
  byte round;
  byte vt;       /* v, the word read: its fields */
  bit vw;
  bit owner_died; /* the take's result was EOWNERDEAD */
  bit incs;      /* inside (ghost) */
  bit sethold;   /* the holder field holds this process's identifier */
  byte spins;    /* rounds of the watch */
  byte me = 1 << _pid;

  do
  :: forever || round < ROUNDS ->
     CRASH;
     /* z_shm_lock_take_internal: compare-and-exchange 0 -> self. */
     if
     :: atomic { wtid == 0 && !ww -> wtid = _pid }; goto entered
     :: else -> skip
     fi;
     /* zz_shm_lock_take_slow, the watch: kSpins rounds (SPINS here) of a
      * load and, when the word reads 0, a compare-and-exchange 0 -> self. */
     do
     :: CRASH;
        atomic { vt = wtid; vw = ww };
        if
        :: vt == 0 && !vw ->
           CRASH;
           if
           :: atomic { wtid == 0 && !ww -> wtid = _pid }; goto entered
           :: else -> skip
           fi
        :: else -> skip
        fi;
        if
        :: spins + 1 < SPINS -> spins++ /* the next round */
        :: else -> break /* the rounds are over */
        fi
     od;
     /* The loop after the watch. */
     do
     :: CRASH;
        /* v = load(word). */
        atomic { vt = wtid; vw = ww };
        if
        :: vt == 0 ->
           CRASH;
           /* compare-and-exchange v -> self | FUTEX_WAITERS. */
#ifdef MUT_SLEPT_DROPS
           if :: atomic { wtid == 0 && ww == vw -> wtid = _pid; ww = 0 }; goto entered
#else
           if :: atomic { wtid == 0 && ww == vw -> wtid = _pid; ww = 1 }; goto entered
#endif
              :: else -> skip
           fi
        :: vt != 0 ->
           if
           :: !vw ->
              CRASH;
              /* compare-and-exchange v -> v | FUTEX_WAITERS, else again. */
              atomic {
                if
                :: wtid == vt && !ww -> ww = 1; vw = 1
                :: else -> vt = 0
                fi
              }
           :: else -> skip
           fi;
           if
           :: vt != 0 ->
              CRASH;
              /* zz_shm_sleep(word, v | FUTEX_WAITERS): asleep while the
               * word is v. */
              atomic {
                if
                :: wtid == vt && ww -> sleepers = sleepers | me
                :: else -> skip
                fi
              };
              if
              :: (sleepers & me) == 0 -> skip /* woken, or the word had changed */
#ifdef TIMEOUTS
              :: atomic { (sleepers & me) != 0 -> sleepers = sleepers & ~me } /* the time limit */
#endif
              :: atomic { (sleepers & me) != 0 && MAY_DIE -> deaths++; sleepers = sleepers & ~me }; goto dead
              fi;
#ifndef MUT_NO_PROBE
              CRASH;
              /* load(word) == v and zz_shm_thread_ended(holder of v): then
               * compare-and-exchange v -> self | FUTEX_WAITERS. */
              if
              :: atomic { wtid == vt && ww && ended[vt] };
#ifdef MUT_PROBE_STORE
                 CRASH;
                 atomic { wtid = _pid; ww = 1 }; goto entered
#else
                 CRASH;
                 if :: atomic { wtid == vt && ww -> wtid = _pid; ww = 1 }; goto entered
                    :: else -> skip
                 fi
#endif
              :: else -> skip
              fi
#endif
           :: else -> skip
           fi
        fi
     od;
entered:
     spins = 0;
     /* zz_shm_lock_entered: before = load(holder); then holder = self;
      * EOWNERDEAD when before was not 0. */
     CRASH;
     atomic { owner_died = (holder != 0); holder = _pid; sethold = 1 };
     /* z_shm_lock: EOWNERDEAD is a warning and success. It is given
      * exactly when the predecessor ended while it might be changing the
      * protected memory. */
     d_step { assert(owner_died == dirty); dirty = 0 };
     /* Inside. */
     d_step { inside++; assert(inside == 1); in1 = (_pid == 1); incs = 1 };
     CRASH;
     d_step { inside--; in1 = 0; incs = 0 };
     /* z_shm_lock_give_internal: the word's holder is the caller. */
     assert(wtid == _pid);
#ifndef MUT_HOLDER_LATE
     CRASH;
     /* holder = 0, before the word is let go. */
     d_step { holder = 0; sethold = 0 };
#endif
     CRASH;
     /* compare-and-exchange self -> 0; when FUTEX_WAITERS is set, store 0
      * and wake one sleeper. */
     if
     :: atomic { wtid == _pid && !ww -> wtid = 0 }
     :: atomic { wtid == _pid && ww -> wtid = 0; ww = 0 };
#ifndef MUT_NO_WAKE
        CRASH;
        atomic { WAKE_ONE }
#else
        skip
#endif
     fi;
#ifdef MUT_HOLDER_LATE
     CRASH;
     /* (mutant) the holder field cleared after the word is let go. */
     d_step { holder = 0; sethold = 0 };
#endif
     d_step { vt = 0; vw = 0; owner_died = 0; spins = 0; round = round + !forever }
  :: else -> break
  od;
  goto stop;
dead:
  skip;
  /* The thread ends: nothing in the record changes; it is ended for
   * whoever asks, and one that ends with the holder field set leaves the
   * memory possibly half changed. */
  d_step {
    if :: incs -> inside--; in1 = 0; incs = 0 :: else -> skip fi;
    if :: sethold && holder == _pid -> dirty = 1 :: else -> skip fi;
    ended[_pid] = 1; sethold = 0;
    vt = 0; vw = 0; owner_died = 0; round = 0
  };
stop:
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
