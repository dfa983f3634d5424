// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zsocket_sweep.cpp: the sockets' workloads for the
 * allocation-failure sweep: a small TCP exchange over 127.0.0.1 and a UDP
 * datagram with its sender's address, on ports the system picks, every
 * wait bounded by the sockets' time-out. A call that memory ran out for
 * fails with the code its header gives (when its error record could be
 * made); a socket or address that was made works fully; no descriptor is
 * left open, whatever failed.
 */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "zsweep-support.h"
#include "zsweep.h"

/* Every wait of the workloads, in milliseconds. */
static const zint32 zz_socket_timeout = 5000;

/* Records one call that fills error; code is what a failure for want of
 * memory carries (0: the call allocates only its error record). Frees the
 * record. */
static bool zz_socket_op(ZSweepRun &run, const char *what, bool ok, ZError **error, zint32 code) {
  if (ok)
    run.check(*error == NULL, "a successful call filled its error");
  else if (*error != NULL)
    run.check(code != 0 && z_error_get_code(*error) == code, what);
  z_error_free(*error);
  *error = NULL;
  return run.op(what, ok);
}

/* Everything one workload makes, freed whatever was made. */
struct ZzSockets {
  ZSocket *sockets[3] = {NULL, NULL, NULL};
  ZSocketAddress *addresses[4] = {NULL, NULL, NULL, NULL};
  ~ZzSockets() {
    for (ZSocket *s : sockets)
      z_socket_free(s);
    for (ZSocketAddress *a : addresses)
      z_socket_address_free(a);
  }
};

static ZSocket *zz_socket_new(ZSweepRun &run, ZSocketType type, ZSocketProtocol protocol) {
  ZError *error = NULL;
  ZSocket *s = z_socket_new(Z_SOCKET_FAMILY_INET, type, protocol, &error);
  if (zz_socket_op(run, "z_socket_new", s != NULL, &error, Z_ERROR_IO_NO_RESOURCES))
    z_socket_set_timeout(s, zz_socket_timeout);
  return s;
}

/* Binds s to 127.0.0.1 on a port the system picks; whether it worked. */
static bool zz_socket_bind_loopback(ZSweepRun &run, ZSocket *s) {
  ZSocketAddress *any_port = z_socket_address_new("127.0.0.1", 0);
  if (!run.op_printing("z_socket_address_new", any_port != NULL))
    return false;
  ZError *error = NULL;
  bool ok = zz_socket_op(run, "z_socket_bind", z_socket_bind(s, any_port, TRUE, &error), &error, 0);
  z_socket_address_free(any_port);
  return ok;
}

static ZSocketAddress *zz_socket_local(ZSweepRun &run, const ZSocket *s) {
  ZError *error = NULL;
  ZSocketAddress *a = z_socket_get_local_address(s, &error);
  if (zz_socket_op(run, "z_socket_get_local_address", a != NULL, &error, Z_ERROR_IO_FAILED))
    run.check(z_socket_address_is_loopback(a) && z_socket_address_get_port(a) != 0, "the bound address is wrong");
  return a;
}

/* Sends text from one socket and receives it on the other. */
static void zz_socket_pass(ZSweepRun &run, ZSocket *from, ZSocket *to, const char *text) {
  ZError *error = NULL;
  zssize len = static_cast<zssize>(strlen(text));
  if (!zz_socket_op(run, "z_socket_send", z_socket_send(from, text, strlen(text), &error) == len, &error, 0))
    return;
  char buf[16] = {0};
  if (zz_socket_op(run, "z_socket_receive", z_socket_receive(to, buf, sizeof buf, &error) == len, &error, 0))
    run.check(memcmp(buf, text, strlen(text)) == 0, "other bytes were received");
}

static void zz_socket_tcp(ZSweepRun &run, ZzSockets &made) {
  ZError *error = NULL;
  ZSocket *&listener = made.sockets[0], *&client = made.sockets[1], *&server = made.sockets[2];
  listener = zz_socket_new(run, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_TCP);
  if (listener == NULL || !zz_socket_bind_loopback(run, listener) ||
      !zz_socket_op(run, "z_socket_listen", z_socket_listen(listener, &error), &error, 0))
    return;
  ZSocketAddress *where = made.addresses[0] = zz_socket_local(run, listener);
  client = where == NULL ? NULL : zz_socket_new(run, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_TCP);
  if (client == NULL || !zz_socket_op(run, "z_socket_connect", z_socket_connect(client, where, &error), &error, 0))
    return;
  server = z_socket_accept(listener, &error);
  if (!zz_socket_op(run, "z_socket_accept", server != NULL, &error, Z_ERROR_IO_NO_RESOURCES))
    return;
  z_socket_set_timeout(server, zz_socket_timeout);
  run.check(z_socket_is_connected(server) && z_socket_get_protocol(server) == Z_SOCKET_PROTOCOL_TCP,
            "the accepted socket is not a connected TCP socket");
  zz_socket_pass(run, client, server, "ping");
  zz_socket_pass(run, server, client, "pong");

  /* The server sees the client's own address as its peer. */
  ZSocketAddress *peer = made.addresses[1] = z_socket_get_remote_address(server, &error);
  ZSocketAddress *mine = NULL;
  if (zz_socket_op(run, "z_socket_get_remote_address", peer != NULL, &error, Z_ERROR_IO_FAILED))
    mine = made.addresses[2] = zz_socket_local(run, client);
  if (mine != NULL)
    run.check(z_socket_address_get_port(peer) == z_socket_address_get_port(mine), "the peer has another port");

  /* The end of the stream reaches the server as a receive of 0. */
  if (zz_socket_op(run, "z_socket_shutdown", z_socket_shutdown(client, FALSE, TRUE, &error), &error, 0)) {
    char buf[4];
    run.check(z_socket_receive(server, buf, sizeof buf, NULL) == 0, "the end of the stream was not seen");
  }
  zz_socket_op(run, "z_socket_close", z_socket_close(client, &error), &error, 0);
  run.check(z_socket_is_closed(client), "a closed socket is not closed");
}

ZSWEEP_WORKLOAD(socket_tcp) {
  int descriptors = zsweep_open_descriptors();
  {
    ZzSockets made;
    zz_socket_tcp(run, made);
  }
  /* A descriptor that is no socket stays the caller's, open. */
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ZError *error = NULL;
    run.check(z_socket_new_from_fd(fd, &error) == NULL, "a socket was made from a file");
    if (run.op("the error of z_socket_new_from_fd", error != NULL))
      run.check(z_error_get_code(error) != Z_ERROR_IO_NO_RESOURCES || run.failed_yet(),
                "z_socket_new_from_fd ran out of memory that was there");
    z_error_free(error);
    run.check(fcntl(fd, F_GETFD) != -1, "the caller's descriptor was closed");
    close(fd);
  }
  run.check(zsweep_open_descriptors() == descriptors, "a descriptor was left open");
}

static void zz_socket_udp(ZSweepRun &run, ZzSockets &made) {
  ZSocket *&sender = made.sockets[0], *&receiver = made.sockets[1];
  sender = zz_socket_new(run, Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_UDP);
  if (sender == NULL || !zz_socket_bind_loopback(run, sender))
    return;
  receiver = zz_socket_new(run, Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_UDP);
  if (receiver == NULL || !zz_socket_bind_loopback(run, receiver))
    return;
  ZSocketAddress *from_addr = made.addresses[0] = zz_socket_local(run, sender);
  ZSocketAddress *to_addr = from_addr == NULL ? NULL : (made.addresses[1] = zz_socket_local(run, receiver));
  if (to_addr == NULL)
    return;
  ZError *error = NULL;
  if (!zz_socket_op(run, "z_socket_send_to", z_socket_send_to(sender, to_addr, "hello", 5, &error) == 5, &error, 0))
    return;
  char buf[16] = {0};
  ZSocketAddress *sent_by = NULL;
  zssize n = z_socket_receive_from(receiver, &sent_by, buf, sizeof buf, &error);
  made.addresses[2] = sent_by;
  if (n < 0) {
    zz_socket_op(run, "z_socket_receive_from", false, &error, 0);
    return;
  }
  run.check(error == NULL, "a successful call filled its error");
  run.check(n == 5 && memcmp(buf, "hello", 5) == 0, "another datagram was received");
  /* The datagram is received even when its sender's address could not be
   * made. */
  if (run.op("the sender's address of z_socket_receive_from", sent_by != NULL))
    run.check(z_socket_address_get_port(sent_by) == z_socket_address_get_port(from_addr) &&
                  z_socket_address_is_loopback(sent_by),
              "the sender's address is another");
}

ZSWEEP_WORKLOAD(socket_udp) {
  int descriptors = zsweep_open_descriptors();
  {
    ZzSockets made;
    zz_socket_udp(run, made);
  }
  run.check(zsweep_open_descriptors() == descriptors, "a descriptor was left open");
}
