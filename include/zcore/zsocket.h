/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zsocket.h: sockets over the platform's BSD socket interface:
 * creation and adoption of descriptors, options and state, connection set-up
 * and data transfer.
 *
 * The descriptor of every socket is non-blocking at the platform level, for
 * its whole life. Whether a socket blocks is the library's own flag: a
 * blocking socket (the default) waits for readiness with its time-out
 * (milliseconds, 0 = no limit) and retries when the platform says the call
 * would block; a non-blocking one makes each call once and hands the
 * would-block condition back as Z_ERROR_IO_WOULD_BLOCK. Calls interrupted by
 * a signal are repeated in both modes, and a time-out is a deadline: signals
 * do not extend it. Sends never raise SIGPIPE; from z_core_init on, the
 * process ignores that signal anyway.
 *
 * Every error argument is an optional ZError ** (see zerror.h): NULL means
 * "don't tell me"; otherwise it must point to NULL and receives a record the
 * caller frees. A NULL socket, buffer or address that a call needs gives
 * Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument"; a socket after
 * z_socket_close gives Z_ERROR_IO_NOT_AVAILABLE, "Socket is already closed",
 * except where a call says otherwise. Platform failures carry the mapped
 * code and the platform's error number as native code.
 *
 * A socket object has no lock: use it from one thread at a time.
 */
#ifndef ZCORE_ZSOCKET_H
#define ZCORE_ZSOCKET_H

#include <zcore/zerror.h>
#include <zcore/zsocketaddress.h>
#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** Socket types, as the platform numbers them. */
#ifdef __cplusplus
typedef enum ZSocketType_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZSocketType_ {
#endif
  Z_SOCKET_TYPE_UNKNOWN = 0,
  Z_SOCKET_TYPE_STREAM = 1,
  Z_SOCKET_TYPE_DATAGRAM = 2,
  Z_SOCKET_TYPE_SEQPACKET = 3
} ZSocketType;

/** IP protocol numbers, passed to the platform unchanged. */
#ifdef __cplusplus
typedef enum ZSocketProtocol_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZSocketProtocol_ {
#endif
  Z_SOCKET_PROTOCOL_UNKNOWN = -1,
  Z_SOCKET_PROTOCOL_DEFAULT = 0, /**< the platform chooses */
  Z_SOCKET_PROTOCOL_TCP = 6,
  Z_SOCKET_PROTOCOL_UDP = 17,
  Z_SOCKET_PROTOCOL_SCTP = 132
} ZSocketProtocol;

/** Which of a socket's two buffers z_socket_set_buffer_size sizes. */
#ifdef __cplusplus
typedef enum ZSocketDirection_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZSocketDirection_ {
#endif
  Z_SOCKET_DIRECTION_SND = 0, /**< the send buffer */
  Z_SOCKET_DIRECTION_RCV = 1  /**< the receive buffer */
} ZSocketDirection;

/** What z_socket_io_condition_wait waits for. */
#ifdef __cplusplus
typedef enum ZSocketIOCondition_ : zint32 { /* in C++ any int a caller passes is a value of the type */
#else
typedef enum ZSocketIOCondition_ {
#endif
  Z_SOCKET_IO_CONDITION_POLLIN = 1, /**< data to read, or a connection to accept */
  Z_SOCKET_IO_CONDITION_POLLOUT = 2 /**< room to write, or a finished connect */
} ZSocketIOCondition;

/** A socket: made by z_socket_new or adopted from a descriptor by
 * z_socket_new_from_fd, set up, connected and used through the calls below,
 * closed for good by z_socket_close, and released by z_socket_free, which
 * closes it first if it is still open. */
/** Thread safety: a socket has no lock; use it from one thread at a time. */
typedef struct ZSocket_ ZSocket;

/* ---------------------------------------------------------- creation */

/** Creates a socket: blocking, time-out 0, backlog 5, not connected, its
 * descriptor non-blocking and close-on-exec. NULL on failure: for an
 * UNKNOWN family, type or protocol ("Invalid input socket family, type or
 * protocol"), a type outside the enumeration ("Unable to create socket with
 * unknown family"), no memory, or the platform's refusal. The caller frees
 * the socket with z_socket_free.
 * @param family the address family
 * @param type the socket type
 * @param protocol the protocol, or Z_SOCKET_PROTOCOL_DEFAULT
 * @param error where a failure is stored, or NULL
 * @return the new socket, or NULL with *error holding one of:
 * - Z_ERROR_IO_INVALID_ARGUMENT: an UNKNOWN or out-of-range argument
 *   (native code 0)
 * - Z_ERROR_IO_NO_RESOURCES: no memory (native code 0), or no descriptor
 *   or buffer left
 * - Z_ERROR_IO_NOT_SUPPORTED: a family, type or protocol the platform
 *   does not offer
 * - Z_ERROR_IO_ACCESS_DENIED, or another platform code as ZError reads
 *   it */
Z_API ZSocket *z_socket_new(ZSocketFamily family, ZSocketType type, ZSocketProtocol protocol,
                            ZError **error) Z_NOEXCEPT;

/** Wraps an existing socket descriptor, learning its type, family, protocol,
 * connection and keep-alive state from the platform, and switches it to
 * non-blocking mode; its close-on-exec flag is left as it is. On success the
 * socket owns fd and closes it when closed or freed. On failure NULL is
 * returned and fd stays open and the caller's: a negative fd ("Unable to
 * create socket from bad fd"), a descriptor that is not a socket ("Failed to
 * call getsockopt() to get socket info for fd"), no memory.
 * @param fd the socket descriptor
 * @param error where a failure is stored, or NULL
 * @return the new socket, or NULL with *error holding
 *   Z_ERROR_IO_INVALID_ARGUMENT for a negative fd (native code 0) or a
 *   descriptor that is not a socket or not open (ENOTSOCK, EBADF),
 *   Z_ERROR_IO_NO_RESOURCES for no memory (native code 0), or another
 *   platform code as ZError reads it */
Z_API ZSocket *z_socket_new_from_fd(zint32 fd, ZError **error) Z_NOEXCEPT;

/* ----------------------------------------------------------- getters */

/* Each getter answers from the object, without a platform call. */

/** The descriptor; -1 for NULL and once the socket is closed.
 * @param socket the socket, or NULL
 * @return the descriptor, or -1 */
Z_API zint32 z_socket_get_fd(const ZSocket *socket) Z_NOEXCEPT;

/** The address family; Z_SOCKET_FAMILY_UNKNOWN for NULL.
 * @param socket the socket, or NULL
 * @return the family */
Z_API ZSocketFamily z_socket_get_family(const ZSocket *socket) Z_NOEXCEPT;

/** The socket type; Z_SOCKET_TYPE_UNKNOWN for NULL.
 * @param socket the socket, or NULL
 * @return the type */
Z_API ZSocketType z_socket_get_type(const ZSocket *socket) Z_NOEXCEPT;

/** The protocol; Z_SOCKET_PROTOCOL_UNKNOWN for NULL.
 * @param socket the socket, or NULL
 * @return the protocol */
Z_API ZSocketProtocol z_socket_get_protocol(const ZSocket *socket) Z_NOEXCEPT;

/** Whether keep-alive is on; FALSE for NULL.
 * @param socket the socket, or NULL
 * @retval TRUE keep-alive is on
 * @retval FALSE it is off, or socket is NULL */
Z_API zboolean z_socket_get_keepalive(const ZSocket *socket) Z_NOEXCEPT;

/** The library's blocking flag; FALSE for NULL.
 * @param socket the socket, or NULL
 * @retval TRUE the socket blocks
 * @retval FALSE it does not, or socket is NULL */
Z_API zboolean z_socket_get_blocking(const ZSocket *socket) Z_NOEXCEPT;

/** The backlog z_socket_listen passes on; -1 for NULL.
 * @param socket the socket, or NULL
 * @return the backlog, or -1 */
Z_API zint32 z_socket_get_listen_backlog(const ZSocket *socket) Z_NOEXCEPT;

/** The time-out in milliseconds (0: no limit); -1 for NULL.
 * @param socket the socket, or NULL
 * @return the time-out, or -1 */
Z_API zint32 z_socket_get_timeout(const ZSocket *socket) Z_NOEXCEPT;

/** The local address as a new object the caller frees with
 * z_socket_address_free; NULL on failure, also when the platform's address
 * is not IPv4 ("Failed to create socket address from native structure").
 * A closed socket reaches the platform and fails there.
 * @param socket the socket
 * @param error where a failure is stored, or NULL
 * @return the address, or NULL with *error holding
 *   Z_ERROR_IO_INVALID_ARGUMENT for NULL (native code 0) or a closed
 *   socket (EBADF), Z_ERROR_IO_FAILED for an address that is not IPv4
 *   (native code 0), or another platform code as ZError reads it */
Z_API ZSocketAddress *z_socket_get_local_address(const ZSocket *socket, ZError **error) Z_NOEXCEPT;

/** The peer's address, as z_socket_get_local_address gives the local one.
 * @param socket the socket
 * @param error where a failure is stored, or NULL
 * @return the address, or NULL with *error holding a code as for
 *   z_socket_get_local_address, or Z_ERROR_IO_NOT_CONNECTED when there is
 *   no peer */
Z_API ZSocketAddress *z_socket_get_remote_address(const ZSocket *socket, ZError **error) Z_NOEXCEPT;

/** Whether the socket is connected, as the library last learnt it; FALSE for
 * NULL.
 * @param socket the socket, or NULL
 * @retval TRUE connected
 * @retval FALSE not connected, or socket is NULL */
Z_API zboolean z_socket_is_connected(const ZSocket *socket) Z_NOEXCEPT;
/** Whether z_socket_close has closed the socket; TRUE for NULL.
 * @param socket the socket, or NULL
 * @retval TRUE closed, or socket is NULL
 * @retval FALSE open */
Z_API zboolean z_socket_is_closed(const ZSocket *socket) Z_NOEXCEPT;

/* ----------------------------------------------------------- setters */

/** Turns the platform's keep-alive option on or off; nothing when it already
 * has that value or for NULL. When the platform refuses, a warning line is
 * printed and the setting is unchanged.
 * @param socket the socket, or NULL
 * @param keepalive TRUE to turn it on */
Z_API void z_socket_set_keepalive(ZSocket *socket, zboolean keepalive) Z_NOEXCEPT;

/** Sets the library's blocking flag; the descriptor is not touched. NULL is
 * ignored.
 * @param socket the socket, or NULL
 * @param blocking TRUE for a blocking socket */
Z_API void z_socket_set_blocking(ZSocket *socket, zboolean blocking) Z_NOEXCEPT;

/** Sets the backlog z_socket_listen passes on; nothing once the socket
 * listens, or for NULL.
 * @param socket the socket, or NULL
 * @param backlog the backlog */
Z_API void z_socket_set_listen_backlog(ZSocket *socket, zint32 backlog) Z_NOEXCEPT;

/** Sets the time-out of the readiness waits in milliseconds; 0 waits without
 * limit and a negative value is taken as 0. NULL is ignored.
 * @param socket the socket, or NULL
 * @param timeout the time-out in milliseconds */
Z_API void z_socket_set_timeout(ZSocket *socket, zint32 timeout) Z_NOEXCEPT;

/** Asks the platform for a send (Z_SOCKET_DIRECTION_SND, and any value but
 * RCV) or receive buffer of size bytes. TRUE on success.
 * @param socket the socket
 * @param dir which buffer
 * @param size its size in bytes
 * @param error where a failure is stored, or NULL
 * @retval TRUE the platform took the size
 * @retval FALSE *error holds Z_ERROR_IO_INVALID_ARGUMENT for NULL, Z_ERROR_IO_NOT_AVAILABLE when
 *   closed (both native code 0), or the platform's refusal as
 *   ZError reads it */
Z_API zboolean z_socket_set_buffer_size(ZSocket *socket, ZSocketDirection dir, zsize size,
                                        ZError **error) Z_NOEXCEPT;

/* ------------------------------------------------- closing and release */

/** Closes the descriptor and marks the socket closed for good. TRUE on
 * success and when already closed; FALSE with the platform's error when
 * the close fails, the socket being closed all the same (a failed close
 * still gives the descriptor up, so it is never closed twice).
 * @param socket the socket
 * @param error where a failure is stored, or NULL
 * @retval TRUE closed now or before
 * @retval FALSE NULL socket (Z_ERROR_IO_INVALID_ARGUMENT, native code 0),
 *   or the close failed (the platform's code as ZError reads it) */
Z_API zboolean z_socket_close(ZSocket *socket, ZError **error) Z_NOEXCEPT;

/** Shuts down reading, writing or both. Both FALSE returns TRUE and does
 * nothing; shutting both clears the connected flag.
 * @param socket the socket
 * @param shutdown_read TRUE to shut reading down
 * @param shutdown_write TRUE to shut writing down
 * @param error where a failure is stored, or NULL
 * @retval TRUE done
 * @retval FALSE *error holds Z_ERROR_IO_INVALID_ARGUMENT for NULL, Z_ERROR_IO_NOT_AVAILABLE when
 *   closed (both native code 0), or the platform's refusal
 *   (Z_ERROR_IO_NOT_CONNECTED, for instance) */
Z_API zboolean z_socket_shutdown(ZSocket *socket, zboolean shutdown_read, zboolean shutdown_write,
                                 ZError **error) Z_NOEXCEPT;

/** Closes the socket if it is open and releases it; NULL is ignored.
 * @param socket the socket, or NULL */
Z_API void z_socket_free(ZSocket *socket) Z_NOEXCEPT;

/* ------------------------------------------------------ connection */

/** Waits until the descriptor is ready for condition (POLLIN, or POLLOUT
 * for any other value), for at most the socket's time-out. FALSE with
 * Z_ERROR_IO_TIMED_OUT, "Timed out while waiting socket condition", when the
 * time-out passes; FALSE with "Failed to call select() on socket" when the
 * wait itself fails. Any descriptor number works.
 * @param socket the socket
 * @param condition what to wait for
 * @param error where a failure is stored, or NULL
 * @retval TRUE ready (or an error or hang-up the next call reports)
 * @retval FALSE *error holds Z_ERROR_IO_INVALID_ARGUMENT for NULL, Z_ERROR_IO_NOT_AVAILABLE when
 *   closed (both native code 0);
 *   Z_ERROR_IO_TIMED_OUT when the time-out passed (its native code is
 *   whatever errno held then, not 0); Z_ERROR_IO_INVALID_ARGUMENT (EBADF)
 *   for a descriptor closed behind the object's back; or the wait's own
 *   failure as ZError reads it */
Z_API zboolean z_socket_io_condition_wait(const ZSocket *socket, ZSocketIOCondition condition,
                                          ZError **error) Z_NOEXCEPT;

/** Binds to address. allow_reuse turns SO_REUSEADDR on, and for datagram
 * sockets SO_REUSEPORT too; both options are always written, and a refusal
 * prints a warning line and is passed over.
 * @param socket the socket
 * @param address the local address
 * @param allow_reuse TRUE to allow reusing the address
 * @param error where a failure is stored, or NULL
 * @retval TRUE bound
 * @retval FALSE *error holds Z_ERROR_IO_INVALID_ARGUMENT for a NULL socket
 *   or address, Z_ERROR_IO_NOT_AVAILABLE when closed (both native code 0),
 *   Z_ERROR_IO_FAILED for an address that is not IPv4 (native code 0),
 *   Z_ERROR_IO_ADDRESS_IN_USE, Z_ERROR_IO_ACCESS_DENIED (a privileged
 *   port), Z_ERROR_IO_INVALID_ARGUMENT (already bound, or not this host's
 *   address), or another platform code as ZError reads it */
Z_API zboolean z_socket_bind(ZSocket *socket, const ZSocketAddress *address, zboolean allow_reuse,
                             ZError **error) Z_NOEXCEPT;

/** Connects to address. A blocking socket waits (with its time-out) for the
 * connection to finish and reports the platform's verdict ("Error in socket
 * layer" when refused). A non-blocking one returns FALSE with
 * Z_ERROR_IO_IN_PROGRESS or Z_ERROR_IO_WOULD_BLOCK and "Couldn't block
 * non-blocking socket": the caller waits for POLLOUT and then calls
 * z_socket_check_connect_result.
 * @param socket the socket
 * @param address the peer's address
 * @param error where a failure is stored, or NULL
 * @retval TRUE connected
 * @retval FALSE not (yet) connected; *error holds one of:
 * - Z_ERROR_IO_INVALID_ARGUMENT: a NULL socket or address;
 *   Z_ERROR_IO_NOT_AVAILABLE: closed; Z_ERROR_IO_FAILED: an address that
 *   is not IPv4 (all native code 0)
 * - Z_ERROR_IO_IN_PROGRESS or Z_ERROR_IO_WOULD_BLOCK: a non-blocking
 *   socket's connect is under way
 * - Z_ERROR_IO_TIMED_OUT: a blocking socket's time-out passed; the attempt
 *   stays pending
 * - Z_ERROR_IO_CONNECTION_REFUSED (also an unreachable host or network),
 *   Z_ERROR_IO_CONNECTED (connected already), or another code as
 *   z_socket_check_connect_result and ZError give it */
Z_API zboolean z_socket_connect(ZSocket *socket, const ZSocketAddress *address, ZError **error) Z_NOEXCEPT;

/** Settles a pending connect without waiting: TRUE and connected when the
 * socket has its peer. FALSE, and not connected, with the platform's reason
 * ("Error in socket layer") when the connect failed; with
 * Z_ERROR_IO_IN_PROGRESS ("Connection is still in progress") while it is
 * still under way, so that the caller may wait for POLLOUT and ask again;
 * with Z_ERROR_IO_NOT_CONNECTED ("Socket is not connected") when the socket
 * has no connection and none pending. A closed socket is not refused here:
 * the platform fails on descriptor -1.
 * @param socket the socket
 * @param error where a failure is stored, or NULL
 * @retval TRUE connected
 * @retval FALSE not connected; *error holds Z_ERROR_IO_INVALID_ARGUMENT
 *   for NULL (native code 0) or a closed socket (EBADF),
 *   Z_ERROR_IO_IN_PROGRESS (native EINPROGRESS), Z_ERROR_IO_NOT_CONNECTED
 *   (native ENOTCONN), or the failed connect's reason as ZError reads it
 *   (Z_ERROR_IO_CONNECTION_REFUSED, Z_ERROR_IO_TIMED_OUT, ...) */
Z_API zboolean z_socket_check_connect_result(ZSocket *socket, ZError **error) Z_NOEXCEPT;

/** Listens with the socket's backlog.
 * @param socket the socket
 * @param error where a failure is stored, or NULL
 * @retval TRUE listening
 * @retval FALSE *error holds Z_ERROR_IO_INVALID_ARGUMENT for NULL, Z_ERROR_IO_NOT_AVAILABLE when
 *   closed (both native code 0), or the platform's refusal
 *   (Z_ERROR_IO_NOT_SUPPORTED for a datagram socket, for instance) */
Z_API zboolean z_socket_listen(ZSocket *socket, ZError **error) Z_NOEXCEPT;

/** Accepts one connection: a new socket, blocking with time-out 0 and
 * backlog 5 whatever the listener's settings, connected, close-on-exec,
 * with the listener's protocol. NULL on failure; on a non-blocking listener
 * without a pending connection, NULL with Z_ERROR_IO_WOULD_BLOCK.
 * @param socket the listening socket
 * @param error where a failure is stored, or NULL
 * @return the new socket, the caller's until z_socket_free, or NULL with
 *   *error holding Z_ERROR_IO_INVALID_ARGUMENT for NULL, Z_ERROR_IO_NOT_AVAILABLE when
 *   closed (both native code 0);
 *   Z_ERROR_IO_WOULD_BLOCK (non-blocking) or Z_ERROR_IO_TIMED_OUT
 *   (blocking, with a time-out) when no connection came;
 *   Z_ERROR_IO_NO_RESOURCES for no memory or no descriptor left; or
 *   another platform code as ZError reads it (Z_ERROR_IO_INVALID_ARGUMENT
 *   for a socket that does not listen) */
Z_API ZSocket *z_socket_accept(const ZSocket *socket, ZError **error) Z_NOEXCEPT;

/* -------------------------------------------------------- transfer */

/** Receives at most buflen bytes with one platform call and returns their
 * count: 0 when a stream's peer has closed, -1 on failure. A buflen of 0
 * reaches the platform (a blocking socket first waits until data or the
 * end of the stream is there, up to its time-out); lengths above the largest signed 32-bit count are
 * cut to it, so that the count always fits the result.
 * @param socket the socket
 * @param buffer where the bytes go
 * @param buflen its size
 * @param error where a failure is stored, or NULL
 * @return the count, 0 at the end of a stream, or -1 with *error holding
 *   Z_ERROR_IO_INVALID_ARGUMENT for a NULL socket or buffer,
 *   Z_ERROR_IO_NOT_AVAILABLE when closed (both native code 0),
 *   Z_ERROR_IO_WOULD_BLOCK (non-blocking) or Z_ERROR_IO_TIMED_OUT
 *   (blocking) when nothing came, Z_ERROR_IO_ABORTED for a reset
 *   connection, Z_ERROR_IO_NOT_CONNECTED, or another platform code as
 *   ZError reads it */
Z_API zssize z_socket_receive(ZSocket *socket, zpointer buffer, zsize buflen, ZError **error) Z_NOEXCEPT;

/** As z_socket_receive, and stores the sender's address in *address when
 * address is not NULL (NULL there for a sender that is not IPv4, and when
 * memory runs out: the data is received all the same); the caller frees
 * it. A buflen of 0 is refused.
 * @param socket the socket
 * @param address where the sender's address goes, or NULL
 * @param buffer where the bytes go
 * @param buflen its size, above 0
 * @param error where a failure is stored, or NULL
 * @return the count, or -1 with *error holding a code as for
 *   z_socket_receive (Z_ERROR_IO_INVALID_ARGUMENT also for a buflen of 0) */
Z_API zssize z_socket_receive_from(ZSocket *socket, ZSocketAddress **address, zpointer buffer, zsize buflen,
                                   ZError **error) Z_NOEXCEPT;

/** Sends at most buflen bytes with one platform call and returns the count,
 * which may be less than buflen; -1 on failure (also when the peer has
 * gone). A buflen of 0 is refused.
 * @param socket the socket
 * @param buffer the bytes
 * @param buflen their number, above 0
 * @param error where a failure is stored, or NULL
 * @return the count, or -1 with *error holding
 *   Z_ERROR_IO_INVALID_ARGUMENT for a NULL socket or buffer or a buflen of
 *   0, Z_ERROR_IO_NOT_AVAILABLE when closed (both native code 0),
 *   Z_ERROR_IO_WOULD_BLOCK (non-blocking) or Z_ERROR_IO_TIMED_OUT
 *   (blocking) when there was no room, Z_ERROR_IO_ABORTED when the peer
 *   has gone, Z_ERROR_IO_NOT_CONNECTED, or another platform code as ZError
 *   reads it */
Z_API zssize z_socket_send(ZSocket *socket, zconstpointer buffer, zsize buflen, ZError **error) Z_NOEXCEPT;

/** Sends a datagram of buflen bytes to address and returns the count; a
 * buflen of 0 sends an empty datagram.
 * @param socket the socket
 * @param address the receiver's address
 * @param buffer the bytes
 * @param buflen their number
 * @param error where a failure is stored, or NULL
 * @return the count, or -1 with *error holding
 *   Z_ERROR_IO_INVALID_ARGUMENT for a NULL socket, address or buffer,
 *   Z_ERROR_IO_NOT_AVAILABLE when closed, Z_ERROR_IO_FAILED for an address
 *   that is not IPv4 (all native code 0), Z_ERROR_IO_INVALID_ARGUMENT
 *   (EMSGSIZE) for a datagram too long, Z_ERROR_IO_WOULD_BLOCK or
 *   Z_ERROR_IO_TIMED_OUT, or another platform code as ZError reads it */
Z_API zssize z_socket_send_to(ZSocket *socket, const ZSocketAddress *address, zconstpointer buffer,
                              zsize buflen, ZError **error) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZSOCKET_H */
