/* SPDX-License-Identifier: MIT */
/*
 * examples/echo.c: an echo server and its client over TCP on 127.0.0.1.
 *
 *   echo              runs both: the server on a thread, the client here
 *   echo server       serves one client on a port the system picks (printed)
 *   echo client PORT  sends its lines from standard input to PORT
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zcore/zcore.h>

static void report(const char *what, ZError *error) {
  fprintf(stderr, "echo: %s: %s\n", what, error != NULL ? z_error_get_message(error) : "failed");
  z_error_free(error);
}

/* A listening socket on 127.0.0.1 at a port the system picks. */
static ZSocket *echo_listen(zuint16 *port) {
  ZError *error = NULL;
  ZSocket *listener = z_socket_new(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_TCP, &error);
  ZSocketAddress *address = z_socket_address_new_loopback(Z_SOCKET_FAMILY_INET, 0);
  ZSocketAddress *local = NULL;
  if (listener == NULL || !z_socket_bind(listener, address, TRUE, &error) || !z_socket_listen(listener, &error) ||
      (local = z_socket_get_local_address(listener, &error)) == NULL) {
    report("listen", error);
    z_socket_free(listener);
    listener = NULL;
  } else {
    *port = z_socket_address_get_port(local);
  }
  z_socket_address_free(address);
  z_socket_address_free(local);
  return listener;
}

/* Accepts one client and sends back what it sends until it closes. */
static zpointer echo_serve(zpointer data) {
  ZSocket *listener = data;
  ZError *error = NULL;
  ZSocket *client = z_socket_accept(listener, &error);
  char buf[4096];
  zssize n;
  if (client == NULL) {
    report("accept", error);
    return NULL;
  }
  while ((n = z_socket_receive(client, buf, sizeof buf, &error)) > 0) {
    zssize sent = 0;
    while (sent < n) {
      zssize m = z_socket_send(client, buf + sent, (zsize)(n - sent), &error);
      if (m < 0)
        break;
      sent += m;
    }
  }
  if (n < 0)
    report("receive", error);
  z_socket_free(client);
  return NULL;
}

/* Sends each line of in to port and prints what comes back. */
static int echo_client(zuint16 port, FILE *in) {
  ZError *error = NULL;
  ZSocket *s = z_socket_new(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_TCP, &error);
  ZSocketAddress *server = z_socket_address_new_loopback(Z_SOCKET_FAMILY_INET, port);
  char line[1024], back[1024];
  int status = 0;
  if (s == NULL || !z_socket_connect(s, server, &error)) {
    report("connect", error);
    z_socket_address_free(server);
    z_socket_free(s);
    return 1;
  }
  z_socket_set_timeout(s, 5000); /* a silent server ends the wait after 5 s */
  while (status == 0 && fgets(line, sizeof line, in) != NULL) {
    size_t len = strlen(line), got = 0;
    if (z_socket_send(s, line, (zsize)len, &error) != (zssize)len) {
      report("send", error);
      status = 1;
    }
    while (status == 0 && got < len) {
      zssize n = z_socket_receive(s, back + got, (zsize)(len - got), &error);
      if (n <= 0) {
        report("receive", error);
        status = 1;
      } else {
        got += (size_t)n;
      }
    }
    if (status == 0)
      printf("echoed: %.*s", (int)got, back);
  }
  z_socket_address_free(server);
  z_socket_free(s);
  return status;
}

int main(int argc, char **argv) {
  int status = 0;
  zuint16 port = 0;
  z_core_init();
  if (argc > 2 && strcmp(argv[1], "client") == 0) {
    status = echo_client((zuint16)atoi(argv[2]), stdin);
  } else {
    ZSocket *listener = echo_listen(&port);
    if (listener == NULL) {
      status = 1;
    } else if (argc > 1 && strcmp(argv[1], "server") == 0) {
      printf("echo: serving on 127.0.0.1:%u\n", port);
      fflush(stdout);
      echo_serve(listener);
    } else {
      /* Both ends in one process: two lines through a server thread, which
       * gives up waiting for its client after 5 s. */
      ZUThread *server;
      z_socket_set_timeout(listener, 5000);
      server = z_uthread_create(echo_serve, listener, TRUE);
      FILE *lines = tmpfile();
      if (server == NULL || lines == NULL) {
        status = 1;
      } else {
        fputs("hello, zcore\nsockets block with a time-out of their own\n", lines);
        rewind(lines);
        status = echo_client(port, lines);
      }
      if (lines != NULL)
        fclose(lines);
      if (server != NULL) {
        z_uthread_join(server);
        z_uthread_unref(server);
      }
    }
    z_socket_free(listener);
  }
  z_core_shutdown();
  return status;
}
