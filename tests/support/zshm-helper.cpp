// SPDX-License-Identifier: MIT
/*
 * tests/support/zshm-helper.cpp: the other process of the shared-memory
 * tests. It reads one command a line from standard input and answers each
 * with one line on standard output, "ok ..." or "err CODE NATIVE", so that
 * a test can drive it step by step; the library's own diagnostic lines may
 * come before an answer. It also has two long-running roles for the
 * stress test: a writer and a reader of framed records.
 *
 * Commands:
 *   open NAME SIZE [ro]   z_shm_new; ok SIZE
 *   peek OFF LEN          ok HEX (bytes of the segment)
 *   poke OFF TEXT         copies TEXT into the segment; ok
 *   lock | unlock         z_shm_lock, z_shm_unlock; ok
 *   free                  z_shm_free; ok
 *   buf NAME CAP          z_shm_buffer_new; ok
 *   bwrite TEXT           z_shm_buffer_write; ok RESULT
 *   bread LEN             z_shm_buffer_read; ok RESULT TEXT
 *   bspace                ok FREE USED
 *   bclear | bfree        z_shm_buffer_clear, z_shm_buffer_free; ok
 *   sem NAME              DosOpenMutexSem; ok
 *   request | release     DosRequestMutexSem (no time limit),
 *                         DosReleaseMutexSem; ok RC
 *   churn NAME SIZE COUNT z_shm_new and z_shm_free COUNT times; ok FAILURES
 *                         (the first failure's code is printed too:
 *                         ok FAILURES CODE)
 *   exit                  _exit(0) at once, freeing nothing
 *   return                returns from main, freeing nothing
 *   writer NAME CAP ID COUNT   writes COUNT records, then: ok
 *   reader NAME CAP       reads records and prints "rec ID SEQ" for each,
 *                         "bad ..." for a damaged one, until its standard
 *                         input ends; then: ok
 * Names are given percent-encoded (%20 for a space, %5C for a backslash).
 * Started as "zshm_helper as UID GID" (by root), it takes that user and
 * group, with no supplementary groups, before anything else.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zcore/zcore.h>

#include <string>

#ifdef ZTEST_BACKEND_OS2
#include "os2/os2.h"
#endif
#include "zshm-helper.h"

namespace {

ZShm *zz_shm = nullptr;
ZShmBuffer *zz_buf = nullptr;
#ifdef ZTEST_BACKEND_OS2
HMTX zz_sem = NULLHANDLE;
#endif

std::string zz_decode(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; p++) {
    if (p[0] == '%' && p[1] != '\0' && p[2] != '\0') {
      char hex[3] = {p[1], p[2], '\0'};
      out += static_cast<char>(strtol(hex, nullptr, 16));
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

void zz_reply_error(ZError *error) {
  printf("err %d %d\n", z_error_get_code(error), z_error_get_native_code(error));
  z_error_free(error);
}

/* Records of the stress roles: fixed-size frames, so that with several
 * readers every read takes exactly one whole record. */
void zz_fill_record(ZTestShmRecord *rec, zuint32 writer, zuint32 seq) {
  rec->writer = writer;
  rec->seq = seq;
  rec->length = 1 + (seq * 7 + writer) % static_cast<zuint32>(sizeof rec->payload);
  memset(rec->payload, 0, sizeof rec->payload);
  for (zuint32 i = 0; i < rec->length; i++)
    rec->payload[i] = static_cast<zuint8>(writer * 31 + seq * 7 + i);
}

bool zz_record_intact(const ZTestShmRecord &rec) {
  ZTestShmRecord want;
  zz_fill_record(&want, rec.writer, rec.seq);
  return memcmp(&want, &rec, sizeof rec) == 0;
}

void zz_writer(const char *name, zsize cap, zuint32 id, zuint32 count) {
  ZError *error = nullptr;
  ZShmBuffer *buf = z_shm_buffer_new(name, cap, &error);
  if (buf == nullptr)
    return zz_reply_error(error);
  for (zuint32 seq = 0; seq < count; seq++) {
    ZTestShmRecord rec;
    zz_fill_record(&rec, id, seq);
    zssize r;
    while ((r = z_shm_buffer_write(buf, &rec, sizeof rec, &error)) == 0)
      sched_yield();
    if (r < 0) {
      z_shm_buffer_free(buf);
      return zz_reply_error(error);
    }
  }
  z_shm_buffer_free(buf);
  printf("ok\n");
}

bool zz_stdin_ended() {
  struct pollfd p = {0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0)
    return false;
  char ch;
  return read(0, &ch, 1) <= 0;
}

void zz_reader(const char *name, zsize cap) {
  ZError *error = nullptr;
  ZShmBuffer *buf = z_shm_buffer_new(name, cap, &error);
  if (buf == nullptr)
    return zz_reply_error(error);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    ZTestShmRecord rec;
    zssize r = z_shm_buffer_read(buf, &rec, sizeof rec, &error);
    if (r < 0) {
      z_shm_buffer_free(buf);
      return zz_reply_error(error);
    }
    if (r == 0) {
      fflush(stdout);
      if (zz_stdin_ended())
        break;
      sched_yield();
      continue;
    }
    if (r != static_cast<zssize>(sizeof rec) || !zz_record_intact(rec))
      printf("bad %d %u %u\n", static_cast<int>(r), rec.writer, rec.seq);
    else
      printf("rec %u %u\n", rec.writer, rec.seq);
  }
  z_shm_buffer_free(buf);
  printf("ok\n");
}

/* Runs one command; false when the helper is to return from main. */
bool zz_run(char *line) {
  char *save = nullptr;
  const char *cmd = strtok_r(line, " \n", &save);
  const char *a1 = strtok_r(nullptr, " \n", &save);
  const char *a2 = strtok_r(nullptr, " \n", &save);
  const char *a3 = strtok_r(nullptr, " \n", &save);
  const char *a4 = strtok_r(nullptr, " \n", &save);
  ZError *error = nullptr;
  if (cmd == nullptr) {
    printf("err 0 0\n");
  } else if (strcmp(cmd, "open") == 0 && a2 != nullptr) {
    ZShmAccessPerms perms = a3 != nullptr && strcmp(a3, "ro") == 0 ? Z_SHM_ACCESS_READONLY : Z_SHM_ACCESS_READWRITE;
    zz_shm = z_shm_new(zz_decode(a1).c_str(), static_cast<zsize>(strtoul(a2, nullptr, 10)), perms, &error);
    if (zz_shm == nullptr)
      zz_reply_error(error);
    else
      printf("ok %u\n", z_shm_get_size(zz_shm));
  } else if (strcmp(cmd, "peek") == 0 && a2 != nullptr) {
    const auto *mem = static_cast<const zuint8 *>(z_shm_get_address(zz_shm));
    printf("ok ");
    for (unsigned long i = strtoul(a1, nullptr, 10), n = strtoul(a2, nullptr, 10); n > 0; i++, n--)
      printf("%02x", mem[i]);
    printf("\n");
  } else if (strcmp(cmd, "poke") == 0 && a2 != nullptr) {
    std::string text = zz_decode(a2);
    memcpy(static_cast<char *>(z_shm_get_address(zz_shm)) + strtoul(a1, nullptr, 10), text.data(), text.size());
    printf("ok\n");
  } else if (strcmp(cmd, "lock") == 0 || strcmp(cmd, "unlock") == 0) {
    zboolean done = cmd[0] == 'l' ? z_shm_lock(zz_shm, &error) : z_shm_unlock(zz_shm, &error);
    if (done)
      printf("ok\n");
    else
      zz_reply_error(error);
  } else if (strcmp(cmd, "free") == 0) {
    z_shm_free(zz_shm);
    zz_shm = nullptr;
    printf("ok\n");
  } else if (strcmp(cmd, "buf") == 0 && a2 != nullptr) {
    zz_buf = z_shm_buffer_new(zz_decode(a1).c_str(), static_cast<zsize>(strtoul(a2, nullptr, 10)), &error);
    if (zz_buf == nullptr)
      zz_reply_error(error);
    else
      printf("ok\n");
  } else if (strcmp(cmd, "bwrite") == 0 && a1 != nullptr) {
    std::string text = zz_decode(a1);
    zssize r = z_shm_buffer_write(zz_buf, text.data(), static_cast<zsize>(text.size()), &error);
    if (r < 0)
      zz_reply_error(error);
    else
      printf("ok %d\n", r);
  } else if (strcmp(cmd, "bread") == 0 && a1 != nullptr) {
    std::string text(strtoul(a1, nullptr, 10), '\0');
    zssize r = z_shm_buffer_read(zz_buf, text.data(), static_cast<zsize>(text.size()), &error);
    if (r < 0)
      zz_reply_error(error);
    else
      printf("ok %d %.*s\n", r, r, text.data());
  } else if (strcmp(cmd, "bspace") == 0) {
    zssize f = z_shm_buffer_get_free_space(zz_buf, nullptr);
    printf("ok %d %d\n", f, z_shm_buffer_get_used_space(zz_buf, nullptr));
  } else if (strcmp(cmd, "bclear") == 0) {
    z_shm_buffer_clear(zz_buf);
    printf("ok\n");
  } else if (strcmp(cmd, "bfree") == 0) {
    z_shm_buffer_free(zz_buf);
    zz_buf = nullptr;
    printf("ok\n");
#ifdef ZTEST_BACKEND_OS2
  } else if (strcmp(cmd, "sem") == 0 && a1 != nullptr) {
    APIRET rc = DosOpenMutexSem(zz_decode(a1).c_str(), &zz_sem);
    printf(rc == NO_ERROR ? "ok\n" : "err 0 %u\n", rc);
  } else if (strcmp(cmd, "request") == 0) {
    printf("ok %u\n", DosRequestMutexSem(zz_sem, SEM_INDEFINITE_WAIT));
  } else if (strcmp(cmd, "release") == 0) {
    printf("ok %u\n", DosReleaseMutexSem(zz_sem));
#endif
  } else if (strcmp(cmd, "churn") == 0 && a3 != nullptr) {
    std::string name = zz_decode(a1);
    zsize size = static_cast<zsize>(strtoul(a2, nullptr, 10));
    unsigned long failures = 0;
    zint32 first = 0;
    for (unsigned long n = strtoul(a3, nullptr, 10); n > 0; n--) {
      ZShm *shm = z_shm_new(name.c_str(), size, Z_SHM_ACCESS_READWRITE, &error);
      if (shm == nullptr) {
        if (failures++ == 0)
          first = z_error_get_code(error);
        z_error_free(error);
        error = nullptr;
      }
      z_shm_free(shm);
    }
    if (failures == 0)
      printf("ok 0\n");
    else
      printf("ok %lu %d\n", failures, first);
  } else if (strcmp(cmd, "exit") == 0) {
    _exit(0);
  } else if (strcmp(cmd, "return") == 0) {
    return false;
  } else if (strcmp(cmd, "writer") == 0 && a4 != nullptr) {
    zz_writer(zz_decode(a1).c_str(), static_cast<zsize>(strtoul(a2, nullptr, 10)),
              static_cast<zuint32>(strtoul(a3, nullptr, 10)), static_cast<zuint32>(strtoul(a4, nullptr, 10)));
  } else if (strcmp(cmd, "reader") == 0 && a2 != nullptr) {
    zz_reader(zz_decode(a1).c_str(), static_cast<zsize>(strtoul(a2, nullptr, 10)));
  } else {
    printf("err 0 0\n");
  }
  fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "as") == 0) {
    gid_t gid = static_cast<gid_t>(strtoul(argv[3], nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(strtoul(argv[2], nullptr, 10))) != 0) {
      printf("err setuid %d\n", errno);
      return 1;
    }
  }
  z_core_init();
  char line[1 << 16];
  while (fgets(line, sizeof line, stdin) != nullptr)
    if (!zz_run(line))
      return 0;
  z_shm_buffer_free(zz_buf);
  z_shm_free(zz_shm);
  z_core_shutdown();
  return 0;
}
