/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zsocketaddress.h: socket addresses, the value object for one
 * IPv4 endpoint (family, address, port), and its conversion to and from the
 * platform's native address record.
 *
 * Only IPv4 addresses can be made: the IPv6 family value exists so that it
 * can be named, but no constructor accepts it. Flow information and scope
 * identifiers are IPv6 notions; their setters accept a value and ignore it.
 */
#ifndef ZCORE_ZSOCKETADDRESS_H
#define ZCORE_ZSOCKETADDRESS_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** Address families. The values are this platform's own address family
 * numbers, so that they reach the socket calls unchanged. */
#ifdef __cplusplus
typedef enum ZSocketFamily_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZSocketFamily_ {
#endif
  Z_SOCKET_FAMILY_UNKNOWN = 0,
  Z_SOCKET_FAMILY_INET = 2,
  Z_SOCKET_FAMILY_INET6 = 10
} ZSocketFamily;

/** An IPv4 address with a port: made by one of the z_socket_address_new
 * calls (or handed out by a socket), read with the getters, and freed by
 * z_socket_address_free. It does not change once made. */
/** Thread safety: an address has no lock; threads may read one together, but
 * not while one thread changes it. */
typedef struct ZSocketAddress_ ZSocketAddress;

/** Makes an address from a native IPv4 record of len bytes (a sockaddr_in).
 * Returns NULL, printing nothing, for a NULL record, a len of 0, a len too
 * short to hold the family field, a record of any other family, and when
 * memory runs out. An IPv4 record shorter than 16 bytes gives NULL and a
 * warning line. No more than 16 bytes are read, whatever len says.
 * @param native the native record
 * @param len its size in bytes
 * @return the new address, the caller's until z_socket_address_free, or
 *   NULL */
Z_API ZSocketAddress *z_socket_address_new_from_native(zconstpointer native, zsize len) Z_NOEXCEPT;

/** Makes an address from dotted-decimal IPv4 text ("192.168.0.1") and a
 * port in host byte order. IPv6 text, host names and anything else give
 * NULL without a message; when memory runs out an error line is printed
 * and NULL is returned, as it is for a NULL address. The caller frees the
 * result with z_socket_address_free.
 * @param address the dotted-decimal text
 * @param port the port in host byte order
 * @return the new address, or NULL */
Z_API ZSocketAddress *z_socket_address_new(const char *address, zuint16 port) Z_NOEXCEPT;

/** The wildcard address 0.0.0.0 with port. NULL without a message for any
 * family but Z_SOCKET_FAMILY_INET; an error line when memory runs out.
 * @param family Z_SOCKET_FAMILY_INET
 * @param port the port in host byte order
 * @return the new address, or NULL */
Z_API ZSocketAddress *z_socket_address_new_any(ZSocketFamily family, zuint16 port) Z_NOEXCEPT;

/** The loopback host 127.0.0.1 (INADDR_LOOPBACK) with port, which reaches a
 * server bound to it or to the wildcard address. NULL without a message for
 * any family but Z_SOCKET_FAMILY_INET; an error line when memory runs out.
 * @param family Z_SOCKET_FAMILY_INET
 * @param port the port in host byte order
 * @return the new address, or NULL */
Z_API ZSocketAddress *z_socket_address_new_loopback(ZSocketFamily family, zuint16 port) Z_NOEXCEPT;

/** Writes addr as a native 16-byte sockaddr_in into dest, which holds destlen
 * bytes, and returns TRUE. Bytes past the sixteenth are not touched. FALSE
 * without a message for a NULL addr or dest or a destlen of 0; FALSE with a
 * warning line when destlen is below 16 or the address is not IPv4.
 * @param addr the address
 * @param dest where the record goes
 * @param destlen the bytes dest holds
 * @retval TRUE the record was written
 * @retval FALSE nothing was written */
Z_API zboolean z_socket_address_to_native(const ZSocketAddress *addr, zpointer dest, zsize destlen) Z_NOEXCEPT;

/** The size of addr's native record: 16 for IPv4; 0 for NULL, and 0 with a
 * warning line for any other family.
 * @param addr the address, or NULL
 * @return the size in bytes, or 0 */
Z_API zsize z_socket_address_get_native_size(const ZSocketAddress *addr) Z_NOEXCEPT;

/** addr's family; Z_SOCKET_FAMILY_UNKNOWN for NULL.
 * @param addr the address, or NULL
 * @return the family */
Z_API ZSocketFamily z_socket_address_get_family(const ZSocketAddress *addr) Z_NOEXCEPT;

/** The address as new dotted-decimal text, which the caller frees with
 * z_free; NULL for NULL, for an unknown family and when memory runs out.
 * @param addr the address, or NULL
 * @return the caller's text, or NULL */
Z_API char *z_socket_address_get_address(const ZSocketAddress *addr) Z_NOEXCEPT;

/** The port in host byte order; 0 for NULL.
 * @param addr the address, or NULL
 * @return the port, or 0 */
Z_API zuint16 z_socket_address_get_port(const ZSocketAddress *addr) Z_NOEXCEPT;

/** @{ */
/** Always 0: no IPv6 address can be made here.
 * @param addr the address, not read
 * @return 0 */
Z_API zuint32 z_socket_address_get_flow_info(const ZSocketAddress *addr) Z_NOEXCEPT;
Z_API zuint32 z_socket_address_get_scope_id(const ZSocketAddress *addr) Z_NOEXCEPT;
/** @} */

/** Accepts a flow label and stores nothing.
 * @param addr the address, not changed
 * @param flowinfo ignored */
Z_API void z_socket_address_set_flow_info(ZSocketAddress *addr, zuint32 flowinfo) Z_NOEXCEPT;

/** Accepts a scope identifier and stores nothing.
 * @param addr the address, not changed
 * @param scope_id ignored */
Z_API void z_socket_address_set_scope_id(ZSocketAddress *addr, zuint32 scope_id) Z_NOEXCEPT;

/** @{ */
/** All FALSE in this build.
 * @retval FALSE always */
Z_API zboolean z_socket_address_is_flow_info_supported(void) Z_NOEXCEPT;
Z_API zboolean z_socket_address_is_scope_id_supported(void) Z_NOEXCEPT;
Z_API zboolean z_socket_address_is_ipv6_supported(void) Z_NOEXCEPT;
/** @} */

/** TRUE when addr is the IPv4 wildcard 0.0.0.0; FALSE for NULL.
 * @param addr the address, or NULL
 * @retval TRUE it is 0.0.0.0
 * @retval FALSE it is not, or addr is NULL */
Z_API zboolean z_socket_address_is_any(const ZSocketAddress *addr) Z_NOEXCEPT;

/** TRUE when addr lies in the loopback network 127.0.0.0/8; FALSE for
 * NULL.
 * @param addr the address, or NULL
 * @retval TRUE it is in 127.0.0.0/8
 * @retval FALSE it is not, or addr is NULL */
Z_API zboolean z_socket_address_is_loopback(const ZSocketAddress *addr) Z_NOEXCEPT;

/** Releases addr; NULL is ignored.
 * @param addr the address, or NULL */
Z_API void z_socket_address_free(ZSocketAddress *addr) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZSOCKETADDRESS_H */
