/* SPDX-License-Identifier: MIT */
/*
 * tests/models/named/named.pml: the lifetime of a named object, as
 * src/znamedfile-unix.cpp keeps it (the protocol is described at the top
 * of src/znamedfile-private.h): processes that create, open, close and fork
 * on one name and die at any step, with the user lock (byte 0), the gate
 * (byte 1), the link checks, the second description a fork handler opens
 * for the child, the create's retry and the sweep of stale files.
 *
 * What the system does is modelled as Linux does it:
 *  - a name leads to an inode (name, or NONE); an inode lives while it is
 *    linked or an open file description refers to it;
 *  - an open file description (desc) has its inode and a count of the
 *    references to it: descriptors in any process's table and mappings
 *    made through it (a mapping holds its file, and a fork copies both);
 *    its open-file-description locks go when the last reference goes;
 *  - the locks of one description never conflict with each other; on one
 *    inode a shared lock of byte 0 conflicts with another description's
 *    exclusive one, an exclusive one with any other, and the gate (always
 *    exclusive) with another description's gate;
 *  - a process's end, SIGKILL included, drops every reference it holds.
 * Every system call is one step. Within a process the list's mutex orders
 * everything, so each process runs one call of the module at a time, and
 * one entry per process stands for its list (later opens in a process
 * only count references). Permissions, sizes and the errors of the system
 * calls are left out: they decide whether a call fails, not who removes.
 *
 * A fork handler's second description may be refused (the system is out
 * of descriptors): the child then shares its parent's description, and
 * neither of them decides on removal any more (the file is left to the
 * next opener or sweep). A child maps the object again through its own
 * description in its fork handler.
 *
 * Process slots 0 and 1 start alive; slot 2 (and any slot whose process
 * died) is born by fork. Each process makes up to ROUNDS calls; up to
 * MAXDEATH processes end at any step; up to MAXFORK forks happen.
 *
 * Ghost state for the properties: users[i] counts the processes that hold
 * the user lock of inode i as registered users (from the step that takes
 * it under the gate, or from the fork, to the step that lets it go or the
 * end); live[i] says that the object's content is the one its creator
 * made for users still present (it goes when users[i] drops to 0).
 * Properties (assertions):
 *  - nobody removes (unlinks) a file another process uses, and nobody
 *    (re)initialises one that any process uses;
 *  - whoever gets an object gets the one the name leads to, and an opener
 *    gets an object some user still holds (after every user is gone the
 *    next opener finds nothing, the next creator makes it afresh);
 *  - no two processes believe they created it: a creator initialises only
 *    when no process uses the file or any other file linked at the name;
 *  - a create ends in success or EEXIST;
 *  - a sweep that starts while the file is stale (linked, no description
 *    refers to it) and that nobody else touches meanwhile removes it;
 *  - a gate is never left held by a process that ended (every gate holder
 *    only makes system calls, so a gate wait always ends);
 *  - without deaths and without shared descriptions, the last user's close
 *    removes the file (checked when the last process ends).
 * Mutants (each removes one guarding step):
 *  MUT_NO_FORK_REG    no fork handlers: the child shares its parent's
 *                     description and the parent's close removes the file;
 *  MUT_NO_RETRY       the create gives up (ENOENT) when the file it found
 *                     went away instead of trying again;
 *  MUT_NO_GATE        create, open and close without the gate;
 *  MUT_NO_LINK_CHECK  the attach does not look whether the file it locked
 *                     is still linked;
 *  MUT_GATE_FIRST     the closer lets go of the gate before its user lock;
 *  MUT_CHILD_MAPS_PARENT  the child keeps the mapping inherited from its
 *                     parent, made through the parent's description (a
 *                     parent that dies holding the gate leaves it held for
 *                     as long as the child maps the object);
 *  MUT_SHARED_DECIDES a parent whose child could not get a description of
 *                     its own (and shares the parent's) still decides on
 *                     removal, through the description the child uses;
 *  MUT_SWEEP_NO_USER  the sweep removes without trying the user lock;
 *  MUT_SWEEP_KEEPS    the sweep never removes (shows that the sweep's
 *                     property is checked).
 */

#ifndef ROUNDS
#define ROUNDS 2
#endif
#ifndef MAXDEATH
#define MAXDEATH 1
#endif
#ifndef MAXFORK
#define MAXFORK 1
#endif

#define NP 3   /* process slots */
#define ND 7   /* open file descriptions */
#define NI 3   /* inodes */
#define NONE 255

/* Process states. */
#define DEAD 0
#define IDLE 1   /* no open of the object */
#define USING 2  /* an entry in its list */
#define BORN 3   /* a child inside fork, before its fork handler */
#define RESERVED 4 /* a free slot a fork will fill */

/* The system. */
byte name = NONE;    /* the inode the path leads to */
bool linked[NI];
byte dino[ND];       /* a description's inode, NONE when it is free */
byte drefs[ND];      /* descriptors and mappings that refer to it */
byte dulk[ND];       /* its lock of byte 0: 0, SH or EX */
bit dgate[ND];       /* its lock of byte 1 */
#define SH 1
#define EX 2

/* The processes, as the system and fork see them. */
byte st[NP];
byte fd[NP];         /* NamedFile::fd */
byte mp[NP];         /* the description the mapping refers to */
byte spare[NP];      /* NamedFile::spare */
byte tmp[NP];        /* the description of an attach or sweep under way */
bit own[NP];         /* NamedFile::opener == getpid() */
bit swept[NP];       /* zz_named_file_swept */
byte rounds[NP];

byte deaths, forks;
bit shared;          /* a fork handler could not open a description */
byte resv[NP];       /* the slot a fork of the process will fill */
byte running = 2;    /* processes alive */
byte uino[NP];       /* ghost: the inode the process is counted a user of */

/* Ghost state. */
byte users[NI];
bool live[NI];
byte sw_ino[NP];     /* the stale inode a sweep started with, or NONE */
bit touched[NP];     /* another process opened it since */

byte k;              /* scratch index, 0 between steps */

init {
  d_step {
    k = 0;
    do :: k < ND -> dino[k] = NONE; k++ :: else -> break od;
    k = 0;
    do
    :: k < NP ->
       fd[k] = NONE; mp[k] = NONE; resv[k] = NONE; uino[k] = NONE; spare[k] = NONE; tmp[k] = NONE; sw_ino[k] = NONE;
       st[k] = (k < 2 -> IDLE : DEAD); k++
    :: else -> break
    od;
    k = 0
  };
  atomic { run proc(); run proc(); run proc() }
}

/* A new description of inode i (open, openat): the first free one. Every
 * sweep that looks at i learns that someone else touched it. */
inline new_desc(d, i) {
  k = 0;
  do
  :: k < ND && dino[k] != NONE -> k++
  :: else -> break
  od;
  assert(k < ND);
  d = k; dino[d] = i; drefs[d] = 1;
  k = 0;
  do
  :: k < NP -> if :: k != me && sw_ino[k] == i -> touched[k] = 1 :: else -> skip fi; k++
  :: else -> break
  od;
  k = 0
}

/* One reference less (close, munmap, the end of a process); the last one
 * frees the description and its locks. NONE is no reference. */
inline unref(d) {
  if
  :: d != NONE ->
     drefs[d]--;
     if
     :: drefs[d] == 0 -> dino[d] = NONE; dulk[d] = 0; dgate[d] = 0
     :: else -> skip
     fi
  :: else -> skip
  fi
}

inline ref(d) { if :: d != NONE -> drefs[d]++ :: else -> skip fi }

/* Whether a description refers to inode j. */
#define inode_used(j) (dino[0] == j || dino[1] == j || dino[2] == j || dino[3] == j || \
                       dino[4] == j || dino[5] == j || dino[6] == j)

/* A free inode, for a new file. */
inline new_inode(i) {
  k = 0;
  do
  :: k < NI && (linked[k] || inode_used(k)) -> k++
  :: else -> break
  od;
  assert(k < NI);
  i = k;
  k = 0
}

/* Whether another description of d's inode holds a lock that the wanted
 * one conflicts with: the gate (GATE_FREE), any user lock (USER_FREE, for
 * EX), an exclusive user lock (NO_EX, for SH). */
#define GC(d, e) ((e) != (d) && dino[e] == dino[d] && dgate[e])
#define UC(d, e) ((e) != (d) && dino[e] == dino[d] && dulk[e] != 0)
#define XC(d, e) ((e) != (d) && dino[e] == dino[d] && dulk[e] == EX)
#define GATE_FREE(d) (!(GC(d, 0) || GC(d, 1) || GC(d, 2) || GC(d, 3) || GC(d, 4) || GC(d, 5) || GC(d, 6)))
#define USER_FREE(d) (!(UC(d, 0) || UC(d, 1) || UC(d, 2) || UC(d, 3) || UC(d, 4) || UC(d, 5) || UC(d, 6)))
#define NO_EX(d) (!(XC(d, 0) || XC(d, 1) || XC(d, 2) || XC(d, 3) || XC(d, 4) || XC(d, 5) || XC(d, 6)))

/* A registered user of inode i fewer. */
inline leave(p) {
  users[uino[p]]--;
  if :: users[uino[p]] == 0 -> live[uino[p]] = 0 :: else -> skip fi;
  uino[p] = NONE
}

/* The process ends before its next step: the system closes its
 * descriptors and its mappings. A gate that one of its descriptions held
 * must go with it. */
#define CRASH \
  if \
  :: atomic { deaths < MAXDEATH -> deaths++ }; goto dead \
  :: true \
  fi

proctype proc() {
  byte me = _pid - 1;
  byte d, i, j;
  bit create, made, alone, same;
  bool failed;

endborn:
  (st[me] == IDLE || st[me] == BORN);
  if
  :: st[me] == BORN ->
#ifndef MUT_NO_FORK_REG
     if
     :: spare[me] != NONE ->
        CRASH;
        /* zz_named_file_fork_child, with a description of its own:
         * close(e->fd), the parent's; e->fd = e->spare, e->opener = self. */
        d_step { unref(fd[me]); fd[me] = spare[me]; spare[me] = NONE; own[me] = 1 };
#ifndef MUT_CHILD_MAPS_PARENT
        CRASH;
        /* zz_named_file_fork_child: mmap(e->addr, MAP_FIXED) through e->fd,
         * so that the mapping refers to the child's own description. */
        d_step { unref(mp[me]); mp[me] = fd[me]; ref(mp[me]) }
#endif
     :: else -> skip /* the parent's description, shared: no decision */
     fi;
#endif
     st[me] = USING
  :: else -> skip
  fi;
  goto next;

/* ---- z_named_file_sweep, zz_named_file_sweep_one ---- */
sweep:
  skip;
  CRASH;
  /* z_named_file_sweep: readdir finds the name (ghost: stale now?). */
  d_step {
    if :: name != NONE && !inode_used(name) -> sw_ino[me] = name; touched[me] = 0
       :: else -> sw_ino[me] = NONE
    fi
  };
  if
  :: name != NONE ->
     CRASH;
     /* zz_named_file_sweep_one: openat(dir_fd, name, O_NOFOLLOW). */
     d_step {
       if :: name != NONE -> new_desc(d, name); tmp[me] = d :: else -> tmp[me] = NONE fi
     };
     if
     :: tmp[me] != NONE ->
        CRASH;
        /* zz_named_file_lock_byte(gate, F_WRLCK, no wait). */
        d_step { failed = !GATE_FREE(d); if :: !failed -> dgate[d] = 1 :: else -> skip fi };
        if
        :: !failed ->
           CRASH;
           /* fstat: st_nlink > 0. */
           if
           :: linked[dino[d]] ->
              CRASH;
              /* zz_named_file_lock_byte(user, F_WRLCK, no wait). */
#ifdef MUT_SWEEP_NO_USER
              failed = 0; /* (mutant) the user lock not looked at */
#else
              d_step { failed = !USER_FREE(d); if :: !failed -> dulk[d] = EX :: else -> skip fi };
#endif
              if
              :: !failed ->
                 CRASH;
                 /* fstatat(name): still the file open as fd? */
                 same = (name == dino[d]);
                 if
#ifndef MUT_SWEEP_KEEPS
                 :: same ->
                    CRASH;
                    /* unlinkat. */
                    d_step { assert(users[dino[d]] == 0); linked[dino[d]] = 0; name = NONE; same = 0 }
#endif
                 :: else -> same = 0
                 fi
              :: else -> skip
              fi
           :: else -> skip
           fi
        :: else -> skip
        fi;
        CRASH;
        /* close(fd). The stale file it started with is gone, unless
         * another process took it over meanwhile. */
        d_step {
          assert(sw_ino[me] == NONE || touched[me] || !linked[sw_ino[me]]);
          unref(tmp[me]); tmp[me] = NONE; d = 0; failed = 0
        }
     :: else -> d_step { assert(sw_ino[me] == NONE || touched[me] || !linked[sw_ino[me]]) }
     fi
  :: else -> skip
  fi;
  d_step { sw_ino[me] = NONE; touched[me] = 0 };
  goto attach;

/* ---- zz_named_file_attach (create or open) ---- */
attach:
  made = 0;
  if
  :: create ->
     CRASH;
     /* zz_named_file_open_checked: open(O_CREAT | O_EXCL | O_NOFOLLOW). */
     d_step {
       if
       :: name == NONE -> new_inode(i); linked[i] = 1; name = i; new_desc(d, i); tmp[me] = d; made = 1
       :: else -> skip /* EEXIST: open it */
       fi;
       i = 0
     }
  :: else -> skip
  fi;
  if
  :: !made ->
     CRASH;
     /* zz_named_file_open_checked: open(O_NOFOLLOW), fstat checks. */
     d_step {
       if :: name != NONE -> new_desc(d, name); tmp[me] = d; failed = 0
          :: else -> failed = 1
       fi
     };
     if
     :: failed && create ->
        failed = 0;
#ifdef MUT_NO_RETRY
        /* (mutant) the create reports what the open said. */
        assert(false) /* a create that fails with ENOENT */
#else
        /* zz_named_file_attach: ENOENT on a create: removed between the
         * create's EEXIST and the open; try again. */
        goto attach
#endif
     :: failed -> failed = 0; goto idle /* ENOENT */
     :: else -> skip
     fi
  :: else -> skip
  fi;
#ifndef MUT_NO_GATE
  CRASH;
  /* zz_named_file_lock_byte(gate, F_WRLCK, wait). */
  atomic { GATE_FREE(d) -> dgate[d] = 1 };
#endif
#ifndef MUT_NO_LINK_CHECK
  CRASH;
  /* fstat: st_nlink == 0: removed by its last user after our open. */
  if
  :: !linked[dino[d]] ->
     CRASH;
     /* close(fd); look again. */
     d_step { unref(d); tmp[me] = NONE; d = 0 };
#ifdef MUT_NO_RETRY
     assert(!create); /* (mutant) the create gives up */
#endif
     goto attach
  :: else -> skip
  fi;
#endif
  CRASH;
  /* zz_named_file_lock_byte(user, F_WRLCK, no wait): alone? */
  /* The decision, taken under the gate: a creator alone makes it afresh,
   * an opener not alone joins the users present. From here the process is
   * a user (ghost). */
  d_step {
    alone = USER_FREE(d);
    if :: alone -> dulk[d] = EX :: else -> skip fi;
    i = dino[d];
    if
    :: create && alone ->
       /* a fresh object, for nobody uses it or any other file linked
        * under the name: the one creator. */
       assert(users[i] == 0 && (users[0] == 0 || !linked[0]) &&
              (users[1] == 0 || !linked[1]) && (users[2] == 0 || !linked[2]));
       live[i] = 1; users[i]++; uino[me] = i
    :: !create && !alone ->
       /* the object of users still present */
       assert(live[i]);
       users[i]++; uino[me] = i
    :: else -> skip
    fi;
    i = 0
  };
  if
  :: create && !alone ->
     CRASH;
     /* EEXIST: close(fd). */
     d_step { unref(d); tmp[me] = NONE; d = 0 };
     goto idle
  :: !create && alone ->
     CRASH;
     /* zz_named_file_unlink_if_ours: fstat and lstat, the same file? */
     same = (name == dino[d]);
     if
     :: same ->
        CRASH;
        /* unlink: a stale file nobody uses. */
        d_step { assert(users[dino[d]] == 0); linked[dino[d]] = 0; name = NONE; same = 0 }
     :: else -> skip
     fi;
     CRASH;
     /* ENOENT: close(fd). */
     d_step { unref(d); tmp[me] = NONE; d = 0; alone = 0 };
     goto idle
  :: else -> skip
  fi;
  CRASH;
  /* create: ftruncate, posix_fallocate, mmap, init; open: mmap. */
  d_step { mp[me] = d; ref(d) };
  CRASH;
  /* zz_named_file_lock_byte(user, F_RDLCK, no wait): granted, since the
   * exclusive locks are taken under the gate only. */
  d_step { assert(NO_EX(d)); dulk[d] = SH };
  CRASH;
  /* zz_named_file_lock_byte(gate, F_UNLCK); the entry is published. It is the
   * object the name leads to. */
  d_step {
    dgate[d] = 0;
    assert(name == dino[d]);
    fd[me] = d; tmp[me] = NONE; own[me] = 1; st[me] = USING;
    d = 0; alone = 0; made = 0; create = 0
  };
  goto next;

idle:
  skip;
  d_step { create = 0; made = 0; d = 0 };
  goto next;

/* ---- zz_named_file_close_locked, the last open of the process ---- */
close:
  CRASH;
  /* munmap. */
  d_step { unref(mp[me]); mp[me] = NONE };
  if
  :: own[me] ->
#ifndef MUT_NO_GATE
     CRASH;
     /* zz_named_file_lock_byte(gate, F_WRLCK, wait). */
     atomic { GATE_FREE(fd[me]) -> dgate[fd[me]] = 1 };
#endif
     CRASH;
     /* zz_named_file_lock_byte(user, F_WRLCK, no wait): the last user? */
     d_step { alone = USER_FREE(fd[me]); if :: alone -> dulk[fd[me]] = EX :: else -> skip fi };
     if
     :: alone ->
        CRASH;
        /* zz_named_file_unlink_if_ours: fstat and lstat, the same file? */
        same = (name == dino[fd[me]]);
        if
        :: same ->
           CRASH;
           /* unlink: nobody else uses it. */
           d_step { assert(users[dino[fd[me]]] == 1); linked[dino[fd[me]]] = 0; name = NONE; same = 0 }
        :: else -> skip
        fi
     :: else -> skip
     fi;
     alone = 0;
#ifdef MUT_GATE_FIRST
     CRASH;
     /* (mutant) the gate let go first, */
     dgate[fd[me]] = 0;
     CRASH;
     /* then the user lock. */
     d_step { dulk[fd[me]] = 0; leave(me) }
#else
     CRASH;
     /* fcntl(F_OFD_SETLK, F_UNLCK, the whole file): both locks at once. */
     d_step { dulk[fd[me]] = 0; dgate[fd[me]] = 0; leave(me) }
#endif
  :: else -> skip /* a description shared with another process: no decision */
  fi;
  CRASH;
  /* close(e->fd). */
  d_step {
    if :: uino[me] != NONE -> leave(me) :: else -> skip fi;
    unref(fd[me]); fd[me] = NONE; own[me] = 0; st[me] = IDLE
  };
  goto next;

/* ---- fork, with the fork handlers ---- */
fork:
#ifndef MUT_NO_FORK_REG
  CRASH;
  /* zz_named_file_fork_prepare, zz_named_file_second_description: open(path)
   * (or /proc/self/fd/N), the same file. */
  if
  :: d_step { new_desc(d, dino[fd[me]]); spare[me] = d; d = 0 };
     CRASH;
     /* zz_named_file_lock_byte(user, F_RDLCK, no wait) on it: granted. */
     d_step { assert(NO_EX(spare[me])); dulk[spare[me]] = SH }
  :: shared = 1 /* the system refused a descriptor: spare = -1 */
  fi;
#endif
  CRASH;
  /* fork: the child's copies of the descriptors and the mapping. */
  d_step {
    j = resv[me]; resv[me] = NONE; running++;
    fd[j] = fd[me]; ref(fd[j]);
    mp[j] = mp[me]; ref(mp[j]);
    spare[j] = spare[me]; ref(spare[j]);
    own[j] = 0; swept[j] = swept[me]; rounds[j] = 0;
    users[uino[me]]++; uino[j] = uino[me];
    st[j] = BORN;
    j = 0
  };
#ifndef MUT_NO_FORK_REG
  CRASH;
  /* zz_named_file_fork_parent: close(e->spare); without one, the child
   * shares this process's description, and neither decides any more. */
  d_step {
#ifndef MUT_SHARED_DECIDES
    if :: spare[me] == NONE -> own[me] = 0 :: else -> skip fi;
#endif
    unref(spare[me]); spare[me] = NONE
  };
#endif
  goto next;

next:
  if :: st[me] == DEAD -> goto endborn :: else -> skip fi;
  do
  :: rounds[me] < ROUNDS && st[me] == IDLE ->
     rounds[me]++;
     if :: create = 1 :: create = 0 fi;
     if
     :: create && !swept[me] ->
        /* zz_named_file_get: the first create of the process sweeps first. */
        swept[me] = 1;
        goto sweep
     :: else -> goto attach
     fi
  :: rounds[me] < ROUNDS && st[me] == USING ->
     rounds[me]++;
     goto close
  :: atomic {
       /* a fork, into a free slot, reserved now */
       rounds[me] < ROUNDS && st[me] == USING && own[me] &&
       forks < MAXFORK && (st[0] == DEAD || st[1] == DEAD || st[2] == DEAD) ->
       forks++; rounds[me]++;
       if :: st[0] == DEAD -> j = 0 :: st[1] == DEAD -> j = 1 :: else -> j = 2 fi;
       st[j] = RESERVED; resv[me] = j
     };
     goto fork
  :: rounds[me] >= ROUNDS && st[me] == USING ->
     /* every process closes what it opened before it ends */
     goto close
  :: else -> break
  od;
  goto stop;

dead:
  skip;
  /* The process ends: every descriptor and mapping it holds goes. No
   * gate it holds may stay behind, kept by the mapping of another process
   * that uses the object (a child still inside its fork handler is about
   * to let go of what it inherited). */
  d_step {
    running--;
    if :: uino[me] != NONE -> leave(me) :: else -> skip fi;
    if :: resv[me] != NONE -> st[resv[me]] = DEAD; resv[me] = NONE :: else -> skip fi;
    k = 0;
    do
    :: k < NP ->
       assert(k == me || st[k] != USING || mp[k] == NONE ||
              !(dgate[mp[k]] && (mp[k] == fd[me] || mp[k] == tmp[me])));
       k++
    :: else -> break
    od;
    k = 0;
    unref(fd[me]); unref(mp[me]); unref(spare[me]); unref(tmp[me]);
    fd[me] = NONE; mp[me] = NONE; spare[me] = NONE; tmp[me] = NONE; own[me] = 0;
    sw_ino[me] = NONE; touched[me] = 0;
    st[me] = DEAD; rounds[me] = 0;
    d = 0; i = 0; j = 0; create = 0; made = 0; alone = 0; same = 0; failed = 0
  };
  goto endborn;
stop:
  skip;
  /* The last process to end: unless a process died or a child had to
   * share its parent's description, the last user removed the file. */
  d_step {
    running--;
    assert(running > 0 || deaths > 0 || shared || name == NONE);
    st[me] = DEAD
  };
  goto endborn
}
