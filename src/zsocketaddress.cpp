// SPDX-License-Identifier: MIT
/*
 * src/zsocketaddress.cpp: socket addresses: IPv4 endpoints made from text,
 * from the wildcard or loopback address or from a native sockaddr_in, and
 * written back into one.
 *
 * The native record is read and written field by field through its names,
 * so the same code serves platforms whose sockaddr_in starts with a length
 * byte and those (like this one) whose family field is 16 bits wide.
 */
#include <zcore/zsocketaddress.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>

#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "zdiag.h"
#include "zsocketaddress-private.h"

static_assert(Z_SOCKET_FAMILY_INET == AF_INET, "the family values are the platform's own");
static_assert(Z_SOCKET_FAMILY_INET6 == AF_INET6, "the family values are the platform's own");
static_assert(sizeof(sockaddr_in) == 16, "the native IPv4 record is 16 bytes");

static constexpr zsize zz_socket_address_ipv4_size = sizeof(sockaddr_in);
/* The bytes a record must have before its family can be read. */
static constexpr zsize zz_socket_address_family_end =
    offsetof(sockaddr_in, sin_family) + sizeof(((sockaddr_in *)nullptr)->sin_family);

/* host is the address in host byte order: INADDR_ANY or INADDR_LOOPBACK. */
static ZSocketAddress *zz_socket_address_new_fixed(ZSocketFamily family, zuint16 port, zuint32 host,
                                                   const char *message) {
  /* The allocation comes first, so its message does not depend on the
   * family. */
  auto *addr = static_cast<ZSocketAddress *>(z_malloc0(sizeof(ZSocketAddress)));
  if (addr == NULL)
    return z_diag_fail<ZSocketAddress *>(NULL, "%s", message);
  if (family != Z_SOCKET_FAMILY_INET) {
    z_free(addr);
    return NULL;
  }
  const zuint32 network = htonl(host);
  memcpy(addr->addr, &network, sizeof network);
  addr->family = Z_SOCKET_FAMILY_INET;
  addr->port = port;
  return addr;
}

static zuint32 zz_socket_address_host_order(const ZSocketAddress *addr) {
  zuint32 network;
  memcpy(&network, addr->addr, sizeof network);
  return ntohl(network);
}

extern "C" {

Z_API ZSocketAddress *z_socket_address_new_from_native(zconstpointer native, zsize len) noexcept {
  if (native == NULL || len == 0)
    return NULL;
  /* A record too short for its family field says nothing about its
   * family: it is refused before a byte of it is read. */
  if (len < zz_socket_address_family_end)
    return NULL;
  auto *addr = static_cast<ZSocketAddress *>(z_malloc0(sizeof(ZSocketAddress)));
  if (addr == NULL)
    return NULL;
  /* Copied field by field: the caller's record may be unaligned. */
  sa_family_t family;
  memcpy(&family, static_cast<const char *>(native) + offsetof(sockaddr_in, sin_family), sizeof family);
  if (family != AF_INET) {
    z_free(addr);
    return NULL;
  }
  if (len < zz_socket_address_ipv4_size) {
    z_diag_warning("ZSocketAddress::z_socket_address_new_from_native: invalid IPv4 native size");
    z_free(addr);
    return NULL;
  }
  in_port_t port;
  memcpy(&port, static_cast<const char *>(native) + offsetof(sockaddr_in, sin_port), sizeof port);
  memcpy(addr->addr, static_cast<const char *>(native) + offsetof(sockaddr_in, sin_addr), sizeof addr->addr);
  addr->family = Z_SOCKET_FAMILY_INET;
  addr->port = ntohs(port);
  return addr;
}

Z_API ZSocketAddress *z_socket_address_new(const char *address, zuint16 port) noexcept {
  if (address == NULL)
    return NULL;
  auto *addr = static_cast<ZSocketAddress *>(z_malloc0(sizeof(ZSocketAddress)));
  if (addr == NULL)
    return z_diag_fail<ZSocketAddress *>(NULL, "ZSocketAddress::z_socket_address_new: failed to allocate memory");
  addr->port = port;
  if (inet_pton(AF_INET, address, addr->addr) <= 0) {
    z_free(addr);
    return NULL;
  }
  addr->family = Z_SOCKET_FAMILY_INET;
  return addr;
}

Z_API ZSocketAddress *z_socket_address_new_any(ZSocketFamily family, zuint16 port) noexcept {
  return zz_socket_address_new_fixed(family, port, INADDR_ANY,
                                     "ZSocketAddress::z_socket_address_new_any: failed to allocate memory");
}

/* 127.0.0.1, the host every loopback server listens on: the network's own
 * address 127.0.0.0 reaches only a server bound to exactly that. */
Z_API ZSocketAddress *z_socket_address_new_loopback(ZSocketFamily family, zuint16 port) noexcept {
  return zz_socket_address_new_fixed(family, port, INADDR_LOOPBACK,
                                     "ZSocketAddress::z_socket_address_new_loopback: failed to allocate memory");
}

Z_API zboolean z_socket_address_to_native(const ZSocketAddress *addr, zpointer dest, zsize destlen) noexcept {
  if (addr == NULL || dest == NULL || destlen == 0)
    return FALSE;
  if (addr->family != Z_SOCKET_FAMILY_INET) {
    z_diag_warning("ZSocketAddress::z_socket_address_to_native: unsupported socket address");
    return FALSE;
  }
  if (destlen < zz_socket_address_ipv4_size) {
    z_diag_warning("ZSocketAddress::z_socket_address_to_native: invalid buffer size for IPv4");
    return FALSE;
  }
  /* Field by field: a length byte in front of the family, where the
   * platform has one, is the socket calls' business and stays as it is. */
  char *out = static_cast<char *>(dest);
  const sa_family_t family = AF_INET;
  const in_port_t port = htons(addr->port);
  memcpy(out + offsetof(sockaddr_in, sin_addr), addr->addr, sizeof addr->addr);
  memcpy(out + offsetof(sockaddr_in, sin_family), &family, sizeof family);
  memcpy(out + offsetof(sockaddr_in, sin_port), &port, sizeof port);
  memset(out + offsetof(sockaddr_in, sin_zero), 0, sizeof(((sockaddr_in *)nullptr)->sin_zero));
  return TRUE;
}

Z_API zsize z_socket_address_get_native_size(const ZSocketAddress *addr) noexcept {
  if (addr == NULL)
    return 0;
  if (addr->family == Z_SOCKET_FAMILY_INET)
    return zz_socket_address_ipv4_size;
  z_diag_warning("ZSocketAddress::z_socket_address_get_native_size: unsupported socket family");
  return 0;
}

Z_API ZSocketFamily z_socket_address_get_family(const ZSocketAddress *addr) noexcept {
  return addr == NULL ? Z_SOCKET_FAMILY_UNKNOWN : addr->family;
}

Z_API char *z_socket_address_get_address(const ZSocketAddress *addr) noexcept {
  if (addr == NULL || addr->family != Z_SOCKET_FAMILY_INET)
    return NULL;
  char text[INET_ADDRSTRLEN]; /* "255.255.255.255" and its terminator */
  if (inet_ntop(AF_INET, addr->addr, text, sizeof text) == NULL)
    return NULL;
  return z_strdup(text);
}

Z_API zuint16 z_socket_address_get_port(const ZSocketAddress *addr) noexcept {
  return addr == NULL ? 0 : addr->port;
}

Z_API zuint32 z_socket_address_get_flow_info(const ZSocketAddress *addr) noexcept {
  (void)addr;
  return 0;
}

Z_API zuint32 z_socket_address_get_scope_id(const ZSocketAddress *addr) noexcept {
  (void)addr;
  return 0;
}

Z_API void z_socket_address_set_flow_info(ZSocketAddress *addr, zuint32 flowinfo) noexcept {
  (void)addr;
  (void)flowinfo;
}

Z_API void z_socket_address_set_scope_id(ZSocketAddress *addr, zuint32 scope_id) noexcept {
  (void)addr;
  (void)scope_id;
}

Z_API zboolean z_socket_address_is_flow_info_supported(void) noexcept { return FALSE; }

Z_API zboolean z_socket_address_is_scope_id_supported(void) noexcept { return FALSE; }

Z_API zboolean z_socket_address_is_ipv6_supported(void) noexcept { return FALSE; }

Z_API zboolean z_socket_address_is_any(const ZSocketAddress *addr) noexcept {
  if (addr == NULL || addr->family != Z_SOCKET_FAMILY_INET)
    return FALSE;
  return zz_socket_address_host_order(addr) == 0;
}

Z_API zboolean z_socket_address_is_loopback(const ZSocketAddress *addr) noexcept {
  if (addr == NULL || addr->family != Z_SOCKET_FAMILY_INET)
    return FALSE;
  return (zz_socket_address_host_order(addr) >> 24) == 127;
}

Z_API void z_socket_address_free(ZSocketAddress *addr) noexcept { z_free(addr); }

} /* extern "C" */
