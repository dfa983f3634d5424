// SPDX-License-Identifier: MIT
/*
 * src/zsocket.cpp: sockets over the platform's BSD socket calls, made
 * directly.
 *
 * Divisions:
 *   - errors and the native address buffer;
 *   - descriptor flags (non-blocking, close-on-exec) and what an adopted
 *     descriptor tells about itself;
 *   - creation, getters, setters, close, shutdown, release;
 *   - the readiness wait and the wait-and-call loop;
 *   - bind, connect, listen, accept, and the data calls.
 *
 * Every descriptor is non-blocking at the platform level from creation on;
 * the blocking flag is the library's own, and a blocking socket is emulated
 * by waiting for readiness with the socket's time-out around calls that
 * would block. The wait is poll(): unlike a select() set it has no upper
 * bound on descriptor numbers. A time-out is a deadline for the whole
 * operation, so that signals arriving during the wait do not extend it.
 */
#include <zcore/zsocket.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <zcore/zmem.h>

#include "zdiag.h"
#include "zerror-private.h"
#include "zsocket-private.h"
#include "zsysclose-private.h"

/* --------------------------------------------------------------- errors */

static const char zz_socket_bad_argument[] = "Invalid input argument";

/* The native address buffer of getsockname, getpeername and recvfrom, and
 * of the records that bind, connect and sendto are given. */
union ZSocketNative {
  sockaddr sa;
  sockaddr_storage storage;
  unsigned char bytes[132];
};
static constexpr socklen_t zz_socket_native_size = 132;

/* Sets the error of a failed platform call, its number read first, before
 * anything else can change it. */
static void zz_socket_set_mapped(ZError **error, const char *message) {
  const zint32 n = z_error_get_last_net();
  z_error_set_error_p(error, z_error_get_io_from_system(n), n, message);
}

template <typename T>
static T zz_socket_fail(ZError **error, T result, zint32 code, const char *message) {
  z_error_set_error_p(error, code, 0, message);
  return result;
}

template <typename T>
static T zz_socket_fail_mapped(ZError **error, T result, const char *message) {
  zz_socket_set_mapped(error, message);
  return result;
}

static zboolean zz_socket_check(const ZSocket *socket, ZError **error) {
  if (!socket->closed)
    return TRUE;
  z_error_set_error_p(error, Z_ERROR_IO_NOT_AVAILABLE, 0, "Socket is already closed");
  return FALSE;
}

/* ------------------------------------------------------ descriptor flags */

static zboolean zz_socket_set_fd_blocking(zint32 fd, zboolean blocking, ZError **error) {
  int flags = fcntl(fd, F_GETFL, 0);
  const bool known = flags != -1;
  if (!known) {
    z_diag_warning("ZSocket::zz_socket_set_fd_blocking: fcntl() failed");
    flags = 0;
  }
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  /* Sockets made here are born non-blocking; they need no second call. */
  if (known && wanted == flags)
    return TRUE;
  if (fcntl(fd, F_SETFL, wanted) == -1)
    return zz_socket_fail_mapped(error, FALSE, "Failed to set socket blocking flags");
  return TRUE;
}

/* Sets close-on-exec unless the descriptor has it already; FALSE only when
 * setting it failed (a descriptor whose flags cannot even be read is passed
 * over). */
static bool zz_socket_set_cloexec(zint32 fd) {
  const int flags = fcntl(fd, F_GETFD, 0);
  if (flags == -1 || (flags & FD_CLOEXEC) != 0)
    return true;
  return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != -1;
}

/* Creation flags that spare a window in which another thread's fork and
 * exec would inherit the descriptor, where the platform has them. */
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
static constexpr int zz_socket_open_flags = SOCK_CLOEXEC | SOCK_NONBLOCK;
static int zz_socket_accept_fd(int fd) { return accept4(fd, NULL, NULL, zz_socket_open_flags); }
#else
static constexpr int zz_socket_open_flags = 0;
static int zz_socket_accept_fd(int fd) { return accept(fd, NULL, NULL); }
#endif

/* Sends must not raise SIGPIPE even when the program has taken the
 * signal's disposition back after z_core_init. */
#ifdef MSG_NOSIGNAL
static constexpr int zz_socket_send_flags = MSG_NOSIGNAL;
#else
static constexpr int zz_socket_send_flags = 0;
#endif

static ZSocketType zz_socket_type_from_native(int type) {
  switch (type) {
    case SOCK_STREAM:
      return Z_SOCKET_TYPE_STREAM;
    case SOCK_DGRAM:
      return Z_SOCKET_TYPE_DATAGRAM;
    case SOCK_SEQPACKET:
      return Z_SOCKET_TYPE_SEQPACKET;
    default:
      return Z_SOCKET_TYPE_UNKNOWN;
  }
}

static zboolean zz_socket_set_details_from_fd(ZSocket *socket, ZError **error) {
  int value = 0;
  socklen_t len = sizeof value;
  if (getsockopt(socket->fd, SOL_SOCKET, SO_TYPE, &value, &len) != 0)
    return zz_socket_fail_mapped(error, FALSE, "Failed to call getsockopt() to get socket info for fd");
  if (len != sizeof value)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT,
                          "Failed to get socket info for fd, bad option length");
  socket->type = zz_socket_type_from_native(value);

  ZSocketNative native;
  memset(&native, 0, sizeof native);
  socklen_t native_len = zz_socket_native_size;
  if (getsockname(socket->fd, &native.sa, &native_len) != 0)
    return zz_socket_fail_mapped(error, FALSE, "Failed to call getsockname() to get socket address info");
  switch (native.sa.sa_family) {
    case AF_INET:
      socket->family = Z_SOCKET_FAMILY_INET;
      break;
    case AF_INET6:
      socket->family = Z_SOCKET_FAMILY_INET6;
      break;
    default:
      socket->family = Z_SOCKET_FAMILY_UNKNOWN;
  }

  if (socket->family != Z_SOCKET_FAMILY_UNKNOWN) {
    switch (socket->type) {
      case Z_SOCKET_TYPE_STREAM:
        socket->protocol = Z_SOCKET_PROTOCOL_TCP;
        break;
      case Z_SOCKET_TYPE_DATAGRAM:
        socket->protocol = Z_SOCKET_PROTOCOL_UDP;
        break;
      case Z_SOCKET_TYPE_SEQPACKET:
        socket->protocol = Z_SOCKET_PROTOCOL_SCTP;
        break;
      default:
        break;
    }
    native_len = zz_socket_native_size;
    if (getpeername(socket->fd, &native.sa, &native_len) == 0)
      socket->connected = TRUE;
  }

  value = 0;
  len = sizeof value;
  if (getsockopt(socket->fd, SOL_SOCKET, SO_KEEPALIVE, &value, &len) != 0) {
    socket->keepalive = FALSE;
  } else {
    if (len != sizeof value)
      z_diag_warning("ZSocket::zz_socket_set_details_from_fd: getsockopt() with SO_KEEPALIVE failed");
    socket->keepalive = value != 0;
  }
  return TRUE;
}

/* -------------------------------------------------------- lifecycle */

zboolean z_socket_init_once(void) noexcept {
  /* A write to a stream whose peer has gone then reports an error instead
   * of ending the process. The disposition is not restored at shutdown:
   * the program may have come to rely on it. */
  signal(SIGPIPE, SIG_IGN);
  return TRUE;
}

void z_socket_close_once(void) noexcept {}

extern "C" {

/* --------------------------------------------------------- creation */

Z_API ZSocket *z_socket_new(ZSocketFamily family, ZSocketType type, ZSocketProtocol protocol,
                            ZError **error) noexcept {
  if (family == Z_SOCKET_FAMILY_UNKNOWN || type == Z_SOCKET_TYPE_UNKNOWN || protocol == Z_SOCKET_PROTOCOL_UNKNOWN)
    return zz_socket_fail<ZSocket *>(error, NULL, Z_ERROR_IO_INVALID_ARGUMENT,
                                     "Invalid input socket family, type or protocol");
  int native_type;
  switch (type) {
    case Z_SOCKET_TYPE_STREAM:
      native_type = SOCK_STREAM;
      break;
    case Z_SOCKET_TYPE_DATAGRAM:
      native_type = SOCK_DGRAM;
      break;
    case Z_SOCKET_TYPE_SEQPACKET:
      native_type = SOCK_SEQPACKET;
      break;
    default:
      return zz_socket_fail<ZSocket *>(error, NULL, Z_ERROR_IO_INVALID_ARGUMENT,
                                       "Unable to create socket with unknown family");
  }
  auto *socket = static_cast<ZSocket *>(z_malloc0(sizeof(ZSocket)));
  if (socket == NULL)
    return zz_socket_fail<ZSocket *>(error, NULL, Z_ERROR_IO_NO_RESOURCES, "Failed to allocate memory for socket");

  const int fd = ::socket(family, native_type | zz_socket_open_flags, protocol);
  if (fd < 0) {
    zz_socket_set_mapped(error, "Failed to call socket() to create socket");
    z_free(socket);
    return NULL;
  }
  if (!zz_socket_set_cloexec(fd))
    z_diag_warning("ZSocket::z_socket_new: fcntl() with FD_CLOEXEC failed");
  socket->fd = fd;
  if (!zz_socket_set_fd_blocking(fd, FALSE, error)) {
    z_socket_free(socket);
    return NULL;
  }
  socket->timeout = 0;
  socket->blocking = TRUE;
  socket->family = family;
  socket->protocol = protocol;
  socket->type = type;
  z_socket_set_listen_backlog(socket, 5);
  return socket;
}

Z_API ZSocket *z_socket_new_from_fd(zint32 fd, ZError **error) noexcept {
  if (fd < 0)
    return zz_socket_fail<ZSocket *>(error, NULL, Z_ERROR_IO_INVALID_ARGUMENT, "Unable to create socket from bad fd");
  auto *socket = static_cast<ZSocket *>(z_malloc0(sizeof(ZSocket)));
  if (socket == NULL)
    return zz_socket_fail<ZSocket *>(error, NULL, Z_ERROR_IO_NO_RESOURCES, "Failed to allocate memory for socket");
  socket->fd = fd;
  /* On failure the descriptor stays the caller's, open. */
  if (!zz_socket_set_details_from_fd(socket, error) || !zz_socket_set_fd_blocking(fd, FALSE, error)) {
    z_free(socket);
    return NULL;
  }
  z_socket_set_listen_backlog(socket, 5);
  socket->timeout = 0;
  socket->blocking = TRUE;
  return socket;
}

/* ---------------------------------------------------------- getters */

Z_API zint32 z_socket_get_fd(const ZSocket *socket) noexcept { return socket == NULL ? -1 : socket->fd; }

Z_API ZSocketFamily z_socket_get_family(const ZSocket *socket) noexcept {
  return socket == NULL ? Z_SOCKET_FAMILY_UNKNOWN : static_cast<ZSocketFamily>(socket->family);
}

Z_API ZSocketType z_socket_get_type(const ZSocket *socket) noexcept {
  return socket == NULL ? Z_SOCKET_TYPE_UNKNOWN : static_cast<ZSocketType>(socket->type);
}

Z_API ZSocketProtocol z_socket_get_protocol(const ZSocket *socket) noexcept {
  return socket == NULL ? Z_SOCKET_PROTOCOL_UNKNOWN : static_cast<ZSocketProtocol>(socket->protocol);
}

Z_API zboolean z_socket_get_keepalive(const ZSocket *socket) noexcept {
  return socket == NULL ? FALSE : socket->keepalive;
}

Z_API zboolean z_socket_get_blocking(const ZSocket *socket) noexcept {
  return socket == NULL ? FALSE : socket->blocking;
}

Z_API zint32 z_socket_get_listen_backlog(const ZSocket *socket) noexcept {
  return socket == NULL ? -1 : socket->listen_backlog;
}

Z_API zint32 z_socket_get_timeout(const ZSocket *socket) noexcept { return socket == NULL ? -1 : socket->timeout; }

static ZSocketAddress *zz_socket_get_address(const ZSocket *socket, bool remote, ZError **error) {
  if (socket == NULL)
    return zz_socket_fail<ZSocketAddress *>(error, NULL, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  ZSocketNative native;
  memset(&native, 0, sizeof native);
  socklen_t len = zz_socket_native_size;
  if (remote ? getpeername(socket->fd, &native.sa, &len) < 0 : getsockname(socket->fd, &native.sa, &len) < 0)
    return zz_socket_fail_mapped<ZSocketAddress *>(
        error, NULL,
        remote ? "Failed to call getpeername() to get remote socket address"
               : "Failed to call getsockname() to get local socket address");
  /* The platform reports the record's full length even when it had to
   * cut it to the buffer. */
  ZSocketAddress *address = z_socket_address_new_from_native(&native, len < zz_socket_native_size ? len : zz_socket_native_size);
  if (address == NULL)
    return zz_socket_fail<ZSocketAddress *>(error, NULL, Z_ERROR_IO_FAILED,
                                            "Failed to create socket address from native structure");
  return address;
}

Z_API ZSocketAddress *z_socket_get_local_address(const ZSocket *socket, ZError **error) noexcept {
  return zz_socket_get_address(socket, false, error);
}

Z_API ZSocketAddress *z_socket_get_remote_address(const ZSocket *socket, ZError **error) noexcept {
  return zz_socket_get_address(socket, true, error);
}

Z_API zboolean z_socket_is_connected(const ZSocket *socket) noexcept {
  return socket == NULL ? FALSE : socket->connected;
}

Z_API zboolean z_socket_is_closed(const ZSocket *socket) noexcept { return socket == NULL ? TRUE : socket->closed; }

/* ---------------------------------------------------------- setters */

Z_API void z_socket_set_keepalive(ZSocket *socket, zboolean keepalive) noexcept {
  if (socket == NULL)
    return;
  const zuint32 wanted = keepalive != 0;
  if (wanted == socket->keepalive)
    return;
  const int value = static_cast<int>(wanted);
  if (setsockopt(socket->fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) != 0) {
    z_diag_warning("ZSocket::z_socket_set_keepalive: setsockopt() with SO_KEEPALIVE failed");
    return;
  }
  socket->keepalive = wanted;
}

Z_API void z_socket_set_blocking(ZSocket *socket, zboolean blocking) noexcept {
  if (socket != NULL)
    socket->blocking = blocking != 0;
}

Z_API void z_socket_set_listen_backlog(ZSocket *socket, zint32 backlog) noexcept {
  if (socket != NULL && !socket->listening)
    socket->listen_backlog = backlog;
}

Z_API void z_socket_set_timeout(ZSocket *socket, zint32 timeout) noexcept {
  if (socket != NULL)
    socket->timeout = timeout < 0 ? 0 : timeout;
}

Z_API zboolean z_socket_set_buffer_size(ZSocket *socket, ZSocketDirection dir, zsize size, ZError **error) noexcept {
  if (socket == NULL)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return FALSE;
  const int option = dir == Z_SOCKET_DIRECTION_RCV ? SO_RCVBUF : SO_SNDBUF;
  const zint32 value = static_cast<zint32>(size);
  if (setsockopt(socket->fd, SOL_SOCKET, option, &value, sizeof value) != 0)
    return zz_socket_fail_mapped(error, FALSE, "Failed to call setsockopt() on socket to set buffer size");
  return TRUE;
}

/* --------------------------------------------- closing and release */

Z_API zboolean z_socket_close(ZSocket *socket, ZError **error) noexcept {
  if (socket == NULL)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (socket->closed)
    return TRUE;
  /* A failed close still gives the number up (or it was not ours): the
   * object lets go of it either way, so that no later call, z_socket_free
   * included, closes a number the process may meanwhile have reused. */
  const bool failed = z_sys_close(socket->fd) != 0;
  socket->connected = FALSE;
  socket->closed = TRUE;
  socket->listening = FALSE;
  socket->fd = -1;
  if (failed)
    return zz_socket_fail_mapped(error, FALSE, "Failed to close socket");
  return TRUE;
}

Z_API zboolean z_socket_shutdown(ZSocket *socket, zboolean shutdown_read, zboolean shutdown_write,
                                 ZError **error) noexcept {
  if (socket == NULL)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return FALSE;
  if (!shutdown_read && !shutdown_write)
    return TRUE;
  int how;
  if (shutdown_read == TRUE && shutdown_write == TRUE)
    how = SHUT_RDWR;
  else if (shutdown_read == TRUE)
    how = SHUT_RD;
  else
    how = SHUT_WR;
  if (shutdown(socket->fd, how) != 0)
    return zz_socket_fail_mapped(error, FALSE, "Failed to call shutdown() on socket");
  if (how == SHUT_RDWR)
    socket->connected = FALSE;
  return TRUE;
}

Z_API void z_socket_free(ZSocket *socket) noexcept {
  if (socket == NULL)
    return;
  /* A close that fails leaves nothing the caller could still do. */
  (void)z_socket_close(socket, NULL);
  z_free(socket);
}

} /* extern "C" */

/* ---------------------------------------- the wait and the loop */

/* The end of the time one operation may wait, fixed at its first wait. */
struct ZSocketDeadline {
  zint32 timeout; /* milliseconds; 0 = no limit */
  bool started = false;
  zint64 end_ns = 0;

  explicit ZSocketDeadline(zint32 ms) : timeout(ms) {}

  static zint64 now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<zint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }

  /* The poll() time-out for the time that remains: -1 without a limit,
   * otherwise whole milliseconds rounded up, so that a wait ends at or
   * after the deadline, never early. */
  int remaining_ms() {
    if (timeout <= 0)
      return -1;
    const zint64 now = now_ns();
    if (!started) {
      started = true;
      end_ns = now + static_cast<zint64>(timeout) * 1000000;
    }
    const zint64 left = end_ns - now;
    if (left <= 0)
      return 0;
    const zint64 ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
};

static zboolean zz_socket_wait(const ZSocket *socket, ZSocketIOCondition condition, ZSocketDeadline &deadline,
                               ZError **error) {
  pollfd entry;
  entry.fd = socket->fd;
  entry.events = condition == Z_SOCKET_IO_CONDITION_POLLIN ? POLLIN : POLLOUT;
  for (;;) {
    entry.revents = 0;
    const int result = poll(&entry, 1, deadline.remaining_ms());
    if (result > 0) {
      /* A descriptor that is not open: the caller closed it behind the
       * object's back. Reported as select() reports it. */
      if ((entry.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return zz_socket_fail_mapped(error, FALSE, "Failed to call select() on socket");
      }
      /* Readiness, or an error or hang-up that the following call will
       * report. */
      return TRUE;
    }
    if (result == 0) {
      z_error_set_error_p(error, Z_ERROR_IO_TIMED_OUT, z_error_get_last_net(),
                          "Timed out while waiting socket condition");
      return FALSE;
    }
    if (z_error_get_last_net() == EINTR)
      continue; /* for the time that remains */
    return zz_socket_fail_mapped(error, FALSE, "Failed to call select() on socket");
  }
}

/* Runs call (one platform call, negative on failure with errno set) the way
 * the socket's blocking flag asks: a blocking socket waits for condition
 * and calls again while the platform says the call would block, until the
 * socket's time-out; an interrupted call is repeated in both modes.
 *
 * The call comes first and the wait only when the call would block: the
 * results are those of waiting first, and the benchmarks
 * (bench/zsocket_bench.cpp) measured it faster for streams and datagrams
 * alike, since data or room is usually there already. */
template <typename Call>
static auto zz_socket_io(const ZSocket *socket, ZSocketIOCondition condition, const char *message, ZError **error,
                         Call call) -> decltype(call()) {
  ZSocketDeadline deadline(socket->timeout);
  for (;;) {
    const auto result = call();
    if (result >= 0)
      return result;
    const zint32 n = z_error_get_last_net();
    if (n == EINTR)
      continue;
    const ZErrorIO code = z_error_get_io_from_system(n);
    if (socket->blocking && code == Z_ERROR_IO_WOULD_BLOCK) {
      if (!zz_socket_wait(socket, condition, deadline, error))
        return -1;
      continue;
    }
    z_error_set_error_p(error, code, n, message);
    return -1;
  }
}

/* The platform's counts are signed 32-bit here; a longer request is cut so
 * that what comes back always fits. */
static size_t zz_socket_clamp(zsize buflen) { return buflen > INT32_MAX ? INT32_MAX : buflen; }

static bool zz_socket_to_native(const ZSocketAddress *address, ZSocketNative &native, ZError **error) {
  memset(&native, 0, sizeof native);
  if (z_socket_address_to_native(address, &native, zz_socket_native_size))
    return true;
  z_error_set_error_p(error, Z_ERROR_IO_FAILED, 0, "Failed to convert socket address to native structure");
  return false;
}

static void zz_socket_set_reuse(const ZSocket *socket, int option, bool on, const char *warning) {
  const zint32 value = on ? 1 : 0;
  if (setsockopt(socket->fd, SOL_SOCKET, option, &value, sizeof value) != 0)
    z_diag_warning("%s", warning);
}

extern "C" {

Z_API zboolean z_socket_io_condition_wait(const ZSocket *socket, ZSocketIOCondition condition,
                                          ZError **error) noexcept {
  if (socket == NULL)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return FALSE;
  ZSocketDeadline deadline(socket->timeout);
  return zz_socket_wait(socket, condition, deadline, error);
}

/* ------------------------------------------------------ connection */

Z_API zboolean z_socket_bind(ZSocket *socket, const ZSocketAddress *address, zboolean allow_reuse,
                             ZError **error) noexcept {
  if (socket == NULL || address == NULL)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return FALSE;
  /* Both options are written every time, so that a descriptor adopted with
   * either one set gets what this call asks for. */
  zz_socket_set_reuse(socket, SO_REUSEADDR, allow_reuse == TRUE,
                      "ZSocket::z_socket_bind: setsockopt() with SO_REUSEADDR failed");
  zz_socket_set_reuse(socket, SO_REUSEPORT, allow_reuse == TRUE && socket->type == Z_SOCKET_TYPE_DATAGRAM,
                      "ZSocket::z_socket_bind: setsockopt() with SO_REUSEPORT failed");
  ZSocketNative native;
  if (!zz_socket_to_native(address, native, error))
    return FALSE;
  if (bind(socket->fd, &native.sa, z_socket_address_get_native_size(address)) < 0)
    return zz_socket_fail_mapped(error, FALSE, "Failed to call bind() on socket");
  return TRUE;
}

Z_API zboolean z_socket_connect(ZSocket *socket, const ZSocketAddress *address, ZError **error) noexcept {
  if (socket == NULL || address == NULL)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return FALSE;
  ZSocketNative native;
  if (!zz_socket_to_native(address, native, error))
    return FALSE;
  const socklen_t size = z_socket_address_get_native_size(address);
  int result;
  do
    result = connect(socket->fd, &native.sa, size);
  while (result < 0 && z_error_get_last_net() == EINTR);
  if (result == 0) {
    socket->connected = TRUE;
    return TRUE;
  }
  const zint32 n = z_error_get_last_net();
  const ZErrorIO code = z_error_get_io_from_system(n);
  if (code != Z_ERROR_IO_WOULD_BLOCK && code != Z_ERROR_IO_IN_PROGRESS) {
    z_error_set_error_p(error, code, n, "Failed to call connect() on socket");
    return FALSE;
  }
  if (!socket->blocking) {
    z_error_set_error_p(error, code, n, "Couldn't block non-blocking socket");
    return FALSE;
  }
  /* A time-out leaves the attempt pending. */
  ZSocketDeadline deadline(socket->timeout);
  if (!zz_socket_wait(socket, Z_SOCKET_IO_CONDITION_POLLOUT, deadline, error) ||
      !z_socket_check_connect_result(socket, error))
    return FALSE;
  socket->connected = TRUE;
  return TRUE;
}

/* Whether the descriptor has a peer: 1 yes, 0 not (yet), -1 when the
 * question failed for another reason, with the number left for the error. */
static int zz_socket_has_peer(int fd) {
  sockaddr_storage peer;
  socklen_t peer_len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_len) == 0)
    return 1;
  return z_error_get_last_net() == ENOTCONN ? 0 : -1;
}

/* The error a finished connect left, 0 for none; -1 when it cannot be read. */
static zint32 zz_socket_pending_error(int fd) {
  zint32 value = 0;
  socklen_t len = sizeof value;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) < 0 ? -1 : value;
}

Z_API zboolean z_socket_check_connect_result(ZSocket *socket, ZError **error) noexcept {
  if (socket == NULL)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  socket->connected = FALSE;
  zint32 value = zz_socket_pending_error(socket->fd);
  if (value < 0)
    return zz_socket_fail_mapped(error, FALSE, "Failed to call getsockopt() to get connection status");
  /* No error pending says only that nothing has failed yet: a connect
   * still under way shows none either. The socket is connected when it has
   * a peer. Without one, a descriptor that is not yet writable is still
   * connecting; one that is writable has finished since the first look or
   * has no connection at all (it never asked for one, or an earlier call
   * read the failure), so both are looked at once more. */
  for (int look = 0; value == 0; look++) {
    const int has_peer = zz_socket_has_peer(socket->fd);
    if (has_peer < 0)
      return zz_socket_fail_mapped(error, FALSE, "Failed to call getpeername() to get connection status");
    if (has_peer == 1) {
      socket->connected = TRUE;
      return TRUE;
    }
    if (look == 1) {
      z_error_set_error_p(error, Z_ERROR_IO_NOT_CONNECTED, ENOTCONN, "Socket is not connected");
      return FALSE;
    }
    pollfd probe = {socket->fd, POLLOUT, 0};
    int ready;
    do
      ready = poll(&probe, 1, 0);
    while (ready < 0 && z_error_get_last_net() == EINTR);
    if (ready == 0) {
      z_error_set_error_p(error, Z_ERROR_IO_IN_PROGRESS, EINPROGRESS, "Connection is still in progress");
      return FALSE;
    }
    value = zz_socket_pending_error(socket->fd);
    if (value < 0)
      return zz_socket_fail_mapped(error, FALSE, "Failed to call getsockopt() to get connection status");
  }
  z_error_set_error_p(error, z_error_get_io_from_system(value), value, "Error in socket layer");
  return FALSE;
}

Z_API zboolean z_socket_listen(ZSocket *socket, ZError **error) noexcept {
  if (socket == NULL)
    return zz_socket_fail(error, FALSE, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return FALSE;
  if (listen(socket->fd, socket->listen_backlog) < 0)
    return zz_socket_fail_mapped(error, FALSE, "Failed to call listen() on socket");
  socket->listening = TRUE;
  return TRUE;
}

Z_API ZSocket *z_socket_accept(const ZSocket *socket, ZError **error) noexcept {
  if (socket == NULL)
    return zz_socket_fail<ZSocket *>(error, NULL, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return NULL;
  const int fd = zz_socket_io(socket, Z_SOCKET_IO_CONDITION_POLLIN,
                              "Failed to call accept() on socket", error,
                              [socket] { return zz_socket_accept_fd(socket->fd); });
  if (fd < 0)
    return NULL;
  if (!zz_socket_set_cloexec(fd))
    z_diag_warning("ZSocket::z_socket_accept: fcntl() with FD_CLOEXEC failed");
  ZSocket *accepted = z_socket_new_from_fd(fd, error);
  if (accepted == NULL) {
    if (z_sys_close(fd) != 0)
      z_diag_warning("ZSocket::z_socket_accept: z_sys_close() failed");
    return NULL;
  }
  /* The listener's time-out and blocking flag are not passed on. */
  accepted->protocol = socket->protocol;
  return accepted;
}

/* -------------------------------------------------------- transfer */

Z_API zssize z_socket_receive(ZSocket *socket, zpointer buffer, zsize buflen, ZError **error) noexcept {
  if (socket == NULL || buffer == NULL)
    return zz_socket_fail<zssize>(error, -1, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return -1;
  const size_t len = zz_socket_clamp(buflen);
  return static_cast<zssize>(zz_socket_io(socket, Z_SOCKET_IO_CONDITION_POLLIN,
                                          "Failed to call recv() on socket", error,
                                          [&] { return recv(socket->fd, buffer, len, 0); }));
}

Z_API zssize z_socket_receive_from(ZSocket *socket, ZSocketAddress **address, zpointer buffer, zsize buflen,
                                   ZError **error) noexcept {
  if (socket == NULL || buffer == NULL || buflen == 0)
    return zz_socket_fail<zssize>(error, -1, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return -1;
  const size_t len = zz_socket_clamp(buflen);
  ZSocketNative native;
  memset(&native, 0, sizeof native);
  socklen_t native_len = zz_socket_native_size;
  const ssize_t count = zz_socket_io(socket, Z_SOCKET_IO_CONDITION_POLLIN,
                                     "Failed to call recvfrom() on socket", error,
                                     [&] { return recvfrom(socket->fd, buffer, len, 0, &native.sa, &native_len); });
  if (count < 0)
    return -1;
  if (address != NULL)
    *address = z_socket_address_new_from_native(
        &native, native_len < zz_socket_native_size ? native_len : zz_socket_native_size);
  return static_cast<zssize>(count);
}

Z_API zssize z_socket_send(ZSocket *socket, zconstpointer buffer, zsize buflen, ZError **error) noexcept {
  if (socket == NULL || buffer == NULL || buflen == 0)
    return zz_socket_fail<zssize>(error, -1, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return -1;
  const size_t len = zz_socket_clamp(buflen);
  return static_cast<zssize>(zz_socket_io(socket, Z_SOCKET_IO_CONDITION_POLLOUT,
                                          "Failed to call send() on socket", error,
                                          [&] { return send(socket->fd, buffer, len, zz_socket_send_flags); }));
}

Z_API zssize z_socket_send_to(ZSocket *socket, const ZSocketAddress *address, zconstpointer buffer, zsize buflen,
                              ZError **error) noexcept {
  if (socket == NULL || address == NULL || buffer == NULL)
    return zz_socket_fail<zssize>(error, -1, Z_ERROR_IO_INVALID_ARGUMENT, zz_socket_bad_argument);
  if (!zz_socket_check(socket, error))
    return -1;
  ZSocketNative native;
  if (!zz_socket_to_native(address, native, error))
    return -1;
  const socklen_t size = z_socket_address_get_native_size(address);
  const size_t len = zz_socket_clamp(buflen);
  return static_cast<zssize>(
      zz_socket_io(socket, Z_SOCKET_IO_CONDITION_POLLOUT,
                   "Failed to call sendto() on socket", error,
                   [&] { return sendto(socket->fd, buffer, len, zz_socket_send_flags, &native.sa, size); }));
}

} /* extern "C" */
