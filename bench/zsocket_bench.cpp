// SPDX-License-Identifier: MIT
// bench/zsocket_bench.cpp: TCP loopback throughput (64 MiB in 1 MiB sends
// between two threads), a 64-byte ping-pong round trip, and the UDP
// datagram rate; library sockets (blocking, time-out 0) beside plain
// blocking POSIX sockets in the same run.
//
// These cases decided the order of the wait and the call in a blocking
// socket's operations. Both orders were measured (zcore time over POSIX
// time, medians of nine interleaved runs, on a shared machine):
//   - sends: calling first, 1.00-1.05 on the throughput, against 1.05-1.10
//     waiting first, which spends a wait on room that is nearly always
//     there;
//   - receives: calling first, 1.01-1.02 on the throughput and about 1.05
//     on the datagrams, against 1.06-1.10 and 1.2 waiting first; the round
//     trip, where the data is rarely there yet and calling first costs a
//     call that would block, came out 0.9-1.2 either way, within the noise.
// So every operation calls first and waits only when the call would block.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zcore/zcore.h>

#include <thread>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kTotal = 64u << 20;
constexpr size_t kPing = 64;

struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

/* ------------------------------------------------ the two kinds of socket */

struct ZcoreStream {
  ZSocket *s;
  bool send_all(const unsigned char *data, size_t len) {
    while (len > 0) {
      zssize n = z_socket_send(s, data, static_cast<zsize>(len), nullptr);
      if (n <= 0)
        return false;
      data += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }
  ssize_t receive(unsigned char *data, size_t len) { return z_socket_receive(s, data, static_cast<zsize>(len), nullptr); }
};

struct PosixStream {
  int fd;
  bool send_all(const unsigned char *data, size_t len) {
    while (len > 0) {
      ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      data += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }
  ssize_t receive(unsigned char *data, size_t len) { return recv(fd, data, len, 0); }
};

template <typename Stream>
bool receive_all(Stream &s, unsigned char *data, size_t len) {
  while (len > 0) {
    ssize_t n = s.receive(data, len);
    if (n <= 0)
      return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

struct ZcorePair {
  ZCoreScope core;
  ZSocket *listener, *client, *server;
  ZcorePair() {
    ZSocketAddress *any_port = z_socket_address_new("127.0.0.1", 0);
    listener = z_socket_new(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, nullptr);
    z_socket_bind(listener, any_port, FALSE, nullptr);
    z_socket_listen(listener, nullptr);
    ZSocketAddress *local = z_socket_get_local_address(listener, nullptr);
    ZSocketAddress *target = z_socket_address_new("127.0.0.1", z_socket_address_get_port(local));
    client = z_socket_new(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, nullptr);
    z_socket_connect(client, target, nullptr);
    server = z_socket_accept(listener, nullptr);
    for (ZSocketAddress *a : {any_port, local, target})
      z_socket_address_free(a);
  }
  ~ZcorePair() {
    z_socket_free(client);
    z_socket_free(server);
    z_socket_free(listener);
  }
  ZcoreStream a() { return {client}; }
  ZcoreStream b() { return {server}; }
  void end_a() { z_socket_shutdown(client, FALSE, TRUE, nullptr); }
};

struct PosixPair {
  int listener, client, server;
  PosixPair() {
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener = socket(AF_INET, SOCK_STREAM, 0);
    bind(listener, reinterpret_cast<sockaddr *>(&in), sizeof in);
    listen(listener, 5);
    socklen_t len = sizeof in;
    getsockname(listener, reinterpret_cast<sockaddr *>(&in), &len);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr *>(&in), sizeof in);
    server = accept(listener, nullptr, nullptr);
  }
  ~PosixPair() {
    close(client);
    close(server);
    close(listener);
  }
  PosixStream a() { return {client}; }
  PosixStream b() { return {server}; }
  void end_a() { shutdown(client, SHUT_WR); }
};

/* ------------------------------------------------------------ the cases */

template <typename Pair>
void tcp_throughput(benchmark::State &state) {
  Pair pair;
  std::vector<unsigned char> out(kChunk, 0x5A), in(kChunk);
  for (auto _ : state) {
    std::thread sender([&] {
      auto s = pair.a();
      for (size_t done = 0; done < kTotal; done += kChunk)
        if (!s.send_all(out.data(), kChunk))
          return;
    });
    auto r = pair.b();
    size_t got = 0;
    while (got < kTotal) {
      ssize_t n = r.receive(in.data(), kChunk);
      if (n <= 0) {
        state.SkipWithError("receive failed");
        break;
      }
      got += static_cast<size_t>(n);
    }
    sender.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

template <typename Pair>
void tcp_ping_pong(benchmark::State &state) {
  Pair pair;
  std::thread echo([&] {
    auto s = pair.b();
    unsigned char buf[kPing];
    while (receive_all(s, buf, kPing) && s.send_all(buf, kPing)) {
    }
  });
  auto c = pair.a();
  unsigned char buf[kPing] = {};
  for (auto _ : state) {
    if (!c.send_all(buf, kPing) || !receive_all(c, buf, kPing)) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  pair.end_a();
  echo.join();
}

void udp_datagram_zcore(benchmark::State &state) {
  ZCoreScope core;
  ZSocketAddress *any_port = z_socket_address_new("127.0.0.1", 0);
  ZSocket *a = z_socket_new(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_DEFAULT, nullptr);
  ZSocket *b = z_socket_new(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_DEFAULT, nullptr);
  z_socket_bind(b, any_port, FALSE, nullptr);
  ZSocketAddress *local = z_socket_get_local_address(b, nullptr);
  ZSocketAddress *to_b = z_socket_address_new("127.0.0.1", z_socket_address_get_port(local));
  unsigned char buf[kPing] = {};
  for (auto _ : state) {
    if (z_socket_send_to(a, to_b, buf, kPing, nullptr) != kPing ||
        z_socket_receive_from(b, nullptr, buf, kPing, nullptr) != kPing) {
      state.SkipWithError("datagram lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  for (ZSocketAddress *addr : {any_port, local, to_b})
    z_socket_address_free(addr);
  z_socket_free(a);
  z_socket_free(b);
}

void udp_datagram_posix(benchmark::State &state) {
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int a = socket(AF_INET, SOCK_DGRAM, 0);
  int b = socket(AF_INET, SOCK_DGRAM, 0);
  bind(b, reinterpret_cast<sockaddr *>(&in), sizeof in);
  socklen_t len = sizeof in;
  getsockname(b, reinterpret_cast<sockaddr *>(&in), &len);
  unsigned char buf[kPing] = {};
  for (auto _ : state) {
    sockaddr_in from;
    socklen_t from_len = sizeof from;
    if (sendto(a, buf, kPing, 0, reinterpret_cast<sockaddr *>(&in), sizeof in) != kPing ||
        recvfrom(b, buf, kPing, 0, reinterpret_cast<sockaddr *>(&from), &from_len) != kPing) {
      state.SkipWithError("datagram lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(a);
  close(b);
}

}  // namespace

BENCHMARK(tcp_throughput<ZcorePair>)->Name("socket/tcp_throughput/zcore")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(tcp_throughput<PosixPair>)->Name("socket/tcp_throughput/posix")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(tcp_ping_pong<ZcorePair>)->Name("socket/ping_pong/zcore")->UseRealTime();
BENCHMARK(tcp_ping_pong<PosixPair>)->Name("socket/ping_pong/posix")->UseRealTime();
BENCHMARK(udp_datagram_zcore)->Name("socket/udp_datagram/zcore")->UseRealTime();
BENCHMARK(udp_datagram_posix)->Name("socket/udp_datagram/posix")->UseRealTime();
