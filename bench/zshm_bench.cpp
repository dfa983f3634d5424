// SPDX-License-Identifier: MIT
// bench/zshm_bench.cpp: throughput of the shared-memory ring buffer from
// writer processes to a reader process, against a pipe and a socketpair
// carrying the same bytes in the same messages. 64 MiB go across in
// 64-byte or 4096-byte messages, from 1, 2 or 4 writer processes; the ring
// holds 64 KiB, as a pipe does. A writer retries while a write gives 0, the
// reader while a read gives 0, with a short growing pause between tries;
// the reader asks for up to 64 KiB a call (all three readers do), as much
// as a full ring or pipe holds.
//
// The "one" cases move one message per call on both sides, as a program
// that reads message by message does: the ring beside a pipe, a
// socketpair, a POSIX message queue and a ring of the same shape on a
// plain (not robust) process-shared pthread mutex. Their second argument
// is the number of cores: 2 pins the reader and the writers of every
// transport to the same two cores (the first two this process may use), 0
// leaves them on all of them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zcore/zcore.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr zsize kRing = 64u << 10;
/* What the reader asks for in one call, the same for all three: as much
 * as a full ring or pipe holds. */
constexpr size_t kReadSize = 64u << 10;

/* Between retries: a pause that doubles with each retry in a row, so that
 * a side that keeps finding nothing to do does not keep the lock's cache
 * line from the side that has work. */
inline void bench_relax(int &spins) {
  constexpr int limit = 64;
  for (int i = 0; i < spins; i++) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  if (spins < limit)
    spins = spins * 2 + 1;
}

/* Starts writers processes that each run write_all(share of the bytes),
 * reads everything in this process with read_some, and waits for them. */
template <typename WriteAll, typename ReadSome>
bool bench_transfer(int writers, size_t msg, WriteAll write_all, ReadSome read_some) {
  std::vector<pid_t> pids;
  for (int i = 0; i < writers; i++) {
    pid_t pid = fork();
    if (pid == 0)
      _exit(write_all(kTotal / static_cast<size_t>(writers)) ? 0 : 1);
    pids.push_back(pid);
  }
  std::vector<char> buf(kReadSize);
  size_t got = 0;
  bool ok = true;
  while (got < kTotal && ok) {
    long n = read_some(buf.data(), kReadSize);
    if (n < 0)
      ok = false;
    else
      got += static_cast<size_t>(n);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

void bench_ring(benchmark::State &state, size_t msg) {
  z_core_init();
  std::string name = "zcore bench ring " + std::to_string(getpid());
  ZShmBuffer *buf = z_shm_buffer_new(name.c_str(), kRing, nullptr);
  if (buf == nullptr) {
    state.SkipWithError("no ring buffer");
    z_core_shutdown();
    return;
  }
  for (auto _ : state) {
    bool ok = bench_transfer(
        static_cast<int>(state.range(0)), msg,
        [&](size_t bytes) {
          std::vector<char> data(msg, 'r');
          for (size_t sent = 0; sent < bytes; sent += msg) {
            zssize r;
            int spins = 0;
            while ((r = z_shm_buffer_write(buf, data.data(), static_cast<zsize>(msg), nullptr)) == 0)
              bench_relax(spins);
            if (r < 0)
              return false;
          }
          return true;
        },
        [&](char *into, size_t len) -> long {
          /* The pause is halved, not dropped, after a read that found
           * bytes, so that the reader does not go back to taking the lock
           * after every single message. */
          static int spins = 0;
          zssize r;
          while ((r = z_shm_buffer_read(buf, into, static_cast<zsize>(len), nullptr)) == 0)
            bench_relax(spins);
          spins /= 2;
          return r;
        });
    if (!ok)
      state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  z_shm_buffer_free(buf);
  z_core_shutdown();
}

/* fds[0] is read, fds[1] written; both blocking. */
void bench_fd_pair(benchmark::State &state, size_t msg, int fds[2]) {
  for (auto _ : state) {
    bool ok = bench_transfer(
        static_cast<int>(state.range(0)), msg,
        [&](size_t bytes) {
          close(fds[0]);
          std::vector<char> data(msg, 'p');
          for (size_t sent = 0; sent < bytes; sent += msg)
            for (size_t off = 0; off < msg;) {
              ssize_t n = write(fds[1], data.data() + off, msg - off);
              if (n <= 0)
                return false;
              off += static_cast<size_t>(n);
            }
          return true;
        },
        [&](char *into, size_t len) -> long { return read(fds[0], into, len); });
    if (!ok)
      state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  close(fds[0]);
  close(fds[1]);
}

void bench_pipe(benchmark::State &state, size_t msg) {
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  bench_fd_pair(state, msg, fds);
}

void bench_socketpair(benchmark::State &state, size_t msg) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  bench_fd_pair(state, msg, fds);
}

/* ---- one message per call ------------------------------------------------ */

/* Messages per transfer: about a tenth of a second for the ring. */
size_t one_count(size_t msg) { return msg <= 64 ? (256u << 10) : (64u << 10); }

/* Pins this process (and the children it starts) to the first two cores
 * it may use while it lives, when cores is 2. */
class OnePin {
 public:
  explicit OnePin(int64_t cores) {
    if (cores != 2 || sched_getaffinity(0, sizeof saved_, &saved_) != 0)
      return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; cpu++)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &two);
        found++;
      }
    pinned_ = found == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~OnePin() {
    if (pinned_)
      sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OnePin(const OnePin &) = delete;
  OnePin &operator=(const OnePin &) = delete;

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

/* Starts the writers, each calling send(msg bytes) for its share of the
 * messages, receives every message in this process with receive(msg
 * bytes), and waits for the writers. */
template <typename Send, typename Receive>
bool one_transfer(int writers, size_t msg, Send send, Receive receive) {
  const size_t count = one_count(msg);
  std::vector<pid_t> pids;
  for (int i = 0; i < writers; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char> data(msg, 'o');
      for (size_t n = 0; n < count / static_cast<size_t>(writers); n++)
        if (!send(data.data()))
          _exit(1);
      _exit(0);
    }
    pids.push_back(pid);
  }
  std::vector<char> into(msg);
  bool ok = true;
  for (size_t n = 0; n < count && ok; n++)
    ok = receive(into.data());
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

template <typename Send, typename Receive>
void one_run(benchmark::State &state, size_t msg, Send send, Receive receive) {
  OnePin pin(state.range(1));
  for (auto _ : state)
    if (!one_transfer(static_cast<int>(state.range(0)), msg, send, receive))
      state.SkipWithError("transfer failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * one_count(msg)));
}

void one_ring(benchmark::State &state, size_t msg) {
  z_core_init();
  std::string name = "zcore bench one " + std::to_string(getpid());
  ZShmBuffer *buf = z_shm_buffer_new(name.c_str(), kRing, nullptr);
  if (buf == nullptr) {
    state.SkipWithError("no ring buffer");
    z_core_shutdown();
    return;
  }
  one_run(
      state, msg,
      [&](const char *data) {
        zssize r;
        int spins = 0;
        while ((r = z_shm_buffer_write(buf, data, static_cast<zsize>(msg), nullptr)) == 0)
          bench_relax(spins);
        return r == static_cast<zssize>(msg);
      },
      [&](char *into) {
        zssize r;
        int spins = 0;
        while ((r = z_shm_buffer_read(buf, into, static_cast<zsize>(msg), nullptr)) == 0)
          bench_relax(spins);
        return r == static_cast<zssize>(msg);
      });
  z_shm_buffer_free(buf);
  z_core_shutdown();
}

/* The same ring (positions, data area, the spare byte) under a plain
 * process-shared pthread mutex on a cache line of its own. */
struct PlainRing {
  pthread_mutex_t mutex;
  alignas(64) zuint32 read_pos;
  zuint32 write_pos;
  alignas(64) unsigned char data[kRing + 1];
};

bool plain_write(PlainRing *r, const char *data, zuint32 len) {
  pthread_mutex_lock(&r->mutex);
  const zuint32 n = kRing + 1, rd = r->read_pos, wr = r->write_pos;
  zuint32 used = wr >= rd ? wr - rd : n - (rd - wr);
  bool fits = n - 1 - used >= len;
  if (fits) {
    zuint32 first = n - wr < len ? n - wr : len;
    memcpy(r->data + wr, data, first);
    memcpy(r->data, data + first, len - first);
    r->write_pos = wr + len >= n ? wr + len - n : wr + len;
  }
  pthread_mutex_unlock(&r->mutex);
  return fits;
}

zuint32 plain_read(PlainRing *r, char *into, zuint32 len) {
  pthread_mutex_lock(&r->mutex);
  const zuint32 n = kRing + 1, rd = r->read_pos, wr = r->write_pos;
  zuint32 used = wr >= rd ? wr - rd : n - (rd - wr);
  zuint32 amount = used < len ? used : len;
  zuint32 first = n - rd < amount ? n - rd : amount;
  memcpy(into, r->data + rd, first);
  memcpy(into + first, r->data, amount - first);
  r->read_pos = rd + amount >= n ? rd + amount - n : rd + amount;
  pthread_mutex_unlock(&r->mutex);
  return amount;
}

void one_plain_ring(benchmark::State &state, size_t msg) {
  void *mem = mmap(nullptr, sizeof(PlainRing), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    state.SkipWithError("no shared mapping");
    return;
  }
  auto *ring = static_cast<PlainRing *>(mem);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&ring->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  const auto len = static_cast<zuint32>(msg);
  one_run(
      state, msg,
      [&](const char *data) {
        int spins = 0;
        while (!plain_write(ring, data, len))
          bench_relax(spins);
        return true;
      },
      [&](char *into) {
        int spins = 0;
        while (plain_read(ring, into, len) == 0)
          bench_relax(spins);
        return true;
      });
  pthread_mutex_destroy(&ring->mutex);
  munmap(mem, sizeof(PlainRing));
}

/* Whole messages over a byte stream: fds[0] is read, fds[1] written. */
void one_fd_pair(benchmark::State &state, size_t msg, int fds[2]) {
  one_run(
      state, msg,
      [&](const char *data) {
        for (size_t off = 0; off < msg;) {
          ssize_t n = write(fds[1], data + off, msg - off);
          if (n <= 0)
            return false;
          off += static_cast<size_t>(n);
        }
        return true;
      },
      [&](char *into) {
        for (size_t off = 0; off < msg;) {
          ssize_t n = read(fds[0], into + off, msg - off);
          if (n <= 0)
            return false;
          off += static_cast<size_t>(n);
        }
        return true;
      });
  close(fds[0]);
  close(fds[1]);
}

void one_pipe(benchmark::State &state, size_t msg) {
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  one_fd_pair(state, msg, fds);
}

void one_socketpair(benchmark::State &state, size_t msg) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  one_fd_pair(state, msg, fds);
}

void one_mqueue(benchmark::State &state, size_t msg) {
  static int serial = 0;
  std::string name = "/zcore-bench-mq." + std::to_string(getpid()) + "." + std::to_string(++serial);
  struct mq_attr attr;
  memset(&attr, 0, sizeof attr);
  attr.mq_maxmsg = 10; /* the system's default limit for a user */
  attr.mq_msgsize = static_cast<long>(msg);
  mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
  if (q == static_cast<mqd_t>(-1)) {
    state.SkipWithError("no message queue");
    return;
  }
  mq_unlink(name.c_str());
  one_run(
      state, msg, [&](const char *data) { return mq_send(q, data, msg, 0) == 0; },
      [&](char *into) { return mq_receive(q, into, msg, nullptr) == static_cast<ssize_t>(msg); });
  mq_close(q);
}

void one_ring_64(benchmark::State &state) { one_ring(state, 64); }
void one_plain_ring_64(benchmark::State &state) { one_plain_ring(state, 64); }
void one_pipe_64(benchmark::State &state) { one_pipe(state, 64); }
void one_socketpair_64(benchmark::State &state) { one_socketpair(state, 64); }
void one_mqueue_64(benchmark::State &state) { one_mqueue(state, 64); }
void one_ring_4096(benchmark::State &state) { one_ring(state, 4096); }
void one_plain_ring_4096(benchmark::State &state) { one_plain_ring(state, 4096); }
void one_pipe_4096(benchmark::State &state) { one_pipe(state, 4096); }
void one_socketpair_4096(benchmark::State &state) { one_socketpair(state, 4096); }
void one_mqueue_4096(benchmark::State &state) { one_mqueue(state, 4096); }

void ring_64(benchmark::State &state) { bench_ring(state, 64); }
void pipe_64(benchmark::State &state) { bench_pipe(state, 64); }
void socketpair_64(benchmark::State &state) { bench_socketpair(state, 64); }
void ring_4096(benchmark::State &state) { bench_ring(state, 4096); }
void pipe_4096(benchmark::State &state) { bench_pipe(state, 4096); }
void socketpair_4096(benchmark::State &state) { bench_socketpair(state, 4096); }

}  // namespace

/* The argument is the number of writer processes. A transfer of 64 MiB in
 * 64-byte messages takes about a second, so one iteration is enough; in
 * 4096-byte messages it takes milliseconds, and Google Benchmark picks
 * the count. */
#define SHM_BENCH(fn, name) BENCHMARK(fn)->Name("shm/" name)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()

SHM_BENCH(ring_64, "msg64/zcore")->Iterations(1);
SHM_BENCH(pipe_64, "msg64/pipe")->Iterations(1);
SHM_BENCH(socketpair_64, "msg64/socketpair")->Iterations(1);
SHM_BENCH(ring_4096, "msg4096/zcore");
SHM_BENCH(pipe_4096, "msg4096/pipe");
SHM_BENCH(socketpair_4096, "msg4096/socketpair");

/* One message per call: writers 1, 2 and 4, on two cores and on all. One
 * transfer per repetition. */
#define SHM_ONE(fn, name)                                                                                     \
  BENCHMARK(fn)                                                                                                \
      ->Name("shm/" name)                                                                                      \
      ->ArgsProduct({{1, 2, 4}, {2, 0}})                                                                       \
      ->UseRealTime()                                                                                          \
      ->Iterations(1)

SHM_ONE(one_ring_64, "one64/zcore");
SHM_ONE(one_plain_ring_64, "one64/mutexring");
SHM_ONE(one_pipe_64, "one64/pipe");
SHM_ONE(one_socketpair_64, "one64/socketpair");
SHM_ONE(one_mqueue_64, "one64/mqueue");
SHM_ONE(one_ring_4096, "one4096/zcore");
SHM_ONE(one_plain_ring_4096, "one4096/mutexring");
SHM_ONE(one_pipe_4096, "one4096/pipe");
SHM_ONE(one_socketpair_4096, "one4096/socketpair");
SHM_ONE(one_mqueue_4096, "one4096/mqueue");
