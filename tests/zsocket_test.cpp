// SPDX-License-Identifier: MIT
// tests/zsocket_test.cpp: sockets: creation and adoption, options and
// state, connection set-up and data transfer over TCP and UDP on
// 127.0.0.1, time-outs, and socat as a peer written elsewhere.
#include "ztest-support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zsocket-private.h"
#include "zsocketaddress-private.h"

// Checks the z_socket calls from two sides: what the library's getters, return values and errors
// say, and what the kernel reports through plain POSIX calls on the same descriptor. The fixture
// compares descriptor counts around the library's life, and small helpers build bound, listening
// and connected sockets on ports the kernel picks. Many tests walk a table whose rows hold a
// callable that tells whether its call failed; the loop then checks the error and clears it for
// the next round. Tests of waiting calls also measure elapsed time, so that an answer given too
// early or too late fails.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Gives fractional seconds, so a wait of 1500 ms reads as about 1.5. The steady clock does not
// jump when the system time is set, which the upper and lower bounds in the time-out tests rely
// on.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The capture function takes a plain function pointer and a void pointer, so a lambda without
// captures casts the pointer back to F and calls it. The callable is this function's own
// parameter, so its address is good only until captured() returns.
template <typename F>
std::string captured(F fn) {
  return ztest_capture_stdout([](void *arg) { (*static_cast<F *>(arg))(); }, &fn);
}

// Counts the entries of /proc/self/fd. The descriptor that opendir() itself uses is among them, so
// the result is one higher than the caller might expect; this cancels out when two counts are
// compared. Gives -1 if the directory cannot be opened.
int open_fd_count() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return -1;
  int n = 0;
  // The names "." and ".." are the entries that start with a dot; what remains is one number per
  // open descriptor.
  while (dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.')
      n++;
  closedir(dir);
  return n;
}

// F_GETFD fails on a number that is not open and changes nothing on one that is, so this can be
// asked of any number, also after the library has closed it.
bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }
// Needs an open descriptor: for a closed one fcntl() gives -1, which has every bit set, and the
// answer would be true. The flag belongs to the open file description, so descriptors made with
// dup() share it, unlike close-on-exec below.
bool fd_nonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }
bool fd_cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

int sockopt(int fd, int option) {
  // Starts at -1 so that a failed getsockopt() does not return a value that a test expects. EXPECT
  // is used because ASSERT cannot leave a function that returns a value.
  int value = -1;
  socklen_t len = sizeof value;
  EXPECT_EQ(getsockopt(fd, SOL_SOCKET, option, &value, &len), 0);
  return value;
}

void set_sockopt(int fd, int option, int value) {
  // A failure here leaves this helper and not the test that called it; the test goes on with the
  // option unchanged.
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, option, &value, sizeof value), 0);
}

// Checks the error the call left and frees it, so that the variable can be
// used again.
void expect_error(ZError *&error, zint32 code, const char *message, zint32 native) {
  // Returns from this helper alone when there is no error, so the getters below are not asked
  // about a null pointer. The calling test carries on after the recorded failure.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), code);
  EXPECT_STREQ(z_error_get_message(error), message);
  EXPECT_EQ(z_error_get_native_code(error), native);
  z_error_free(error);
  // The parameter is a reference, so this clears the caller's variable. Without it the caller
  // would hold a freed pointer, and a later check that no error was set would fail.
  error = nullptr;
}

// The caller owns the result and gives it back with z_socket_free(). On failure the result is null
// and the test is marked failed, but not stopped; the message after << is evaluated only in that
// case.
ZSocket *new_socket(ZSocketType type = Z_SOCKET_TYPE_STREAM, ZSocketProtocol protocol = Z_SOCKET_PROTOCOL_DEFAULT) {
  ZError *error = nullptr;
  ZSocket *s = z_socket_new(Z_SOCKET_FAMILY_INET, type, protocol, &error);
  EXPECT_EQ(error, nullptr) << z_error_get_message(error);
  z_error_free(error);
  return s;
}

// The caller frees the address. Port 0 is meant for binding, where the kernel replaces it with a
// free port; local_port() then tells which one.
ZSocketAddress *loopback(zuint16 port) { return z_socket_address_new("127.0.0.1", port); }

// Asks for the bound address, takes the port from it and frees it again, since the getter hands
// over a new object. A socket that has not been bound answers 0, which a test below uses to show
// that no bind took place.
zuint16 local_port(const ZSocket *s) {
  ZSocketAddress *addr = z_socket_get_local_address(s, nullptr);
  zuint16 port = z_socket_address_get_port(addr);
  z_socket_address_free(addr);
  return port;
}

// Binds to port 0 with reuse off, so the kernel chooses a free port and tests do not depend on a
// fixed number. The address is needed only during the call and is freed at once.
void bind_loopback(ZSocket *s) {
  ZSocketAddress *addr = loopback(0);
  ZError *error = nullptr;
  EXPECT_TRUE(z_socket_bind(s, addr, FALSE, &error)) << z_error_get_message(error);
  z_error_free(error);
  z_socket_address_free(addr);
}

ZSocket *new_listener(ZSocketProtocol protocol = Z_SOCKET_PROTOCOL_DEFAULT) {
  ZSocket *s = new_socket(Z_SOCKET_TYPE_STREAM, protocol);
  // Binding comes before listening: without it the kernel would pick the port itself and listen on
  // all interfaces instead of on 127.0.0.1.
  bind_loopback(s);
  EXPECT_TRUE(z_socket_listen(s, nullptr));
  return s;
}

// Gives the library's answer as a bool and leaves a set error with the caller, who must free it.
// With the default null argument a failure shows only as false, which suits tests that do not look
// at the reason.
bool connect_to(ZSocket *client, zuint16 port, ZError **error = nullptr) {
  ZSocketAddress *addr = loopback(port);
  zboolean ok = z_socket_connect(client, addr, error);
  z_socket_address_free(addr);
  return ok;
}

// A connected pair of library sockets, with time-outs so that a fault
// fails the test instead of hanging it.
struct Pair {
  ZSocket *listener = nullptr;
  ZSocket *client = nullptr;
  ZSocket *server = nullptr;

  // Connecting before accepting works on one thread because the kernel completes the handshake and
  // keeps the connection in the listener's queue; accept then takes it from there. The listener
  // gets its time-out first, as that bounds the accept.
  Pair() {
    listener = new_listener();
    z_socket_set_timeout(listener, 5000);
    client = new_socket();
    z_socket_set_timeout(client, 5000);
    EXPECT_TRUE(connect_to(client, local_port(listener)));
    server = z_socket_accept(listener, nullptr);
    EXPECT_NE(server, nullptr);
    // Set separately because an accepted socket starts with a time-out of 0 and does not take over
    // the listener's 5000.
    z_socket_set_timeout(server, 5000);
  }
  // A test may free one end early if it then sets that member to nullptr, since z_socket_free()
  // accepts null. Leaving the old pointer in place would free the socket twice.
  ~Pair() {
    z_socket_free(client);
    z_socket_free(server);
    z_socket_free(listener);
  }
  // The struct owns three sockets, and a copy would free them a second time.
  Pair(const Pair &) = delete;
  Pair &operator=(const Pair &) = delete;
};

// Sends all of data, however the platform splits it.
bool send_all(ZSocket *s, const unsigned char *data, size_t len) {
  size_t done = 0;
  while (done < len) {
    zssize n = z_socket_send(s, data + done, static_cast<zsize>(len - done), nullptr);
    // A result of 0 also ends the loop; otherwise done would stay as it is and the loop could run
    // for ever.
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Collects pieces until len bytes are in: for 7 bytes arriving as 3 and 4, done goes 0, 3, 7. A
// receive of 0 means that the peer ended the stream early, so it counts as failure just like -1.
bool receive_all(ZSocket *s, unsigned char *data, size_t len) {
  size_t done = 0;
  while (done < len) {
    zssize n = z_socket_receive(s, data + done, static_cast<zsize>(len - done), nullptr);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Raises the soft limit of open descriptors to at least need (as far as
// the hard limit allows) for the scope, so that high numbers can be used.
struct FdLimit {
  rlimit saved{};
  bool ok = false;
  // After construction ok says whether descriptors below need can be used; a test that finds it
  // false skips itself. With need at 4096 the highest number is 4095, which covers the 1030, 2900
  // and 3000 used below.
  explicit FdLimit(rlim_t need) {
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
      return;
    rlimit raised = saved;
    // Raises the soft limit only when it is too low and the hard limit permits it. For a soft
    // limit of 1024 and a hard one of 524288, a need of 4096 sets the soft limit to 4096 and keeps
    // the hard one.
    if (raised.rlim_cur < need && raised.rlim_max >= need) {
      raised.rlim_cur = need;
      setrlimit(RLIMIT_NOFILE, &raised);
    }
    // Reads the limit back instead of relying on the result of setrlimit(), so ok is also true
    // where the limit was high enough from the start.
    ok = getrlimit(RLIMIT_NOFILE, &raised) == 0 && raised.rlim_cur >= need;
  }
  ~FdLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

// Counts the descriptors before the library starts and after it stops:
// every test must give back what it opened.
class ZSocketTest : public ZCoreTest {
 protected:
  void SetUp() override {
    fds_before_ = open_fd_count();
    ZCoreTest::SetUp();
  }
  void TearDown() override {
    ZCoreTest::TearDown();
    // A test that leaves through a failed ASSERT skips its own frees, so a difference here may
    // simply follow from an earlier failure in the same test. Look at the first message before
    // hunting for a leak.
    EXPECT_EQ(open_fd_count(), fds_before_) << "descriptors leaked";
  }

 private:
  int fds_before_ = 0;
};

/* ------------------------------------------------ creation and adoption */

TEST_F(ZSocketTest, NewSocketHasTheDefaultsAndANonBlockingCloseOnExecDescriptor) {
  struct Case {
    ZSocketType type;
    ZSocketProtocol protocol;
  } cases[] = {{Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT},
               {Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_TCP},
               {Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_DEFAULT},
               {Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_UDP}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " protocol " << c.protocol);
    ZSocket *s = new_socket(c.type, c.protocol);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(z_socket_get_family(s), Z_SOCKET_FAMILY_INET);
    EXPECT_EQ(z_socket_get_type(s), c.type);
    EXPECT_EQ(z_socket_get_protocol(s), c.protocol);
    EXPECT_TRUE(z_socket_get_blocking(s));
    EXPECT_EQ(z_socket_get_timeout(s), 0);
    EXPECT_EQ(z_socket_get_listen_backlog(s), 5);
    EXPECT_FALSE(z_socket_get_keepalive(s));
    EXPECT_FALSE(z_socket_is_connected(s));
    EXPECT_FALSE(z_socket_is_closed(s));
    // Kept in a local because the object is gone after z_socket_free(), while its old number is
    // still needed to see that the descriptor was closed with it.
    const int fd = z_socket_get_fd(s);
    ASSERT_GE(fd, 0);
    // Non-blocking although z_socket_get_blocking() has just said TRUE: blocking is a flag in the
    // object, and the library does the waiting itself, which lets it apply its own time-out.
    // Close-on-exec keeps the descriptor out of programs that the process starts.
    EXPECT_TRUE(fd_nonblocking(fd));
    EXPECT_TRUE(fd_cloexec(fd));
    EXPECT_EQ(sockopt(fd, SO_TYPE), c.type == Z_SOCKET_TYPE_STREAM ? SOCK_STREAM : SOCK_DGRAM);
    z_socket_free(s);
    EXPECT_FALSE(fd_is_open(fd));
  }
}

TEST_F(ZSocketTest, NewRefusesBadArgumentsAndReportsThePlatformsRefusal) {
  // Plain numbers: values outside the enumerations are not loaded as such.
  struct Case {
    // Types 7 and -3 are stopped by the library, which shows as native code 0. Family 4000 and the
    // stream socket with UDP get as far as socket(), so those rows expect the kernel's errno as
    // the native code.
    int family;
    int type;
    int protocol;
    zint32 code;
    const char *message;
    zint32 native;
  } cases[] = {
      {Z_SOCKET_FAMILY_UNKNOWN, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, Z_ERROR_IO_INVALID_ARGUMENT,
       "Invalid input socket family, type or protocol", 0},
      {Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_UNKNOWN, Z_SOCKET_PROTOCOL_DEFAULT, Z_ERROR_IO_INVALID_ARGUMENT,
       "Invalid input socket family, type or protocol", 0},
      {Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_UNKNOWN, Z_ERROR_IO_INVALID_ARGUMENT,
       "Invalid input socket family, type or protocol", 0},
      {Z_SOCKET_FAMILY_INET, 7, Z_SOCKET_PROTOCOL_DEFAULT, Z_ERROR_IO_INVALID_ARGUMENT,
       "Unable to create socket with unknown family", 0},
      {Z_SOCKET_FAMILY_INET, -3, Z_SOCKET_PROTOCOL_DEFAULT, Z_ERROR_IO_INVALID_ARGUMENT,
       "Unable to create socket with unknown family", 0},
      {4000, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, Z_ERROR_IO_NOT_SUPPORTED,
       "Failed to call socket() to create socket", EAFNOSUPPORT},
      {Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_UDP, Z_ERROR_IO_NOT_SUPPORTED,
       "Failed to call socket() to create socket", EPROTONOSUPPORT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    ZError *error = nullptr;
    const auto family = static_cast<ZSocketFamily>(c.family);
    const auto type = static_cast<ZSocketType>(c.type);
    const auto protocol = static_cast<ZSocketProtocol>(c.protocol);
    EXPECT_EQ(z_socket_new(family, type, protocol, &error), nullptr);
    expect_error(error, c.code, c.message, c.native);
    // The same refusal with no place for an error: the call must still return null and must not
    // write through the null pointer.
    EXPECT_EQ(z_socket_new(family, type, protocol, nullptr), nullptr);
  }
  ZError *error = nullptr;
  // Makes the allocation of the socket object fail. The error must still reach the caller
  // complete, and the fixture's descriptor count shows whether the failed creation left a
  // descriptor behind.
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(z_socket_new(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, &error), nullptr);
  expect_error(error, Z_ERROR_IO_NO_RESOURCES, "Failed to allocate memory for socket", 0);
}

// Descriptors made with plain POSIX calls, none of them close-on-exec.
struct Foreign {
  // A value of -1 marks a slot that the destructor must leave alone: either it was not filled, or
  // its descriptor now belongs to a library socket.
  int fds[3] = {-1, -1, -1};
  ~Foreign() {
    for (int fd : fds)
      if (fd >= 0)
        close(fd);
  }
  // The listener in fds[0], a connected client in fds[1] and the accepted
  // end in fds[2].
  void tcp() {
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in;
    memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fds[0], reinterpret_cast<sockaddr *>(&in), sizeof in), 0);
    ASSERT_EQ(listen(fds[0], 1), 0);
    socklen_t len = sizeof in;
    // The bind above left the port at 0, so the kernel chose one. getsockname() writes it into the
    // same structure, which then serves as the target of the connect.
    ASSERT_EQ(getsockname(fds[0], reinterpret_cast<sockaddr *>(&in), &len), 0);
    fds[1] = socket(AF_INET, SOCK_STREAM, 0);
    // This blocking connect returns as soon as the handshake is done and the connection waits in
    // the listener's queue. That is why the accept below can follow on the same thread, and a
    // backlog of 1 is enough.
    ASSERT_EQ(connect(fds[1], reinterpret_cast<sockaddr *>(&in), sizeof in), 0);
    fds[2] = accept(fds[0], nullptr, nullptr);
    ASSERT_GE(fds[2], 0);
  }
};

TEST_F(ZSocketTest, AdoptedDescriptorsTellTheirKindAndBecomeNonBlocking) {
  struct Case {
    const char *name;
    // Fills the slots and returns the descriptor to adopt. The others stay with Foreign, so that
    // the peer of a connected descriptor remains open while the checks run.
    std::function<int(Foreign &)> make;
    ZSocketType type;
    ZSocketFamily family;
    ZSocketProtocol protocol;
    bool connected;
    bool keepalive;
  } cases[] = {
      {"accepted TCP with keep-alive",
       [](Foreign &f) {
         f.tcp();
         // Set before adoption, so the row shows that the library reads the option from the
         // descriptor instead of assuming that it is off.
         set_sockopt(f.fds[2], SO_KEEPALIVE, 1);
         return f.fds[2];
       },
       Z_SOCKET_TYPE_STREAM, Z_SOCKET_FAMILY_INET, Z_SOCKET_PROTOCOL_TCP, true, true},
      {"connected TCP client",
       [](Foreign &f) {
         f.tcp();
         return f.fds[1];
       },
       Z_SOCKET_TYPE_STREAM, Z_SOCKET_FAMILY_INET, Z_SOCKET_PROTOCOL_TCP, true, false},
      {"TCP listener",
       [](Foreign &f) {
         f.tcp();
         return f.fds[0];
       },
       Z_SOCKET_TYPE_STREAM, Z_SOCKET_FAMILY_INET, Z_SOCKET_PROTOCOL_TCP, false, false},
      {"unbound UDP", [](Foreign &f) { return f.fds[0] = socket(AF_INET, SOCK_DGRAM, 0); }, Z_SOCKET_TYPE_DATAGRAM,
       Z_SOCKET_FAMILY_INET, Z_SOCKET_PROTOCOL_UDP, false, false},
      {"connected UDP",
       [](Foreign &f) {
         f.fds[0] = socket(AF_INET, SOCK_DGRAM, 0);
         sockaddr_in in;
         memset(&in, 0, sizeof in);
         in.sin_family = AF_INET;
         in.sin_port = htons(9);
         in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         // Connecting a datagram socket sends nothing and only fixes the peer, so nobody has to
         // listen on port 9. It does make the kernel report a remote address, and adoption is then
         // expected to call the socket connected.
         EXPECT_EQ(connect(f.fds[0], reinterpret_cast<sockaddr *>(&in), sizeof in), 0);
         return f.fds[0];
       },
       Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_FAMILY_INET, Z_SOCKET_PROTOCOL_UDP, true, false},
      {"AF_UNIX stream pair",
       [](Foreign &f) {
         // The kernel treats both ends as connected, yet the row expects family UNKNOWN, the
         // default protocol and no connection: the library tells those details for internet
         // sockets and not for this family.
         EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, f.fds), 0);
         return f.fds[0];
       },
       Z_SOCKET_TYPE_STREAM, Z_SOCKET_FAMILY_UNKNOWN, Z_SOCKET_PROTOCOL_DEFAULT, false, false},
      {"AF_UNIX datagram pair",
       [](Foreign &f) {
         EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, f.fds), 0);
         return f.fds[1];
       },
       Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_FAMILY_UNKNOWN, Z_SOCKET_PROTOCOL_DEFAULT, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Foreign foreign;
    const int fd = c.make(foreign);
    ASSERT_GE(fd, 0);
    // A precondition of the check after adoption: if the descriptor were non-blocking already,
    // finding it so later would say nothing about what adoption did.
    ASSERT_FALSE(fd_nonblocking(fd));
    ZError *error = nullptr;
    ZSocket *s = z_socket_new_from_fd(fd, &error);
    ASSERT_NE(s, nullptr) << z_error_get_message(error);
    EXPECT_EQ(z_socket_get_fd(s), fd);
    EXPECT_EQ(z_socket_get_type(s), c.type);
    EXPECT_EQ(z_socket_get_family(s), c.family);
    EXPECT_EQ(z_socket_get_protocol(s), c.protocol);
    EXPECT_EQ(z_socket_is_connected(s), c.connected ? TRUE : FALSE);
    EXPECT_EQ(z_socket_get_keepalive(s), c.keepalive ? TRUE : FALSE);
    EXPECT_TRUE(z_socket_get_blocking(s));
    EXPECT_EQ(z_socket_get_timeout(s), 0);
    EXPECT_EQ(z_socket_get_listen_backlog(s), 5);
    EXPECT_FALSE(z_socket_is_closed(s));
    EXPECT_TRUE(fd_nonblocking(fd));
    EXPECT_FALSE(fd_cloexec(fd)) << "adoption leaves close-on-exec alone";
    // The socket owns the descriptor now.
    z_socket_free(s);
    EXPECT_FALSE(fd_is_open(fd));
    // The descriptor was closed together with the socket, so its slot must be cleared. Otherwise
    // the destructor of Foreign would close the same number again, by which time it might belong
    // to something else.
    for (int &f : foreign.fds)
      if (f == fd)
        f = -1;
  }
}

TEST_F(ZSocketTest, AdoptionRefusesWhatIsNotASocketAndLeavesItOpen) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int null_fd = open("/dev/null", O_RDWR);
  ASSERT_GE(null_fd, 0);
  // Duplicating and closing yields a number that was valid a moment ago and is now unused. Nothing
  // may be opened between here and the loop, or the number would be taken again and the EBADF row
  // would test another file.
  int closed_fd = dup(null_fd);
  close(closed_fd);
  struct Case {
    const char *name;
    int fd;
    zint32 code;
    const char *message;
    zint32 native;
  } cases[] = {
      {"pipe", pipe_fds[0], Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call getsockopt() to get socket info for fd",
       ENOTSOCK},
      {"/dev/null", null_fd, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call getsockopt() to get socket info for fd",
       ENOTSOCK},
      {"closed number", closed_fd, Z_ERROR_IO_INVALID_ARGUMENT,
       "Failed to call getsockopt() to get socket info for fd", EBADF},
      {"-1", -1, Z_ERROR_IO_INVALID_ARGUMENT, "Unable to create socket from bad fd", 0},
      {"INT32_MIN", INT32_MIN, Z_ERROR_IO_INVALID_ARGUMENT, "Unable to create socket from bad fd", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZError *error = nullptr;
    // The two negative numbers are refused without asking the kernel, hence native code 0. For the
    // others getsockopt() fails, with ENOTSOCK for an open file that is no socket and EBADF for a
    // number that is not open.
    EXPECT_EQ(z_socket_new_from_fd(c.fd, &error), nullptr);
    expect_error(error, c.code, c.message, c.native);
    EXPECT_EQ(z_socket_new_from_fd(c.fd, nullptr), nullptr);
  }
  // A refused descriptor stays the caller's and keeps its mode: the library must not have switched
  // it to non-blocking before it found out that it is no socket.
  for (int fd : {pipe_fds[0], null_fd}) {
    EXPECT_TRUE(fd_is_open(fd));
    EXPECT_FALSE(fd_nonblocking(fd));
  }

  Foreign foreign;
  foreign.tcp();
  ZError *error = nullptr;
  // The descriptor is a good one this time and only the memory for the object is missing. Adoption
  // failed, so ownership has not moved; the descriptor must be open and is closed by Foreign.
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(z_socket_new_from_fd(foreign.fds[1], &error), nullptr);
  expect_error(error, Z_ERROR_IO_NO_RESOURCES, "Failed to allocate memory for socket", 0);
  EXPECT_TRUE(fd_is_open(foreign.fds[1]));

  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(null_fd);
}

// Descriptors past the 1024 that a select() set can hold wait and transfer
// like any other.
TEST_F(ZSocketTest, DescriptorsAbove1024Work) {
  // Lives longer than the inner block, so the sockets with high numbers are closed before the old
  // limit returns.
  FdLimit limit(4096);
  if (!limit.ok)
    GTEST_SKIP() << "cannot open descriptor 3000 here";
  {
    Pair pair;
    // dup2() silently closes whatever is open at the target number, so both numbers are checked to
    // be free first.
    ASSERT_FALSE(fd_is_open(1030));
    ASSERT_FALSE(fd_is_open(3000));
    // The copies refer to the same connection as the pair's own descriptors. Sockets a and b are
    // thus second handles on both ends, each owning its high number, and freeing them does not end
    // the connection that the pair still holds.
    ASSERT_EQ(dup2(z_socket_get_fd(pair.client), 1030), 1030);
    ASSERT_EQ(dup2(z_socket_get_fd(pair.server), 3000), 3000);
    ZSocket *a = z_socket_new_from_fd(1030, nullptr);
    ZSocket *b = z_socket_new_from_fd(3000, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    z_socket_set_timeout(a, 100);
    z_socket_set_timeout(b, 100);

    ZError *error = nullptr;
    // Nothing has been sent yet, so the wait for input on descriptor 3000 has to run into its 100
    // ms. The wait for output on 1030 that follows succeeds because the send buffer is empty.
    EXPECT_FALSE(z_socket_io_condition_wait(b, Z_SOCKET_IO_CONDITION_POLLIN, &error));
    // Passing the error's own native code as the expected one leaves that value out of the check.
    expect_error(error, Z_ERROR_IO_TIMED_OUT, "Timed out while waiting socket condition", z_error_get_native_code(error));
    EXPECT_TRUE(z_socket_io_condition_wait(a, Z_SOCKET_IO_CONDITION_POLLOUT, nullptr));

    const unsigned char out[5] = {1, 2, 3, 4, 5};
    unsigned char in[5] = {};
    EXPECT_TRUE(send_all(a, out, sizeof out));
    EXPECT_TRUE(z_socket_io_condition_wait(b, Z_SOCKET_IO_CONDITION_POLLIN, nullptr));
    EXPECT_TRUE(receive_all(b, in, sizeof in));
    EXPECT_EQ(memcmp(in, out, sizeof in), 0);
    z_socket_free(a);
    z_socket_free(b);
  }
}

/* ------------------------------------------------ options and state */

TEST_F(ZSocketTest, SettersStoreTheirValues) {
  ZSocket *s = new_socket();
  // A negative time-out is stored as 0, not as -5 and not refused.
  z_socket_set_timeout(s, -5);
  EXPECT_EQ(z_socket_get_timeout(s), 0);
  z_socket_set_timeout(s, 1500);
  EXPECT_EQ(z_socket_get_timeout(s), 1500);
  z_socket_set_blocking(s, FALSE);
  EXPECT_FALSE(z_socket_get_blocking(s));
  // Any non-zero value counts as true and is stored as TRUE. Comparing with TRUE instead of
  // testing for non-zero would catch a 5 that was stored as it is.
  z_socket_set_blocking(s, 5);
  EXPECT_EQ(z_socket_get_blocking(s), TRUE);
  z_socket_set_listen_backlog(s, 50);
  EXPECT_EQ(z_socket_get_listen_backlog(s), 50);
  // The descriptor does not follow the library's blocking flag.
  EXPECT_TRUE(fd_nonblocking(z_socket_get_fd(s)));

  bind_loopback(s);
  ASSERT_TRUE(z_socket_listen(s, nullptr));
  z_socket_set_listen_backlog(s, 7);
  EXPECT_EQ(z_socket_get_listen_backlog(s), 50) << "a listening socket keeps its backlog";
  z_socket_free(s);

  // The setters have no result and no error argument, so the point here is that they return
  // normally when given null.
  z_socket_set_timeout(nullptr, 1);
  z_socket_set_blocking(nullptr, TRUE);
  z_socket_set_listen_backlog(nullptr, 1);
  z_socket_set_keepalive(nullptr, TRUE);
}

TEST_F(ZSocketTest, KeepaliveReachesThePlatformOnlyWhenItChanges) {
  ZSocket *s = new_socket();
  const int fd = z_socket_get_fd(s);
  z_socket_set_keepalive(s, TRUE);
  EXPECT_TRUE(z_socket_get_keepalive(s));
  EXPECT_EQ(sockopt(fd, SO_KEEPALIVE), 1);
  // Behind the object's back: a second TRUE makes no call, so the
  // platform's 0 stays.
  set_sockopt(fd, SO_KEEPALIVE, 0);
  // The value 2 is taken as TRUE, which equals the stored flag, so no setsockopt() follows and the
  // 0 written directly above survives.
  z_socket_set_keepalive(s, 2);
  EXPECT_EQ(sockopt(fd, SO_KEEPALIVE), 0);
  // Puts the kernel's value back to 1 so that the next call, a real change from TRUE to FALSE, can
  // be seen to write 0.
  set_sockopt(fd, SO_KEEPALIVE, 1);
  z_socket_set_keepalive(s, FALSE);
  EXPECT_FALSE(z_socket_get_keepalive(s));
  EXPECT_EQ(sockopt(fd, SO_KEEPALIVE), 0);
  z_socket_free(s);
}

TEST_F(ZSocketTest, BufferSizesReachTheOptionOfTheirDirection) {
  struct Case {
    // Kept as an int for the sake of the row with 7: a direction outside the enumeration ends up
    // at the send buffer.
    int dir;
    int option;
  } cases[] = {{Z_SOCKET_DIRECTION_SND, SO_SNDBUF}, {Z_SOCKET_DIRECTION_RCV, SO_RCVBUF}, {7, SO_SNDBUF}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir);
    ZSocket *s = new_socket();
    // What the platform makes of the same request on a plain socket.
    const int plain = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel does not keep the number as given; Linux doubles it, so 20000 reads back as 40000
    // unless a system limit cuts it. Comparing with a plain socket that got the same request
    // avoids building that rule into the test.
    set_sockopt(plain, c.option, 20000);
    const int other = c.option == SO_SNDBUF ? SO_RCVBUF : SO_SNDBUF;
    const int other_before = sockopt(z_socket_get_fd(s), other);
    EXPECT_TRUE(z_socket_set_buffer_size(s, static_cast<ZSocketDirection>(c.dir), 20000, nullptr));
    EXPECT_EQ(sockopt(z_socket_get_fd(s), c.option), sockopt(plain, c.option));
    // The buffer of the other direction must read as before, which shows that the request did not
    // reach both options.
    EXPECT_EQ(sockopt(z_socket_get_fd(s), other), other_before);
    close(plain);
    z_socket_free(s);
  }
}

TEST_F(ZSocketTest, BindWritesBothReuseOptionsEveryTime) {
  struct Case {
    ZSocketType type;
    zboolean allow_reuse;
    int reuse_addr;
    int reuse_port;
  } cases[] = {{Z_SOCKET_TYPE_DATAGRAM, TRUE, 1, 1},
               {Z_SOCKET_TYPE_STREAM, TRUE, 1, 0},
               {Z_SOCKET_TYPE_DATAGRAM, FALSE, 0, 0},
               {Z_SOCKET_TYPE_STREAM, FALSE, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " reuse " << c.allow_reuse);
    ZSocket *s = new_socket(c.type);
    const int fd = z_socket_get_fd(s);
    // Both options are switched on beforehand, so a row that expects 0 passes only if bind really
    // wrote the 0. On a fresh socket the option would be 0 without any call.
    set_sockopt(fd, SO_REUSEADDR, 1);
    set_sockopt(fd, SO_REUSEPORT, 1);
    ZSocketAddress *addr = loopback(0);
    EXPECT_TRUE(z_socket_bind(s, addr, c.allow_reuse, nullptr));
    EXPECT_EQ(sockopt(fd, SO_REUSEADDR), c.reuse_addr);
    EXPECT_EQ(sockopt(fd, SO_REUSEPORT), c.reuse_port);
    EXPECT_NE(local_port(s), 0);
    z_socket_address_free(addr);
    z_socket_free(s);
  }
}

TEST_F(ZSocketTest, BindToAPortInUseFailsUnlessDatagramsShareIt) {
  ZSocket *listener = new_listener();
  ZSocketAddress *taken = loopback(local_port(listener));
  ZSocket *second = new_socket();
  ZError *error = nullptr;
  EXPECT_FALSE(z_socket_bind(second, taken, FALSE, &error));
  expect_error(error, Z_ERROR_IO_ADDRESS_IN_USE, "Failed to call bind() on socket", EADDRINUSE);
  z_socket_address_free(taken);

  ZSocket *u1 = new_socket(Z_SOCKET_TYPE_DATAGRAM);
  ZSocket *u2 = new_socket(Z_SOCKET_TYPE_DATAGRAM);
  ZSocketAddress *any_port = loopback(0);
  // Sharing needs the option on both sockets, so the first one must be bound with TRUE as well,
  // although at that moment nobody else uses the port. The second bind then succeeds on the same
  // number.
  ASSERT_TRUE(z_socket_bind(u1, any_port, TRUE, nullptr));
  ZSocketAddress *shared = loopback(local_port(u1));
  EXPECT_TRUE(z_socket_bind(u2, shared, TRUE, &error)) << z_error_get_message(error);
  EXPECT_EQ(local_port(u2), local_port(u1));
  z_socket_address_free(any_port);
  z_socket_address_free(shared);
  z_socket_free(u1);
  z_socket_free(u2);
  z_socket_free(second);
  z_socket_free(listener);
}

TEST_F(ZSocketTest, CloseTwiceAndTheClosedState) {
  ZSocket *s = new_listener();
  const int fd = z_socket_get_fd(s);
  ZError *error = nullptr;
  EXPECT_TRUE(z_socket_close(s, &error));
  // The second close finds nothing to do and reports success without an error. This is why close
  // is left out of the table of operations that must fail on a closed socket.
  EXPECT_TRUE(z_socket_close(s, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(fd_is_open(fd));
  EXPECT_EQ(z_socket_get_fd(s), -1);
  EXPECT_TRUE(z_socket_is_closed(s));
  EXPECT_FALSE(z_socket_is_connected(s));
  // The getters still answer from the object.
  EXPECT_EQ(z_socket_get_family(s), Z_SOCKET_FAMILY_INET);
  EXPECT_EQ(z_socket_get_type(s), Z_SOCKET_TYPE_STREAM);
  // No longer listening: the backlog can be set again.
  z_socket_set_listen_backlog(s, 11);
  EXPECT_EQ(z_socket_get_listen_backlog(s), 11);
  z_socket_free(s);

  Pair pair;
  EXPECT_TRUE(z_socket_is_connected(pair.client));
  EXPECT_TRUE(z_socket_close(pair.client, nullptr));
  EXPECT_FALSE(z_socket_is_connected(pair.client));
}

// A descriptor closed behind the object's back (at a number nothing else
// in the process will be given meanwhile).
TEST_F(ZSocketTest, DescriptorClosedBehindTheObjectsBackFailsEveryCall) {
  FdLimit limit(4096);
  if (!limit.ok)
    GTEST_SKIP() << "cannot open descriptor 2900 here";
  ZSocket *plain = new_socket();
  ASSERT_FALSE(fd_is_open(2900));
  // Moves the socket to a number far above what the process hands out by itself, then drops the
  // original. The object made from 2900 becomes the sole owner of the connectionless socket behind
  // it.
  ASSERT_EQ(dup2(z_socket_get_fd(plain), 2900), 2900);
  z_socket_free(plain);
  ZSocket *s = z_socket_new_from_fd(2900, nullptr);
  ASSERT_NE(s, nullptr);
  // Longer than the 1.0 s allowed for the receive further down, so a receive that waited for its
  // time-out would be told apart from one that failed at once.
  z_socket_set_timeout(s, 2000);
  close(2900);

  // This setter cannot return a failure, so the warning on standard output is its only sign. The
  // stored flag must stay FALSE, as the option did not reach the kernel.
  EXPECT_EQ(captured([&] { z_socket_set_keepalive(s, TRUE); }),
            "** Warning: ZSocket::z_socket_set_keepalive: setsockopt() with SO_KEEPALIVE failed **\n");
  EXPECT_FALSE(z_socket_get_keepalive(s));
  ZError *error = nullptr;
  EXPECT_FALSE(z_socket_set_buffer_size(s, Z_SOCKET_DIRECTION_RCV, 4096, &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call setsockopt() on socket to set buffer size", EBADF);
  EXPECT_FALSE(z_socket_io_condition_wait(s, Z_SOCKET_IO_CONDITION_POLLIN, &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call select() on socket", EBADF);
  EXPECT_FALSE(z_socket_shutdown(s, TRUE, TRUE, &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call shutdown() on socket", EBADF);
  // The blocking receive fails at once instead of waiting out its time-out.
  unsigned char buf[4];
  const auto start = Clock::now();
  EXPECT_EQ(z_socket_receive(s, buf, sizeof buf, &error), -1);
  EXPECT_LT(seconds_since(start), 1.0);
  // Only the native code is checked here, so the test does not lay down which step inside the
  // receive notices the bad descriptor.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_native_code(error), EBADF);
  z_error_free(error);
  error = nullptr;
  // The close reports EBADF and yet leaves the object closed. Keeping the number for another try
  // could later hit a descriptor that belongs to someone else.
  EXPECT_FALSE(z_socket_close(s, &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to close socket", EBADF);
  // The object has let go of the number: when the process reuses it, the
  // free does not close it again.
  EXPECT_TRUE(z_socket_is_closed(s));
  EXPECT_EQ(z_socket_get_fd(s), -1);
  const int other = open("/dev/null", O_RDONLY);
  ASSERT_GE(other, 0);
  // Occupies the number with an unrelated file. If the free still closed 2900, the check after it
  // would find this file gone.
  ASSERT_EQ(dup2(other, 2900), 2900);
  close(other);
  z_socket_free(s);
  EXPECT_TRUE(fd_is_open(2900));
  close(2900);
}

TEST_F(ZSocketTest, ShutdownDirections) {
  unsigned char buf[8];
  {
    SCOPED_TRACE("neither");
    Pair pair;
    EXPECT_TRUE(z_socket_shutdown(pair.client, FALSE, FALSE, nullptr));
    EXPECT_TRUE(z_socket_is_connected(pair.client));
    // The peer sees no end of stream.
    z_socket_set_blocking(pair.server, FALSE);
    ZError *error = nullptr;
    // With blocking off, an open but silent stream gives EAGAIN at once, while an ended stream
    // would give 0. That tells the two apart without waiting for the pair's 5000 ms.
    EXPECT_EQ(z_socket_receive(pair.server, buf, sizeof buf, &error), -1);
    expect_error(error, Z_ERROR_IO_WOULD_BLOCK, "Failed to call recv() on socket", EAGAIN);
  }
  {
    SCOPED_TRACE("read");
    Pair pair;
    EXPECT_TRUE(z_socket_shutdown(pair.client, TRUE, FALSE, nullptr));
    EXPECT_TRUE(z_socket_is_connected(pair.client));
    // After the read side is shut down the socket's own receive answers 0, as at the end of a
    // stream, although the peer has closed nothing.
    EXPECT_EQ(z_socket_receive(pair.client, buf, sizeof buf, nullptr), 0);
    // Writing still works.
    EXPECT_EQ(z_socket_send(pair.client, "ab", 2, nullptr), 2);
    EXPECT_EQ(z_socket_receive(pair.server, buf, sizeof buf, nullptr), 2);
  }
  {
    SCOPED_TRACE("write");
    Pair pair;
    EXPECT_TRUE(z_socket_shutdown(pair.client, FALSE, TRUE, nullptr));
    EXPECT_TRUE(z_socket_is_connected(pair.client));
    EXPECT_EQ(z_socket_receive(pair.server, buf, sizeof buf, nullptr), 0);
    EXPECT_EQ(z_socket_send(pair.server, "ab", 2, nullptr), 2);
    EXPECT_EQ(z_socket_receive(pair.client, buf, sizeof buf, nullptr), 2);
    ZError *error = nullptr;
    // The local write side is closed, so the failure is EPIPE and comes back as an error instead
    // of a signal. Data from the server still arrived just before, as the two directions are
    // independent.
    EXPECT_EQ(z_socket_send(pair.client, "ab", 2, &error), -1);
    expect_error(error, Z_ERROR_IO_ABORTED, "Failed to call send() on socket", EPIPE);
  }
  {
    SCOPED_TRACE("both");
    Pair pair;
    EXPECT_TRUE(z_socket_shutdown(pair.client, TRUE, TRUE, nullptr));
    // The object drops its connected state only when both directions go down in one call; the
    // three blocks above show it kept in the other cases.
    EXPECT_FALSE(z_socket_is_connected(pair.client));
    EXPECT_EQ(z_socket_receive(pair.server, buf, sizeof buf, nullptr), 0);
  }
  ZSocket *unconnected = new_socket();
  ZError *error = nullptr;
  EXPECT_FALSE(z_socket_shutdown(unconnected, TRUE, TRUE, &error));
  expect_error(error, Z_ERROR_IO_NOT_CONNECTED, "Failed to call shutdown() on socket", ENOTCONN);
  z_socket_free(unconnected);
}

TEST_F(ZSocketTest, AddressesThatAreNotIPv4AreRefused) {
  // An AF_UNIX pair has addresses, but none a socket address can hold.
  int fds[2];
  // The first descriptor passes to the library socket and is closed by its free. The second stays
  // with the test, which closes it itself.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ZSocket *s = z_socket_new_from_fd(fds[0], nullptr);
  ASSERT_NE(s, nullptr);
  ZError *error = nullptr;
  // The kernel answers the question, and it is the conversion of its answer that fails; the native
  // code is therefore 0 and not an errno.
  EXPECT_EQ(z_socket_get_local_address(s, &error), nullptr);
  expect_error(error, Z_ERROR_IO_FAILED, "Failed to create socket address from native structure", 0);
  EXPECT_EQ(z_socket_get_remote_address(s, &error), nullptr);
  expect_error(error, Z_ERROR_IO_FAILED, "Failed to create socket address from native structure", 0);
  z_socket_free(s);
  close(fds[1]);

  // No constructor makes an address of another family; set directly, it
  // is refused before the platform is called.
  ZSocketAddress *addr = loopback(9);
  // Writes the private field directly, which the included private header makes possible.
  addr->family = Z_SOCKET_FAMILY_INET6;
  ZSocket *u = new_socket(Z_SOCKET_TYPE_DATAGRAM);
  unsigned char buf[4] = {};
  struct Case {
    const char *name;
    std::function<bool(ZError **)> fails;
  } cases[] = {
      {"bind", [&](ZError **e) { return !z_socket_bind(u, addr, FALSE, e); }},
      {"connect", [&](ZError **e) { return !z_socket_connect(u, addr, e); }},
      {"send_to", [&](ZError **e) { return z_socket_send_to(u, addr, buf, sizeof buf, e) == -1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool failed = false;
    // The conversion prints its warning once per call, and the calling operation still returns its
    // own error. The result travels out through a captured variable, because captured() returns
    // the printed text.
    EXPECT_EQ(captured([&] { failed = c.fails(&error); }),
              "** Warning: ZSocketAddress::z_socket_address_to_native: unsupported socket address **\n");
    EXPECT_TRUE(failed);
    expect_error(error, Z_ERROR_IO_FAILED, "Failed to convert socket address to native structure", 0);
  }
  EXPECT_EQ(local_port(u), 0) << "nothing was bound";
  EXPECT_FALSE(z_socket_is_connected(u));
  z_socket_free(u);
  z_socket_address_free(addr);
}

/* -------------------------------- NULL, closed and refused arguments */

TEST_F(ZSocketTest, NullSocketGettersAnswerTheirDefaults) {
  // A null socket gives -1 or UNKNOWN where a value is asked for and FALSE for the flags, with one
  // exception: it counts as closed, so code that checks for closed before use stops on null too.
  EXPECT_EQ(z_socket_get_fd(nullptr), -1);
  EXPECT_EQ(z_socket_get_family(nullptr), Z_SOCKET_FAMILY_UNKNOWN);
  EXPECT_EQ(z_socket_get_type(nullptr), Z_SOCKET_TYPE_UNKNOWN);
  EXPECT_EQ(z_socket_get_protocol(nullptr), Z_SOCKET_PROTOCOL_UNKNOWN);
  EXPECT_FALSE(z_socket_get_keepalive(nullptr));
  EXPECT_FALSE(z_socket_get_blocking(nullptr));
  EXPECT_EQ(z_socket_get_listen_backlog(nullptr), -1);
  EXPECT_EQ(z_socket_get_timeout(nullptr), -1);
  EXPECT_FALSE(z_socket_is_connected(nullptr));
  EXPECT_TRUE(z_socket_is_closed(nullptr));
  z_socket_free(nullptr);
}

// Every operation that takes an error, called with (socket, error); true
// when it returned its failure value.
struct Operation {
  const char *name;
  std::function<bool(ZSocket *, ZError **)> fails;
  bool closed_reaches_platform; /* the closed check does not apply */
};

// The lambdas keep the two pointers and not copies of what they point to, so addr and buf must
// outlive the returned vector. The buffer has to hold at least 8 bytes, the length that the
// transfer rows pass.
std::vector<Operation> operations(ZSocketAddress *addr, unsigned char *buf) {
  return {
      {"io_condition_wait", [](ZSocket *s, ZError **e) { return !z_socket_io_condition_wait(s, Z_SOCKET_IO_CONDITION_POLLIN, e); }, false},
      {"bind", [addr](ZSocket *s, ZError **e) { return !z_socket_bind(s, addr, TRUE, e); }, false},
      {"connect", [addr](ZSocket *s, ZError **e) { return !z_socket_connect(s, addr, e); }, false},
      {"listen", [](ZSocket *s, ZError **e) { return !z_socket_listen(s, e); }, false},
      {"accept", [](ZSocket *s, ZError **e) { return z_socket_accept(s, e) == nullptr; }, false},
      {"receive", [buf](ZSocket *s, ZError **e) { return z_socket_receive(s, buf, 8, e) == -1; }, false},
      {"receive_from", [buf](ZSocket *s, ZError **e) {
         // Starts as null and must still be null after the failure, so this row also fails if an
         // address is handed out along with the result -1.
         ZSocketAddress *from = nullptr;
         return z_socket_receive_from(s, &from, buf, 8, e) == -1 && from == nullptr;
       }, false},
      {"send", [buf](ZSocket *s, ZError **e) { return z_socket_send(s, buf, 8, e) == -1; }, false},
      {"send_to", [addr, buf](ZSocket *s, ZError **e) { return z_socket_send_to(s, addr, buf, 8, e) == -1; }, false},
      {"set_buffer_size", [](ZSocket *s, ZError **e) { return !z_socket_set_buffer_size(s, Z_SOCKET_DIRECTION_SND, 4096, e); }, false},
      {"shutdown", [](ZSocket *s, ZError **e) { return !z_socket_shutdown(s, TRUE, TRUE, e); }, false},
      {"check_connect_result", [](ZSocket *s, ZError **e) { return !z_socket_check_connect_result(s, e); }, true},
      {"get_local_address", [](ZSocket *s, ZError **e) { return z_socket_get_local_address(s, e) == nullptr; }, true},
      {"get_remote_address", [](ZSocket *s, ZError **e) { return z_socket_get_remote_address(s, e) == nullptr; }, true},
  };
}

TEST_F(ZSocketTest, EveryOperationRefusesANullSocket) {
  ZSocketAddress *addr = loopback(9);
  unsigned char buf[8] = {};
  for (const Operation &op : operations(addr, buf)) {
    SCOPED_TRACE(op.name);
    ZError *error = nullptr;
    EXPECT_TRUE(op.fails(nullptr, &error));
    expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument", 0);
    EXPECT_TRUE(op.fails(nullptr, nullptr));
  }
  ZError *error = nullptr;
  // Close is tested apart from the table because it does not fail on a closed socket, and the
  // table is also used for that case.
  EXPECT_FALSE(z_socket_close(nullptr, &error));
  expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument", 0);
  z_socket_address_free(addr);
}

TEST_F(ZSocketTest, EveryOperationRefusesAClosedSocketBarThoseThatAskThePlatform) {
  ZSocketAddress *addr = loopback(9);
  unsigned char buf[8] = {};
  for (const Operation &op : operations(addr, buf)) {
    SCOPED_TRACE(op.name);
    for (ZSocketType type : {Z_SOCKET_TYPE_STREAM, Z_SOCKET_TYPE_DATAGRAM}) {
      ZSocket *s = new_socket(type);
      ASSERT_TRUE(z_socket_close(s, nullptr));
      ZError *error = nullptr;
      EXPECT_TRUE(op.fails(s, &error));
      // These three ask the kernel without looking at the closed flag first. Their messages differ
      // from call to call, so the check is limited to the two codes.
      if (op.closed_reaches_platform) {
        // Descriptor -1 reaches the platform, which refuses it.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(z_error_get_native_code(error), EBADF);
        EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_INVALID_ARGUMENT);
        z_error_free(error);
      } else {
        expect_error(error, Z_ERROR_IO_NOT_AVAILABLE, "Socket is already closed", 0);
      }
      EXPECT_TRUE(op.fails(s, nullptr));
      z_socket_free(s);
    }
  }
  z_socket_address_free(addr);
}

TEST_F(ZSocketTest, RefusedArgumentsFailAtOnceWithoutReachingThePlatform) {
  Pair pair;
  // Blocking without a limit: a call that reached the wait would hang
  // (the pair's time-out bounds it).
  z_socket_set_timeout(pair.client, 3000);
  ZSocketAddress *addr = loopback(9);
  unsigned char buf[8] = {};
  ZSocket *s = pair.client;
  struct Case {
    const char *name;
    std::function<bool(ZError **)> fails;
  } cases[] = {
      {"bind NULL address", [&](ZError **e) { return !z_socket_bind(s, nullptr, FALSE, e); }},
      {"connect NULL address", [&](ZError **e) { return !z_socket_connect(s, nullptr, e); }},
      {"receive NULL buffer", [&](ZError **e) { return z_socket_receive(s, nullptr, 8, e) == -1; }},
      {"receive_from NULL buffer", [&](ZError **e) { return z_socket_receive_from(s, nullptr, nullptr, 8, e) == -1; }},
      {"receive_from buflen 0", [&](ZError **e) { return z_socket_receive_from(s, nullptr, buf, 0, e) == -1; }},
      {"send NULL buffer", [&](ZError **e) { return z_socket_send(s, nullptr, 8, e) == -1; }},
      {"send buflen 0", [&](ZError **e) { return z_socket_send(s, buf, 0, e) == -1; }},
      {"send_to NULL address", [&](ZError **e) { return z_socket_send_to(s, nullptr, buf, 8, e) == -1; }},
      {"send_to NULL buffer", [&](ZError **e) { return z_socket_send_to(s, addr, nullptr, 8, e) == -1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    ZError *error = nullptr;
    // A receive with length 0 on a stream is not among the rows because it is allowed and reaches
    // the kernel; it has tests of its own further down.
    EXPECT_TRUE(c.fails(&error));
    expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument", 0);
    EXPECT_LT(seconds_since(start), 1.0);
  }
  // Nothing was sent on the way.
  z_socket_set_blocking(pair.server, FALSE);
  // With blocking off, -1 means that nothing has arrived. Had one of the refused sends put bytes
  // on the connection, this would return their number.
  EXPECT_EQ(z_socket_receive(pair.server, buf, sizeof buf, nullptr), -1);
  z_socket_address_free(addr);
}

/* ---------------------------------------------------------------- TCP */

// The echo server: receives whatever comes and sends it back, until the
// client closes.
void echo_until_end(ZSocket *listener, std::atomic<bool> *ok) {
  // Runs on its own thread and reports through the atomic flag. It owns the accepted connection
  // and frees it, while the listener stays with the test, which must keep it until the thread has
  // been joined.
  ZSocket *conn = z_socket_accept(listener, nullptr);
  if (conn == nullptr) {
    *ok = false;
    return;
  }
  z_socket_set_timeout(conn, 10000);
  std::vector<unsigned char> buf(65536);
  for (;;) {
    zssize n = z_socket_receive(conn, buf.data(), static_cast<zsize>(buf.size()), nullptr);
    // The client's end of stream is the normal way out and leaves ok as it is; an error or an echo
    // that cannot be sent in full sets it to false.
    if (n == 0)
      break;
    if (n < 0 || !send_all(conn, buf.data(), static_cast<size_t>(n))) {
      *ok = false;
      break;
    }
  }
  z_socket_free(conn);
}

TEST_F(ZSocketTest, ListenerEchoesOneByteTo4MiBToAClientOnAnotherThread) {
  ZSocket *listener = new_listener(Z_SOCKET_PROTOCOL_TCP);
  z_socket_set_timeout(listener, 10000);
  std::atomic<bool> server_ok{true};
  std::thread server(echo_until_end, listener, &server_ok);

  ZSocket *client = new_socket();
  z_socket_set_timeout(client, 10000);
  ASSERT_TRUE(connect_to(client, local_port(listener)));
  EXPECT_TRUE(z_socket_is_connected(client));
  // The sizes 65535, 65536 and 65537 lie around the echo server's buffer of 65536 bytes, so the
  // data fits with room, fits exactly and needs at least two rounds.
  const size_t sizes[] = {1, 7, 1000, 65535, 65536, 65537, 1 << 20, 4 << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> out(size), in(size);
    // The pattern depends on position and size, so shifted bytes or leftovers from the round
    // before are noticed: for size 7 the first two bytes are 7 and 138, while the round before, of
    // size 1, sent a single 1.
    for (size_t i = 0; i < size; i++)
      out[i] = static_cast<unsigned char>(i * 131 + size);
    // Sending and receiving at once, or both ends' buffers fill up.
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = send_all(client, out.data(), size); });
    EXPECT_TRUE(receive_all(client, in.data(), size));
    // The thread uses out and sent by reference, so it must have ended before the result is read
    // and before the vectors go out of scope.
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(in == out);
  }
  // Closing the write side makes the server's receive return 0, upon which it leaves its loop and
  // frees the connection. That in turn gives the client its own 0 below, so the join that follows
  // does not wait for a time-out.
  EXPECT_TRUE(z_socket_shutdown(client, FALSE, TRUE, nullptr));
  unsigned char rest;
  EXPECT_EQ(z_socket_receive(client, &rest, 1, nullptr), 0);
  server.join();
  EXPECT_TRUE(server_ok);
  z_socket_free(client);
  z_socket_free(listener);
}

TEST_F(ZSocketTest, AcceptedSocketHasTheDefaultsAndTheListenersProtocol) {
  for (ZSocketProtocol protocol : {Z_SOCKET_PROTOCOL_TCP, Z_SOCKET_PROTOCOL_DEFAULT}) {
    SCOPED_TRACE(protocol);
    ZSocket *listener = new_socket(Z_SOCKET_TYPE_STREAM, protocol);
    // The listener gets values unlike the defaults on purpose. The accepted socket must show
    // time-out 0 and backlog 5, not 4321 and 9, while it does take over the listener's protocol.
    z_socket_set_timeout(listener, 4321);
    z_socket_set_listen_backlog(listener, 9);
    z_socket_set_keepalive(listener, TRUE);
    bind_loopback(listener);
    ASSERT_TRUE(z_socket_listen(listener, nullptr));
    ZSocket *client = new_socket();
    ASSERT_TRUE(connect_to(client, local_port(listener)));
    ZError *error = nullptr;
    ZSocket *accepted = z_socket_accept(listener, &error);
    ASSERT_NE(accepted, nullptr) << z_error_get_message(error);
    EXPECT_TRUE(z_socket_get_blocking(accepted));
    EXPECT_EQ(z_socket_get_timeout(accepted), 0);
    EXPECT_EQ(z_socket_get_listen_backlog(accepted), 5);
    EXPECT_TRUE(z_socket_is_connected(accepted));
    EXPECT_FALSE(z_socket_is_closed(accepted));
    EXPECT_EQ(z_socket_get_protocol(accepted), protocol);
    EXPECT_EQ(z_socket_get_family(accepted), Z_SOCKET_FAMILY_INET);
    EXPECT_EQ(z_socket_get_type(accepted), Z_SOCKET_TYPE_STREAM);
    const int fd = z_socket_get_fd(accepted);
    EXPECT_TRUE(fd_nonblocking(fd));
    EXPECT_TRUE(fd_cloexec(fd));

    // Reads the connection from both sides: the peer of the accepted socket is the client's own
    // end, and the accepted socket shares the listener's port, because accepting does not assign a
    // new one.
    ZSocketAddress *peer = z_socket_get_remote_address(accepted, nullptr);
    ZSocketAddress *client_end = z_socket_get_local_address(client, nullptr);
    ZSocketAddress *local = z_socket_get_local_address(accepted, nullptr);
    ZSocketAddress *client_peer = z_socket_get_remote_address(client, nullptr);
    EXPECT_EQ(z_socket_address_get_port(peer), z_socket_address_get_port(client_end));
    EXPECT_TRUE(z_socket_address_is_loopback(peer));
    EXPECT_EQ(z_socket_address_get_port(local), local_port(listener));
    EXPECT_EQ(z_socket_address_get_port(client_peer), local_port(listener));
    for (ZSocketAddress *a : {peer, client_end, local, client_peer})
      z_socket_address_free(a);
    // The listener itself has no peer.
    EXPECT_EQ(z_socket_get_remote_address(listener, &error), nullptr);
    expect_error(error, Z_ERROR_IO_NOT_CONNECTED, "Failed to call getpeername() to get remote socket address",
                 ENOTCONN);
    z_socket_free(accepted);
    z_socket_free(client);
    z_socket_free(listener);
  }
}

TEST_F(ZSocketTest, NonBlockingConnectIsSettledByWaitAndCheck) {
  ZSocket *listener = new_listener();
  ZSocket *client = new_socket();
  z_socket_set_blocking(client, FALSE);
  z_socket_set_timeout(client, 5000);
  ZError *error = nullptr;
  // A connect over loopback may be finished by the time the call returns or may still be under
  // way. Either is right, so the block is entered only in the second case and both paths meet at
  // the check for a connected socket.
  if (!connect_to(client, local_port(listener), &error)) {
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(z_error_get_code(error) == Z_ERROR_IO_IN_PROGRESS || z_error_get_code(error) == Z_ERROR_IO_WOULD_BLOCK)
        << z_error_get_code(error);
    EXPECT_STREQ(z_error_get_message(error), "Couldn't block non-blocking socket");
    EXPECT_EQ(z_error_get_native_code(error), EINPROGRESS);
    z_error_free(error);
    error = nullptr;
    EXPECT_FALSE(z_socket_is_connected(client));
    EXPECT_TRUE(z_socket_io_condition_wait(client, Z_SOCKET_IO_CONDITION_POLLOUT, &error));
    // Becoming writable says only that the attempt is over, not how it ended. This check asks for
    // the outcome and is also what switches the object to connected, which the line before the
    // wait saw as false.
    EXPECT_TRUE(z_socket_check_connect_result(client, &error));
    EXPECT_EQ(error, nullptr);
  }
  EXPECT_TRUE(z_socket_is_connected(client));
  ZSocket *accepted = z_socket_accept(listener, nullptr);
  EXPECT_NE(accepted, nullptr);
  z_socket_free(accepted);
  z_socket_free(client);
  z_socket_free(listener);
}

TEST_F(ZSocketTest, RefusedConnectReportsTheSocketLayersError) {
  // A bound socket that does not listen holds the port and refuses.
  ZSocket *holder = new_socket();
  bind_loopback(holder);
  const zuint16 port = local_port(holder);
  for (zboolean blocking : {TRUE, FALSE}) {
    SCOPED_TRACE(blocking);
    ZSocket *client = new_socket();
    z_socket_set_blocking(client, blocking);
    z_socket_set_timeout(client, 5000);
    ZError *error = nullptr;
    bool connected = connect_to(client, port, &error);
    EXPECT_FALSE(connected);
    // A non-blocking connect may learn of the refusal later or straight away. In the first case
    // the wait ends and the check delivers the error, with the same message as a blocking connect;
    // in the second the connect() call itself reports it.
    if (!blocking && error != nullptr && z_error_get_code(error) == Z_ERROR_IO_IN_PROGRESS) {
      z_error_free(error);
      error = nullptr;
      EXPECT_TRUE(z_socket_io_condition_wait(client, Z_SOCKET_IO_CONDITION_POLLOUT, nullptr));
      EXPECT_FALSE(z_socket_check_connect_result(client, &error));
      expect_error(error, Z_ERROR_IO_CONNECTION_REFUSED, "Error in socket layer", ECONNREFUSED);
    } else if (blocking) {
      expect_error(error, Z_ERROR_IO_CONNECTION_REFUSED, "Error in socket layer", ECONNREFUSED);
    } else {
      // Refused before connect returned.
      expect_error(error, Z_ERROR_IO_CONNECTION_REFUSED, "Failed to call connect() on socket", ECONNREFUSED);
    }
    EXPECT_FALSE(z_socket_is_connected(client));
    z_socket_free(client);
  }
  z_socket_free(holder);
}

// The loopback address is the host servers listen on: a server bound to
// the wildcard and one bound to 127.0.0.1 are both reached through it, and
// see the client arrive at 127.0.0.1.
TEST_F(ZSocketTest, ServersOnTheAnyAndTheLoopbackHostAreReachedThroughTheLoopbackAddress) {
  struct Case {
    const char *name;
    // Builds the address to bind to; the loop owns it and frees it right after the bind.
    ZSocketAddress *(*bound)();
  };
  const Case cases[] = {
      {"any address", [] { return z_socket_address_new_any(Z_SOCKET_FAMILY_INET, 0); }},
      {"127.0.0.1", [] { return z_socket_address_new("127.0.0.1", 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZSocket *listener = new_socket();
    ZSocketAddress *bound = c.bound();
    ZError *error = nullptr;
    ASSERT_TRUE(z_socket_bind(listener, bound, FALSE, &error)) << z_error_get_message(error);
    z_socket_address_free(bound);
    ASSERT_TRUE(z_socket_listen(listener, nullptr));
    z_socket_set_timeout(listener, 5000);

    ZSocket *client = new_socket();
    z_socket_set_timeout(client, 5000);
    // Takes only the port from the listener. For the first row its address is the wildcard, which
    // stands for all local addresses and is not the host to name in a connect.
    ZSocketAddress *target = z_socket_address_new_loopback(Z_SOCKET_FAMILY_INET, local_port(listener));
    EXPECT_TRUE(z_socket_connect(client, target, &error)) << z_error_get_message(error);
    z_error_free(error);
    error = nullptr;
    z_socket_address_free(target);
    ZSocket *accepted = z_socket_accept(listener, nullptr);
    ASSERT_NE(accepted, nullptr);
    const unsigned char byte = 0x5A;
    unsigned char got = 0;
    EXPECT_EQ(z_socket_send(client, &byte, 1, nullptr), 1);
    EXPECT_EQ(z_socket_receive(accepted, &got, 1, nullptr), 1);
    EXPECT_EQ(got, byte);
    // Asks the accepted connection, not the listener: even when the listener is bound to the
    // wildcard, the connection has the concrete address the client reached.
    ZSocketAddress *arrived_at = z_socket_get_local_address(accepted, nullptr);
    char *text = z_socket_address_get_address(arrived_at);
    EXPECT_STREQ(text, "127.0.0.1");
    z_free(text);
    z_socket_address_free(arrived_at);
    z_socket_free(accepted);
    z_socket_free(client);
    z_socket_free(listener);
  }
}

// A listener that accepts nothing and whose queue is full drops further
// connection requests, so a non-blocking connect to it stays under way: the
// check says so, without waiting, and leaves the socket unconnected until a
// later check finds the connection made.
TEST_F(ZSocketTest, ConnectStillInProgressIsNotASuccess) {
  ZSocket *listener = new_socket();
  bind_loopback(listener);
  // Must come before listen, as a listening socket keeps the backlog it started with. Zero makes
  // the queue as short as the kernel permits, so the loop below fills it quickly.
  z_socket_set_listen_backlog(listener, 0);
  ASSERT_TRUE(z_socket_listen(listener, nullptr));
  const zuint16 port = local_port(listener);

  // Clients until one is still connecting after a while; the queue holds
  // one or two connections, so a few are enough.
  std::vector<ZSocket *> clients;
  ZSocket *pending = nullptr;
  for (int i = 0; i < 16 && pending == nullptr; i++) {
    ZSocket *client = new_socket();
    z_socket_set_blocking(client, FALSE);
    // Stored before the outcome is known, so the cleanup at the end frees it whichever way the
    // loop continues. The pending client is in this list too and must not be freed separately.
    clients.push_back(client);
    ZError *error = nullptr;
    if (connect_to(client, port, &error))
      continue;
    const bool in_progress = z_error_get_code(error) == Z_ERROR_IO_IN_PROGRESS;
    z_error_free(error);
    if (!in_progress)
      continue;
    pollfd probe = {z_socket_get_fd(client), POLLOUT, 0};
    // No event within 200 ms means neither connected nor refused, which is the state wanted here.
    // A client that becomes writable leaves pending unset, and the loop tries the next one.
    if (poll(&probe, 1, 200) == 0)
      pending = client;
  }
  ASSERT_NE(pending, nullptr) << "every connect to the full listener finished";

  ZError *error = nullptr;
  const auto start = Clock::now();
  EXPECT_FALSE(z_socket_check_connect_result(pending, &error));
  EXPECT_LT(seconds_since(start), 0.5) << "the check waited";
  expect_error(error, Z_ERROR_IO_IN_PROGRESS, "Connection is still in progress", EINPROGRESS);
  EXPECT_FALSE(z_socket_is_connected(pending));
  sockaddr_in peer{};
  socklen_t peer_len = sizeof peer;
  // Asks the kernel as well: a socket that is still connecting has no peer, so the library's
  // answer matches the real state.
  EXPECT_NE(getpeername(z_socket_get_fd(pending), reinterpret_cast<sockaddr *>(&peer), &peer_len), 0);

  // Accepting makes room; the dropped request is sent again (after about
  // a second) and then goes through.
  ZSocket *accepted = nullptr;
  bool connected = false;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (!connected && Clock::now() < deadline) {
    // With blocking off, accept returns null as soon as the queue is empty, so the inner loop
    // takes whatever is there and comes back to the poll.
    z_socket_set_blocking(listener, FALSE);
    while ((accepted = z_socket_accept(listener, nullptr)) != nullptr)
      z_socket_free(accepted);
    pollfd probe = {z_socket_get_fd(pending), POLLOUT, 0};
    if (poll(&probe, 1, 100) == 1) {
      connected = z_socket_check_connect_result(pending, &error);
      EXPECT_EQ(error, nullptr) << z_error_get_message(error);
      // The first event on the pending socket has to be the finished connection. The loop does not
      // try again after it, so a check that fails here fails the test.
      break;
    }
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(z_socket_is_connected(pending));
  for (ZSocket *client : clients)
    z_socket_free(client);
  z_socket_free(listener);
}

// A socket that never asked for a connection has none to report.
TEST_F(ZSocketTest, CheckOfASocketWithoutAConnectionFails) {
  ZSocket *s = new_socket();
  ZError *error = nullptr;
  // A fresh socket has no pending error either, so the lack of one must not be taken for a
  // connection.
  EXPECT_FALSE(z_socket_check_connect_result(s, &error));
  expect_error(error, Z_ERROR_IO_NOT_CONNECTED, "Socket is not connected", ENOTCONN);
  EXPECT_FALSE(z_socket_is_connected(s));
  z_socket_free(s);
}

TEST_F(ZSocketTest, ReceiveOfZeroBytesReachesThePlatformAndLeavesTheData) {
  Pair pair;
  ASSERT_EQ(z_socket_send(pair.client, "abc", 3, nullptr), 3);
  // Makes sure that the three bytes have arrived, since a blocking receive waits for readiness
  // first, even with length 0.
  ASSERT_TRUE(z_socket_io_condition_wait(pair.server, Z_SOCKET_IO_CONDITION_POLLIN, nullptr));
  unsigned char buf[64] = {};
  ZError *error = nullptr;
  // The 0 means here that nothing was asked for. It is the same value as at the end of a stream,
  // so a caller has to know its own length to tell them apart.
  EXPECT_EQ(z_socket_receive(pair.server, buf, 0, &error), 0);
  EXPECT_EQ(error, nullptr);
  // The largest length is passed on: only what arrived is written, or the
  // platform refuses the range (it may reach past the address space) and
  // the data stays for a later call.
  const zssize n = z_socket_receive(pair.server, buf, 0xFFFFFFFFu, &error);
  if (n == -1) {
    expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call recv() on socket", EFAULT);
    EXPECT_EQ(z_socket_receive(pair.server, buf, sizeof buf, nullptr), 3);
  } else {
    EXPECT_EQ(n, 3);
  }
  EXPECT_EQ(memcmp(buf, "abc", 3), 0);
  // Three bytes were waiting, so the fourth must still hold the 0 it was initialised with, even
  // though the length passed was far beyond the 64 bytes of the buffer.
  EXPECT_EQ(buf[3], 0);
}

TEST_F(ZSocketTest, BlockingReceiveOfZeroBytesWaitsForData) {
  Pair pair;
  unsigned char buf[1];
  z_socket_set_timeout(pair.server, 200);
  ZError *error = nullptr;
  const auto start = std::chrono::steady_clock::now();
  // Unlike the test above, no data is there. The wait comes before the transfer and does not
  // depend on the length, so the call runs into its 200 ms instead of returning 0.
  EXPECT_EQ(z_socket_receive(pair.server, buf, 0, &error), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_TIMED_OUT);
  // The lower bound leaves 10 ms for rounding. A receive that skipped the wait would be back
  // almost at once.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  z_error_free(error);
}

TEST_F(ZSocketTest, SendingToAPeerThatHasGoneFailsAndTheProcessLives) {
  // Even with the default disposition back, a send raises no SIGPIPE.
  struct sigaction saved;
  sigaction(SIGPIPE, nullptr, &saved);
  // The default action of SIGPIPE ends the process, so the test program would die here if a send
  // raised the signal. The earlier disposition is saved above and restored at the end.
  signal(SIGPIPE, SIG_DFL);
  {
    Pair pair;
    z_socket_free(pair.server);
    // The server was freed just now; without this the destructor of Pair would free it again.
    pair.server = nullptr;
    const unsigned char data[1024] = {};
    ZError *error = nullptr;
    zssize n = 0;
    // The first sends may succeed, because the kernel takes the data before it learns that the
    // other end is gone. The pauses give the peer's reset time to arrive, and 500 rounds of 2 ms
    // limit the loop to a little over a second of sleeping.
    for (int i = 0; i < 500 && n >= 0; i++) {
      n = z_socket_send(pair.client, data, sizeof data, &error);
      if (n >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(n, -1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_ABORTED);
    EXPECT_STREQ(z_error_get_message(error), "Failed to call send() on socket");
    // Which of the two appears depends on whether the send meets the reset itself or comes after
    // it has been reported.
    EXPECT_TRUE(z_error_get_native_code(error) == EPIPE || z_error_get_native_code(error) == ECONNRESET);
    z_error_free(error);
  }
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST_F(ZSocketTest, InitIgnoresSigpipe) {
  // The fixture has already started the library, so it is stopped and the signal set back to its
  // default before starting again. Otherwise the ignored signal could be a remnant of the first
  // start.
  z_core_shutdown();
  signal(SIGPIPE, SIG_DFL);
  z_core_init_full(ZTestAllocator::table());
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  // Shutdown leaves it so.
  z_core_shutdown();
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  // Started once more because the fixture's TearDown() stops the library afterwards and expects it
  // to be running.
  z_core_init_full(ZTestAllocator::table());
}

/* ---------------------------------------------------------------- UDP */

TEST_F(ZSocketTest, DatagramsCarryTheSendersAddress) {
  ZSocket *a = new_socket(Z_SOCKET_TYPE_DATAGRAM);
  ZSocket *b = new_socket(Z_SOCKET_TYPE_DATAGRAM);
  bind_loopback(a);
  bind_loopback(b);
  z_socket_set_timeout(b, 5000);
  ZSocketAddress *to_b = loopback(local_port(b));

  // The datagram is sent before anyone receives. The kernel keeps it in b's queue, so one thread
  // can play both sides.
  EXPECT_EQ(z_socket_send_to(a, to_b, "hello", 5, nullptr), 5);
  unsigned char buf[64] = {};
  ZSocketAddress *from = nullptr;
  ZError *error = nullptr;
  EXPECT_EQ(z_socket_receive_from(b, &from, buf, sizeof buf, &error), 5);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(memcmp(buf, "hello", 5), 0);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(z_socket_address_get_port(from), local_port(a));
  char *text = z_socket_address_get_address(from);
  EXPECT_STREQ(text, "127.0.0.1");
  z_free(text);
  z_socket_address_free(from);

  // A NULL address discards the sender; the empty datagram arrives as one.
  EXPECT_EQ(z_socket_send_to(a, to_b, "xy", 2, nullptr), 2);
  // A length of 0 is allowed here, unlike in z_socket_send() and z_socket_receive_from(), which
  // refuse it. It sends a real datagram without content.
  EXPECT_EQ(z_socket_send_to(a, to_b, buf, 0, nullptr), 0);
  EXPECT_EQ(z_socket_receive_from(b, nullptr, buf, sizeof buf, nullptr), 2);
  from = nullptr;
  // A result of 0 is an empty datagram and not an end of stream; the sender's address set beside
  // it shows that something did arrive.
  EXPECT_EQ(z_socket_receive_from(b, &from, buf, sizeof buf, nullptr), 0);
  EXPECT_NE(from, nullptr);
  z_socket_address_free(from);

  // A datagram longer than the buffer is cut to it.
  EXPECT_EQ(z_socket_send_to(a, to_b, "0123456789", 10, nullptr), 10);
  // The kernel throws away the six bytes that do not fit. The next receive gets the next datagram,
  // not the rest "456789".
  EXPECT_EQ(z_socket_receive_from(b, nullptr, buf, 4, nullptr), 4);
  EXPECT_EQ(memcmp(buf, "0123", 4), 0);

  // The largest length: refused by the platform, as too long for a
  // datagram or as a range past the address space; nothing is sent.
  EXPECT_EQ(z_socket_send_to(a, to_b, buf, 0xFFFFFFFFu, &error), -1);
  ASSERT_NE(error, nullptr);
  if (z_error_get_native_code(error) == EFAULT)
    expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call sendto() on socket", EFAULT);
  else
    expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call sendto() on socket", EMSGSIZE);
  // ... and passed on to a receive that has a small datagram waiting,
  // which the platform either writes or refuses (as above for streams).
  EXPECT_EQ(z_socket_send_to(a, to_b, "abc", 3, nullptr), 3);
  const zssize n = z_socket_receive_from(b, nullptr, buf, 0xFFFFFFFFu, &error);
  if (n == -1) {
    expect_error(error, Z_ERROR_IO_INVALID_ARGUMENT, "Failed to call recvfrom() on socket", EFAULT);
    EXPECT_EQ(z_socket_receive_from(b, nullptr, buf, sizeof buf, nullptr), 3);
  } else {
    EXPECT_EQ(n, 3);
  }

  // A connected datagram socket uses the plain calls.
  ZSocketAddress *to_a = loopback(local_port(a));
  // Fixes a as b's peer, so that b can send without naming an address. Socket a is not connected
  // and receives with the plain call all the same, without learning who sent the data.
  ASSERT_TRUE(z_socket_connect(b, to_a, nullptr));
  EXPECT_TRUE(z_socket_is_connected(b));
  EXPECT_EQ(z_socket_send(b, "pong", 4, nullptr), 4);
  z_socket_set_timeout(a, 5000);
  EXPECT_EQ(z_socket_receive(a, buf, sizeof buf, nullptr), 4);
  EXPECT_EQ(memcmp(buf, "pong", 4), 0);

  z_socket_address_free(to_a);
  z_socket_address_free(to_b);
  z_socket_free(a);
  z_socket_free(b);
}

/* ---------------------------------------------------------- time-outs */

TEST_F(ZSocketTest, BlockingReceiveTimesOutAfterItsTimeout) {
  Pair pair;
  z_socket_set_timeout(pair.client, 1500);
  unsigned char buf[8];
  ZError *error = nullptr;
  const auto start = Clock::now();
  EXPECT_EQ(z_socket_receive(pair.client, buf, sizeof buf, &error), -1);
  const double elapsed = seconds_since(start);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_TIMED_OUT);
  EXPECT_STREQ(z_error_get_message(error), "Timed out while waiting socket condition");
  z_error_free(error);
  // The wait may not end early, and the 0.7 s above it leave room for a busy machine while still
  // showing a wait that ran twice.
  EXPECT_GE(elapsed, 1.5);
  EXPECT_LT(elapsed, 2.2);
}

// Fills the client's way to the server until a send would block.
void fill(Pair &pair) {
  // Small buffers on both sides let the connection fill up after little data. A partly accepted
  // chunk gives a positive count, so the loop goes on until a send fails; 10000 rounds are the
  // upper limit.
  z_socket_set_buffer_size(pair.client, Z_SOCKET_DIRECTION_SND, 4096, nullptr);
  z_socket_set_buffer_size(pair.server, Z_SOCKET_DIRECTION_RCV, 4096, nullptr);
  // The client is left in this mode, so a caller that wants blocking behaviour must switch it back
  // after fill().
  z_socket_set_blocking(pair.client, FALSE);
  static const unsigned char chunk[65536] = {};
  for (int i = 0; i < 10000; i++)
    if (z_socket_send(pair.client, chunk, sizeof chunk, nullptr) < 0)
      break;
}

// Each call that waits, on a socket that will not become ready.
struct Waiting {
  const char *name;
  const char *message; /* the call's own failure message */
  std::function<bool(ZSocket *, ZError **)> fails;
  // Returns the socket to call. If it has to create one, it also stores it in the second argument,
  // which the test frees; sockets of the pair leave that argument null, as the pair frees them
  // itself.
  std::function<ZSocket *(Pair &, ZSocket *&)> target; /* the socket to call it on */
};

std::vector<Waiting> waiting_calls() {
  // Static, so that it is still there when the returned lambdas run, and so that they can use it
  // without capturing anything.
  static unsigned char buf[64];
  return {
      {"receive", "Failed to call recv() on socket",
       [](ZSocket *s, ZError **e) { return z_socket_receive(s, buf, sizeof buf, e) == -1; },
       [](Pair &p, ZSocket *&) { return p.client; }},
      {"receive_from", "Failed to call recvfrom() on socket",
       [](ZSocket *s, ZError **e) { return z_socket_receive_from(s, nullptr, buf, sizeof buf, e) == -1; },
       [](Pair &, ZSocket *&own) {
         own = new_socket(Z_SOCKET_TYPE_DATAGRAM);
         bind_loopback(own);
         return own;
       }},
      {"accept", "Failed to call accept() on socket",
       [](ZSocket *s, ZError **e) { return z_socket_accept(s, e) == nullptr; },
       [](Pair &p, ZSocket *&) { return p.listener; }},
      {"send", "Failed to call send() on socket",
       [](ZSocket *s, ZError **e) { return z_socket_send(s, buf, sizeof buf, e) == -1; },
       [](Pair &p, ZSocket *&) {
         fill(p);
         return p.client;
       }},
  };
}

TEST_F(ZSocketTest, NonBlockingCallsGiveWouldBlockAtOnce) {
  for (const Waiting &w : waiting_calls()) {
    SCOPED_TRACE(w.name);
    Pair pair;
    ZSocket *own = nullptr;
    ZSocket *s = w.target(pair, own);
    z_socket_set_blocking(s, FALSE);
    // The time-out must have no effect while blocking is off. A call that waited nonetheless would
    // take 3 s and miss the bound of 0.5 s.
    z_socket_set_timeout(s, 3000);
    ZError *error = nullptr;
    const auto start = Clock::now();
    EXPECT_TRUE(w.fails(s, &error));
    EXPECT_LT(seconds_since(start), 0.5);
    // The error carries the message of the call itself with EAGAIN, whereas the blocking test that
    // follows gets the message of the wait.
    expect_error(error, Z_ERROR_IO_WOULD_BLOCK, w.message, EAGAIN);
    z_socket_free(own);
  }
}

TEST_F(ZSocketTest, BlockingCallsTimeOutAtTheirTimeout) {
  for (const Waiting &w : waiting_calls()) {
    SCOPED_TRACE(w.name);
    Pair pair;
    ZSocket *own = nullptr;
    ZSocket *s = w.target(pair, own);
    // Set after the target was chosen, because the send row has gone through fill(), which turned
    // blocking off on the same socket.
    z_socket_set_blocking(s, TRUE);
    z_socket_set_timeout(s, 200);
    ZError *error = nullptr;
    const auto start = Clock::now();
    EXPECT_TRUE(w.fails(s, &error));
    const double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, 0.2);
    EXPECT_LT(elapsed, 1.0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_TIMED_OUT);
    EXPECT_STREQ(z_error_get_message(error), "Timed out while waiting socket condition");
    z_error_free(error);
    z_socket_free(own);
  }
}

// Written by the signal handler and read by the test, so it has to be an atomic and not a plain
// int.
std::atomic<int> alarm_count{0};
// At one signal every 20 ms this stops the timer after 3 s. A wait that began anew on each signal
// would then run its 1.5 s and end at about 4.5 s, well past the upper bound of 2.2 s.
constexpr int kAlarmLimit = 150;

void on_alarm(int) {
  // Stops by itself, so that a wait which starts over on every signal ends
  // (late) instead of never.
  if (++alarm_count >= kAlarmLimit) {
    // An all-zero timer value switches the timer off.
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
}

TEST_F(ZSocketTest, WaitUnderAPeriodicSignalEndsAtItsDeadline) {
  Pair pair;
  z_socket_set_timeout(pair.client, 1500);
  struct sigaction action = {}, saved;
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: every signal interrupts the wait
  ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
  alarm_count = 0;
  // First signal after 20000 microseconds, then one in every further 20000. A wait of 1.5 s meets
  // about 75 of them, so the demand for more than 20 allows for some that are merged or late.
  itimerval every = {{0, 20000}, {0, 20000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

  ZError *error = nullptr;
  const auto start = Clock::now();
  EXPECT_FALSE(z_socket_io_condition_wait(pair.client, Z_SOCKET_IO_CONDITION_POLLIN, &error));
  const double elapsed = seconds_since(start);
  itimerval off = {};
  // The timer goes off before the old handler returns. The other way round, a signal in between
  // could meet the default action of SIGALRM, which ends the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &saved, nullptr);

  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_TIMED_OUT);
  EXPECT_STREQ(z_error_get_message(error), "Timed out while waiting socket condition");
  z_error_free(error);
  EXPECT_GT(alarm_count.load(), 20) << "the signals did not come";
  EXPECT_GE(elapsed, 1.5);
  EXPECT_LT(elapsed, 2.2);
}

/* --------------------------------------------------------- socat */

// A child process with pipes to its standard streams; killed if it
// outlives the test.
struct Child {
  pid_t pid = -1;
  int in = -1;  /* its standard input */
  int out = -1; /* its standard output */
  int err = -1; /* its standard error */

  // The arguments are taken by value because argv points into the strings themselves, which must
  // stay in place until the process has been started. If starting fails, pid stays or becomes -1,
  // which the tests check first.
  explicit Child(std::vector<std::string> args) {
    int pin[2], pout[2], perr[2];
    // With close-on-exec the child keeps only the copies that dup2 puts at 0, 1 and 2. If it also
    // inherited the writing end of its own input, it would not see an end of file when the test
    // closes in.
    if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pin[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pout[1], 1);
    posix_spawn_file_actions_adddup2(&actions, perr[1], 2);
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. While it held the writing end of the output pipe, a
    // read from the other end could not reach end of file, even after the child had exited.
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    in = pin[1];
    out = pout[0];
    err = perr[0];
  }
  ~Child() {
    // Closing the input first gives a child that reads from it the chance to finish by itself
    // within the 3 s that follow; after that it is killed and reaped, so that no zombie remains.
    close_in();
    for (int fd : {out, err})
      if (fd >= 0)
        close(fd);
    if (pid > 0 && wait_exit(3000) < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  void close_in() {
    if (in >= 0)
      close(in);
    in = -1;
  }
  // The exit status, or -1 if it has not ended within ms.
  int wait_exit(int ms) {
    // Polls about once per millisecond, so ms is the least time it waits before giving up; the
    // real time is somewhat longer.
    for (int i = 0; i < ms; i++) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // The number is free for reuse once the child has been reaped. Clearing it keeps the
        // destructor from waiting for or killing another process.
        pid = -1;
        // This is the raw status from waitpid(): 0 stands for a normal exit with code 0, while an
        // exit code of 1 comes back as 256.
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  // Reads from fd until end of file, the text holds until (when given), or
  // ms pass.
  static std::string read_from(int fd, int ms, const char *until = nullptr) {
    std::string text;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p = {fd, POLLIN, 0};
      // Waits in slices of 50 ms so that the deadline is looked at regularly. A slice without data
      // and an interrupted poll both just go round again.
      if (poll(&p, 1, 50) <= 0)
        continue;
      char buf[512];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0)
        break;
      text.append(buf, static_cast<size_t>(n));
      // The newline is required because a read can end in the middle of a line. Stopping right at
      // "listening on" could cut off the address and port that the caller wants to parse.
      if (until != nullptr && text.find(until) != std::string::npos && text.back() == '\n')
        break;
    }
    return text;
  }
};

TEST_F(ZSocketTest, SocatEchoServerServesALibraryClient) {
  // Port 0 lets the kernel choose, and the doubled -d makes socat write notices to its standard
  // error, among them the address it listens on. PIPE sends back what comes in.
  Child socat({ZTEST_SOCAT_PROGRAM, "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1", "PIPE"});
  ASSERT_GT(socat.pid, 0);
  const std::string log = Child::read_from(socat.err, 5000, "listening on");
  const size_t at = log.find("127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << log;
  // Skips the address and its colon; atoi() then reads the digits and stops at the first other
  // character.
  const int port = atoi(log.c_str() + at + strlen("127.0.0.1:"));
  ASSERT_GT(port, 0) << log;

  ZSocket *client = new_socket();
  z_socket_set_timeout(client, 5000);
  ASSERT_TRUE(connect_to(client, static_cast<zuint16>(port)));
  std::vector<unsigned char> out(100000), in(out.size());
  // Counts from 0 to 250 and starts over. As 251 does not divide a power of two, blocks of such a
  // size that were swapped or repeated would not match.
  for (size_t i = 0; i < out.size(); i++)
    out[i] = static_cast<unsigned char>(i % 251);
  std::atomic<bool> sent{false};
  // Sends from a second thread while this one receives. Otherwise the echo could fill the buffers
  // in both directions and neither side would get any further.
  std::thread sender([&] { sent = send_all(client, out.data(), out.size()); });
  EXPECT_TRUE(receive_all(client, in.data(), in.size()));
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(in == out);
  // The closed connection is socat's end of stream; it serves one client and then exits, which the
  // next check waits for.
  z_socket_free(client);
  EXPECT_EQ(socat.wait_exit(3000), 0);
}

TEST_F(ZSocketTest, LibraryServerServesASocatClient) {
  ZSocket *listener = new_listener();
  z_socket_set_timeout(listener, 5000);
  const std::string target = "TCP:127.0.0.1:" + std::to_string(local_port(listener));
  // The option -t 5 lets socat stay up to 5 s after its input has ended, so that it still passes
  // on the reply, which is sent only after the whole request has been read.
  Child socat({ZTEST_SOCAT_PROGRAM, "-t", "5", "-", target});
  ASSERT_GT(socat.pid, 0);
  const char request[] = "hello from socat\n";
  ASSERT_EQ(write(socat.in, request, strlen(request)), static_cast<ssize_t>(strlen(request)));
  // Ends socat's input once the request is in the pipe. Socat passes this on as an end of stream,
  // which is what makes the receive loop below finish.
  socat.close_in();

  ZSocket *conn = z_socket_accept(listener, nullptr);
  ASSERT_NE(conn, nullptr);
  z_socket_set_timeout(conn, 5000);
  // The whole request, up to socat's end of stream.
  std::string got;
  unsigned char buf[256];
  for (int i = 0; i < 100; i++) {
    zssize n = z_socket_receive(conn, buf, sizeof buf, nullptr);
    if (n <= 0)
      break;
    got.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, request);
  const char reply[] = "HELLO FROM ZCORE\n";
  EXPECT_TRUE(send_all(conn, reinterpret_cast<const unsigned char *>(reply), strlen(reply)));
  // Freed before the output is read: closing the connection lets socat finish and exit, and only
  // then does its output pipe reach the end of file that read_from() waits for.
  z_socket_free(conn);
  EXPECT_EQ(Child::read_from(socat.out, 5000), reply);
  EXPECT_EQ(socat.wait_exit(3000), 0);
  z_socket_free(listener);
}

}  // namespace
