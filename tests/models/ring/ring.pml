/* SPDX-License-Identifier: MIT */
/*
 * tests/models/ring/ring.pml: the shared-memory ring buffer of
 * src/zshmbuffer.cpp under the segment lock of src/posix/zshm.cpp, with
 * processes that die at any step of an operation.
 *
 * Two writer processes and two reader processes share one ring of N = 5
 * data bytes (it holds 4). Writer 0 writes two 2-byte blocks, writer 1 two
 * 1-byte blocks, so the ring holds 3 bytes at times (where the spare byte
 * decides whether a 2-byte write fits) and blocks wrap around the end of
 * the data area. Readers ask for up to 2 bytes at a time; one of them may
 * also clear the ring. Up to MAXCRASH processes end at any step, holding
 * the lock or not.
 *
 * The lock is a robust pthread mutex (src/posix/zshm-unix.cpp; the OS/2
 * back end's named mutex of src/os2/os2-sem.cpp is the same). When its
 * owner ends while holding it, the next request
 * (z_shm_lock_take_internal, or os2_sem_named_take) gets EOWNERDEAD, owns
 * the mutex, makes it consistent and reports it, which z_shm_lock takes as
 * success. The model's lock is FREE, DIED (free, its holder ended) or the
 * holder's _pid + 1.
 *
 * Every byte a writer writes is unique: byte i of block k of writer w holds
 * (2 * w + k) * 2 + i + 1 (1 to 8; 0 is a byte never written). The model
 * keeps, beside the ring, the stream of bytes of every committed write in
 * commit order (stream, committed) and how many of them readers consumed
 * (consumed). Properties:
 *  - every byte a read returns was written once, in order and as part of a
 *    whole write: the bytes equal the stream's next ones;
 *  - whoever takes the lock finds the ring as the committed operations left
 *    it (ring_ok): an operation's effect is one store of a position, made
 *    after the bytes it covers are in place, so a process that ends before
 *    that store leaves the ring as before the operation, and one that ends
 *    after it leaves the operation done whole;
 *  - no process waits for ever for the lock (no invalid end state), also
 *    after a holder ended inside it.
 *
 * Mutants (each undoes one guarding step; tests/models/ring/*.check):
 *  MUT_STORE_FIRST    the write position is stored before the copy;
 *  MUT_CLEAR_MEMSET   the clear is one memset of the whole segment, which
 *                     may zero the read position before the write position
 *                     (the clear's former order);
 *  MUT_NO_SPARE_BYTE  the free space is counted without the spare byte;
 *  MUT_POS_UNLOCKED   the positions are read before the lock is taken;
 *  MUT_DIED_FAILS     z_shm_lock fails on a holder's death, leaving the
 *                     caller owning the mutex.
 * The first two show only when a process ends at the wrong step, the last
 * only after one ended inside the lock. -DNO_RING_CHECK leaves ring_ok
 * out, so that the mutants of the reads' property are caught where a read
 * returns (read_ok).
 */

#ifndef MAXCRASH
#define MAXCRASH 1
#endif

#define N 5
#define FREE 0
#define DIED 255
#define NBYTES 6 /* 2 * 2 + 2 * 1: every byte the writers may commit */

byte lock = FREE;
byte rp, wp;  /* ZShmBufferHeader: read_pos, write_pos */
byte data[N]; /* the data area */

/* Ghost state, for the checks only. */
byte stream[NBYTES]; /* the committed writes' bytes, in commit order */
byte committed;      /* bytes committed by writes */
byte consumed;       /* bytes consumed by reads (or dropped by a clear) */
byte crashes;        /* processes ended so far */
byte clears;         /* clears made so far */
byte writers_left = 2;
byte walk;        /* the ring check's index, 0 between checks */
bool ring_ok = true;  /* the ring check's result, true between checks */
bool read_ok = true;  /* a read's check, true between checks */

/* Byte i of block k of writer w. */
#define BYTE(w, k, i) ((2 * (w) + (k)) * 2 + (i) + 1)

/* zz_shm_buffer_get_used_space and _get_free_space. */
#define USED(r, w) ((w) >= (r) -> (w) - (r) : N - ((r) - (w)))
#ifdef MUT_NO_SPARE_BYTE
#define FREE_SPACE(r, w) (N - USED(r, w))
#else
#define FREE_SPACE(r, w) (N - 1 - USED(r, w))
#endif

/* The process ends before its next step: it is gone, and if it held the
 * lock the system marks the robust mutex (see dead: below). The model puts
 * this point before every step that changes the segment or the lock; a
 * process that ends between two steps that change only its own variables
 * or its own storage leaves the same segment as one that ends before the
 * first of them. */
#define CRASH \
  if \
  :: crashes < MAXCRASH -> crashes++; goto dead \
  :: true \
  fi

/* z_shm_lock -> DosRequestMutexSem -> os2_sem_named_take: trylock, a few
 * spins, then pthread_mutex_lock, which hands a mutex whose owner ended
 * over with EOWNERDEAD (ERROR_SEM_OWNER_DIED). With it, every holder checks
 * that it finds the ring as the committed operations left it: the bytes
 * between the positions are the committed, unconsumed ones, in order. */
inline take_lock() {
  (lock == FREE || lock == DIED) -> died = (lock == DIED); lock = _pid + 1;
#ifndef NO_RING_CHECK
  ring_ok = rp < N && wp < N && USED(rp, wp) == committed - consumed;
  do
  :: ring_ok && walk < committed - consumed ->
     ring_ok = data[(rp + walk) % N] == stream[consumed + walk]; walk++
  :: else -> break
  od;
  assert(ring_ok);
  walk = 0
#endif
}

/* z_shm_lock's result. ERROR_SEM_OWNER_DIED is success: the caller holds
 * the lock. (MUT_DIED_FAILS: it fails, and the caller, told "failed", does
 * not unlock.) */
#ifdef MUT_DIED_FAILS
#define LOCK_RESULT(fail) if :: died -> goto fail :: else -> skip fi
#else
#define LOCK_RESULT(fail) skip
#endif

proctype writer(byte w) {
  byte k, size, i, first, lrp, lwp;
  bool died, nospace;
  size = 2 - w;
  do
  :: k < 2 ->
     CRASH;
#ifdef MUT_POS_UNLOCKED
     /* zz_shm_buffer_enter (mutant): the positions read before the lock. */
     lrp = rp; lwp = wp;
     atomic {
       take_lock();
       LOCK_RESULT(wfail);
       nospace = FREE_SPACE(lrp, lwp) < size
     };
#else
     /* zz_shm_buffer_enter: z_shm_lock(), then the positions, read under
      * the lock and checked against N; z_shm_buffer_write: the free-space
      * check. */
     atomic {
       take_lock();
       LOCK_RESULT(wfail);
       lrp = rp; lwp = wp;
       assert(lrp < N && lwp < N);
       nospace = FREE_SPACE(lrp, lwp) < size
     };
#endif
     if
     :: nospace -> skip /* z_shm_buffer_write: too little space, leave with 0 */
     :: else ->
#ifdef MUT_STORE_FIRST
        /* z_shm_buffer_write (mutant): write_pos stored before the copy. */
        d_step {
          wp = (lwp + size) % N;
          stream[committed] = BYTE(w, k, 0);
          if :: size == 2 -> stream[committed + 1] = BYTE(w, k, 1) :: else -> skip fi;
          committed = committed + size
        };
        CRASH;
#endif
        /* z_shm_buffer_write: the two memcpy calls, to the end of the data
         * area (first bytes), then from its start; a byte a step, so that
         * the process can end inside either. */
        first = (N - lwp < size -> N - lwp : size);
        do
        :: i < size ->
           d_step { data[(i < first -> lwp + i : i - first)] = BYTE(w, k, i); i++ };
           CRASH
        :: else -> break
        od;
        i = 0; first = 0;
#ifndef MUT_STORE_FIRST
        /* z_shm_buffer_write: v.header->write_pos = next, after the copy:
         * the one store that commits the write. */
        d_step {
          wp = (lwp + size) % N;
          stream[committed] = BYTE(w, k, 0);
          if :: size == 2 -> stream[committed + 1] = BYTE(w, k, 1) :: else -> skip fi;
          committed = committed + size
        };
        CRASH;
#endif
        /* zz_shm_buffer_prefetch_next only hints the processor: no step. */
        k++
     fi;
     /* zz_shm_buffer_leave: z_shm_unlock(); after a full ring the caller
      * tries again. */
     atomic { lock = FREE; lrp = 0; lwp = 0; nospace = 0; died = 0 }
  :: else -> break
  od;
  writers_left--;
  goto stop;
wfail:
  /* z_shm_buffer_write returned -1 holding the mutex; the caller gives
   * the ring up. */
  atomic { lrp = 0; lwp = 0; died = 0; writers_left-- };
  goto stop;
dead:
  /* The system's robust-list walk at the process's end. */
  atomic {
    if :: lock == _pid + 1 -> lock = DIED :: else -> skip fi;
    writers_left--
  };
stop:
  skip
}

proctype reader() {
  byte want, amount, lrp, lwp, got0, got1, expect;
  bool died;
  do
  :: CRASH;
     /* The next call, a read of 1 or 2 bytes or (once in all) a clear,
      * chosen as the lock is taken (nobody sees the choice before).
      * zz_shm_buffer_enter or z_shm_buffer_clear: z_shm_lock(); for a read
      * then the positions, read under the lock and checked, amount =
      * min(used, len) and the two memcpy calls into the caller's storage,
      * which change nothing in the segment. */
     atomic {
       take_lock();
       LOCK_RESULT(rfail);
       if
       :: want = 1
       :: want = 2
       :: clears < 1 -> clears++; want = 3
       fi;
       if
       :: want != 3 ->
          lrp = rp; lwp = wp;
          assert(lrp < N && lwp < N);
          amount = (USED(lrp, lwp) < want -> USED(lrp, lwp) : want);
          got0 = (amount > 0 -> data[lrp] : 0);
          got1 = (amount > 1 -> data[(lrp + 1) % N] : 0)
       :: else -> skip
       fi
     };
     if
     :: want == 3 ->
        CRASH;
#ifdef MUT_CLEAR_MEMSET
        /* z_shm_buffer_clear (mutant): one memset of the whole segment,
         * which may fill the read position before the write position. */
        rp = 0;
        CRASH;
        d_step { wp = 0; consumed = committed };
        CRASH;
        d_step { data[0] = 0; data[1] = 0; data[2] = 0; data[3] = 0; data[4] = 0 };
        CRASH;
#else
        /* z_shm_buffer_clear: write_pos = read_pos, one store that
         * empties the ring; */
        d_step { wp = rp; consumed = committed };
        CRASH;
        /* then the memset of the data area (the ring is empty: where it
         * stops does not matter); */
        d_step { data[0] = 0; data[1] = 0; data[2] = 0; data[3] = 0; data[4] = 0 };
        CRASH;
        /* then both positions zeroed in one 8-byte store. */
        d_step { rp = 0; wp = 0 };
        CRASH;
#endif
        /* z_shm_buffer_clear: z_shm_unlock(). */
        d_step { lock = FREE; died = 0; want = 0 }
     :: else ->
        if
        :: amount == 0 -> skip /* z_shm_buffer_read: empty, leave with 0 */
        :: else ->
           CRASH;
           /* z_shm_buffer_read: v.header->read_pos = advance(...), the
            * one store that commits the read. */
           d_step { rp = (lrp + amount) % N; expect = consumed; consumed = consumed + amount };
           CRASH
        fi;
        /* zz_shm_buffer_leave: z_shm_unlock(); the read returns amount
         * bytes, which must be the committed stream's next ones. */
        atomic {
          lock = FREE;
          read_ok = (amount < 1 || got0 == stream[expect]) && (amount < 2 || got1 == stream[expect + 1]);
          assert(read_ok);
          lrp = 0; lwp = 0; amount = 0; got0 = 0; got1 = 0; expect = 0; died = 0; want = 0
        }
     fi
  :: writers_left == 0 && committed == consumed -> break
  od;
  goto stop;
rfail:
  goto stop;
dead:
  atomic { if :: lock == _pid + 1 -> lock = DIED :: else -> skip fi };
stop:
  skip
}

init {
  atomic {
    run writer(0);
    run writer(1);
    run reader();
    run reader()
  }
}
