// SPDX-License-Identifier: MIT
// bench/zshm_bench.cpp: throughput of the shared-memory ring buffer from
// writer processes to a reader process, against a pipe and a socketpair
// carrying the same bytes in the same messages. 64 MiB go across in
// 64-byte or 4096-byte messages, from 1, 2 or 4 writer processes; the ring
// holds 64 KiB, as a pipe does. A writer retries while a write gives 0, the
// reader while a read gives 0, with a short growing pause between tries;
// the reader asks for up to 64 KiB a call (all three readers do), as much
// as a full ring or pipe holds.
#include <benchmark/benchmark.h>
#include <sched.h>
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
