// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zsocketaddress_sweep.cpp: the socket addresses' workload for
 * the allocation-failure sweep. Each constructor either gives the address
 * asked for or NULL (with the error line its header promises); text that is
 * no IPv4 address and families other than IPv4 give NULL whatever memory
 * does.
 */
#include <netinet/in.h>
#include <string.h>

#include "zsweep.h"

/* Frees addr after checking what a successful constructor gave. */
static void zz_address_check(ZSweepRun &run, ZSocketAddress *addr, const char *text, zuint16 port) {
  char *got = z_socket_address_get_address(addr);
  if (run.op("z_socket_address_get_address", got != NULL))
    run.check(strcmp(got, text) == 0, "the address has another text");
  z_free(got);
  run.check(z_socket_address_get_port(addr) == port, "the address has another port");
  run.check(z_socket_address_get_family(addr) == Z_SOCKET_FAMILY_INET, "the address has another family");
  z_socket_address_free(addr);
}

ZSWEEP_WORKLOAD(socket_addresses) {
  ZSocketAddress *addr = z_socket_address_new("192.168.0.1", 8080);
  if (run.op_printing("z_socket_address_new", addr != NULL))
    zz_address_check(run, addr, "192.168.0.1", 8080);
  addr = z_socket_address_new_any(Z_SOCKET_FAMILY_INET, 1);
  if (run.op_printing("z_socket_address_new_any", addr != NULL)) {
    run.check(z_socket_address_is_any(addr), "the wildcard is not the wildcard");
    zz_address_check(run, addr, "0.0.0.0", 1);
  }
  addr = z_socket_address_new_loopback(Z_SOCKET_FAMILY_INET, 2);
  if (run.op_printing("z_socket_address_new_loopback", addr != NULL)) {
    run.check(z_socket_address_is_loopback(addr), "the loopback address is not on the loopback network");
    zz_address_check(run, addr, "127.0.0.1", 2);
  }

  sockaddr_in native;
  memset(&native, 0, sizeof native);
  native.sin_family = AF_INET;
  native.sin_port = htons(9);
  native.sin_addr.s_addr = htonl(0x0A000001);
  addr = z_socket_address_new_from_native(&native, sizeof native);
  if (run.op("z_socket_address_new_from_native", addr != NULL)) {
    sockaddr_in back;
    run.check(z_socket_address_to_native(addr, &back, sizeof back) && back.sin_port == native.sin_port &&
                  back.sin_addr.s_addr == native.sin_addr.s_addr,
              "the native record did not come back");
    zz_address_check(run, addr, "10.0.0.1", 9);
  }

  /* Refused whatever memory does: they allocate, but never succeed. */
  run.check(z_socket_address_new("::1", 1) == NULL, "IPv6 text gave an address");
  run.check(z_socket_address_new("host.example", 1) == NULL, "a host name gave an address");
  run.check(z_socket_address_new_any(Z_SOCKET_FAMILY_INET6, 1) == NULL, "an IPv6 wildcard was made");
  run.check(z_socket_address_new_loopback(Z_SOCKET_FAMILY_INET6, 1) == NULL, "an IPv6 loopback was made");
  native.sin_family = AF_INET6;
  run.check(z_socket_address_new_from_native(&native, sizeof native) == NULL, "an IPv6 record gave an address");
  run.begin();
}
