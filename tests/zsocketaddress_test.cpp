// SPDX-License-Identifier: MIT
// tests/zsocketaddress_test.cpp: socket addresses: text, the wildcard and
// loopback addresses, and the native record both ways.
#include "ztest-support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "zsocketaddress-private.h"

namespace {

// Checks the z_socket_address functions from the caller's side: addresses are made from text, from
// a family or from a native sockaddr_in, read back through the getters and the native conversion,
// and freed. Calls whose printed output matters run inside captured(), so that a warning is
// compared to the letter and silence is compared with an empty string. native_of() builds the
// reference record with the platform's own calls, and text_of() takes over the allocated text.
// Tests that end by comparing live_blocks with 0 need their addresses freed before that point.
template <typename F>
std::string captured(F fn) {
  // The lambda captures nothing, so it converts to a plain function pointer; the callable itself
  // travels as the void pointer. That pointer refers to the parameter fn and is good only until
  // captured() returns.
  return ztest_capture_stdout([](void *arg) { (*static_cast<F *>(arg))(); }, &fn);
}

// The text belongs to the caller, so it is copied and then released with z_free. A null becomes
// "(null)", because building a std::string from a null pointer is undefined.
std::string text_of(const ZSocketAddress *addr) {
  char *text = z_socket_address_get_address(addr);
  std::string result = text == nullptr ? "(null)" : text;
  z_free(text);
  return result;
}

// The record the platform's own code would build, for comparison byte by
// byte.
sockaddr_in native_of(const char *text, uint16_t port) {
  sockaddr_in in;
  // Clears sin_zero as well, which no later line sets; otherwise the comparisons over all 16 bytes
  // would read indeterminate padding.
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET, text, &in.sin_addr), 1);
  return in;
}

class ZSocketAddressTest : public ZCoreTest {};

TEST_F(ZSocketAddressTest, FamilyValuesAreThePlatformsOwn) {
  EXPECT_EQ(Z_SOCKET_FAMILY_INET, AF_INET);
  EXPECT_EQ(Z_SOCKET_FAMILY_INET6, AF_INET6);
  EXPECT_EQ(Z_SOCKET_FAMILY_UNKNOWN, 0);
}

TEST_F(ZSocketAddressTest, TextRoundTrips) {
  struct Case {
    const char *text;
    zuint16 port;
  } cases[] = {{"192.168.0.1", 8080}, {"10.0.0.1", 65535}, {"0.0.0.0", 0}, {"255.255.255.255", 1},
               {"127.0.0.1", 80}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ZSocketAddress *addr = nullptr;
    EXPECT_EQ(captured([&] { addr = z_socket_address_new(c.text, c.port); }), "");
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(z_socket_address_get_family(addr), Z_SOCKET_FAMILY_INET);
    EXPECT_EQ(z_socket_address_get_port(addr), c.port);
    EXPECT_EQ(text_of(addr), c.text);
    EXPECT_EQ(z_socket_address_get_native_size(addr), 16u);
    z_socket_address_free(addr);
  }
}

TEST_F(ZSocketAddressTest, RejectsAnythingButDottedDecimalIPv4Silently) {
  const char *rejected[] = {"::1", "::ffff:127.0.0.1", "localhost", "example.com", "256.1.1.1", "256.0.0.1",
                            "",    "1.2.3",            "1.2.3.4.5", " 1.2.3.4",    "1.2.3.4 ",  "1.2.3.-4",
                            "0x7f.0.0.1"};
  for (const char *text : rejected) {
    SCOPED_TRACE(text);
    // Starts from a non-null marker that is never dereferenced, so the null seen below must come
    // from the call.
    ZSocketAddress *addr = reinterpret_cast<ZSocketAddress *>(1);
    EXPECT_EQ(captured([&] { addr = z_socket_address_new(text, 80); }), "");
    EXPECT_EQ(addr, nullptr);
  }
  EXPECT_EQ(z_socket_address_new(nullptr, 80), nullptr);
  EXPECT_EQ(ZTestAllocator::live_blocks.load(), 0);
}

TEST_F(ZSocketAddressTest, AnyAndLoopback) {
  ZSocketAddress *any = z_socket_address_new_any(Z_SOCKET_FAMILY_INET, 0);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(text_of(any), "0.0.0.0");
  EXPECT_EQ(z_socket_address_get_port(any), 0);
  EXPECT_TRUE(z_socket_address_is_any(any));
  EXPECT_FALSE(z_socket_address_is_loopback(any));
  z_socket_address_free(any);

  // The loopback host that servers listen on, not the network's own
  // address 127.0.0.0.
  ZSocketAddress *loop = z_socket_address_new_loopback(Z_SOCKET_FAMILY_INET, 5000);
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(text_of(loop), "127.0.0.1");
  EXPECT_EQ(z_socket_address_get_port(loop), 5000);
  EXPECT_TRUE(z_socket_address_is_loopback(loop));
  EXPECT_FALSE(z_socket_address_is_any(loop));
  z_socket_address_free(loop);

  // Plain numbers: a value outside the enumeration is not loaded as one.
  const int numbers[] = {Z_SOCKET_FAMILY_INET6, Z_SOCKET_FAMILY_UNKNOWN, 99, -1};
  for (int number : numbers) {
    SCOPED_TRACE(number);
    EXPECT_EQ(captured([&] {
                EXPECT_EQ(z_socket_address_new_any(static_cast<ZSocketFamily>(number), 80), nullptr);
                EXPECT_EQ(z_socket_address_new_loopback(static_cast<ZSocketFamily>(number), 80), nullptr);
              }),
              "");
  }
  EXPECT_EQ(ZTestAllocator::live_blocks.load(), 0);
}

// The "any" and "loopback" rows pass the IPv6 family, which is refused silently when memory is
// available. Getting the allocation message instead shows that the block is requested first.
// Swapping the two steps in a constructor would leave the output empty.
TEST_F(ZSocketAddressTest, AllocationFailuresPrintTheirErrorBeforeTheFamilyIsLookedAt) {
  struct Case {
    const char *name;
    ZSocketAddress *(*make)();
    const char *line;
  } cases[] = {
      {"new", [] { return z_socket_address_new("1.2.3.4", 1); },
       "** Error: ZSocketAddress::z_socket_address_new: failed to allocate memory **\n"},
      {"any", [] { return z_socket_address_new_any(Z_SOCKET_FAMILY_INET6, 1); },
       "** Error: ZSocketAddress::z_socket_address_new_any: failed to allocate memory **\n"},
      {"loopback", [] { return z_socket_address_new_loopback(Z_SOCKET_FAMILY_INET6, 1); },
       "** Error: ZSocketAddress::z_socket_address_new_loopback: failed to allocate memory **\n"},
      {"from native", [] {
         sockaddr_in in = native_of("1.2.3.4", 1);
         return z_socket_address_new_from_native(&in, sizeof in);
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZSocketAddress *addr = reinterpret_cast<ZSocketAddress *>(1);
    ZTestAllocator::fail_nth(1);
    EXPECT_EQ(captured([&] { addr = c.make(); }), c.line);
    EXPECT_EQ(addr, nullptr);
  }
}

TEST_F(ZSocketAddressTest, LoopbackIsTheWhole127Network) {
  struct Case {
    const char *text;
    bool loopback;
    bool any;
  } cases[] = {{"127.0.0.1", true, false},        {"127.255.255.254", true, false}, {"127.0.0.0", true, false},
               {"127.1.2.3", true, false},        {"128.0.0.1", false, false},      {"126.255.255.255", false, false},
               {"1.0.0.127", false, false},       {"0.0.0.0", false, true},         {"0.0.0.1", false, false},
               {"1.0.0.0", false, false},         {"255.255.255.255", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ZSocketAddress *addr = z_socket_address_new(c.text, 0);
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(z_socket_address_is_loopback(addr), c.loopback ? TRUE : FALSE);
    EXPECT_EQ(z_socket_address_is_any(addr), c.any ? TRUE : FALSE);
    z_socket_address_free(addr);
  }
}

TEST_F(ZSocketAddressTest, ToNativeWritesTheRecordByteForByteAndNothingPastIt) {
  ZSocketAddress *addr = z_socket_address_new("192.168.0.1", 8080);
  ASSERT_NE(addr, nullptr);
  const sockaddr_in expected = native_of("192.168.0.1", 8080);

  // destlen is what the caller claims, not what is there: buf has 32 bytes even when 0xFFFFFFFF is
  // passed. The function must therefore write by the size of the record and never clear or fill up
  // to destlen.
  for (zsize destlen : {16u, 17u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(destlen);
    unsigned char buf[32];
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(captured([&] { EXPECT_TRUE(z_socket_address_to_native(addr, buf, destlen)); }), "");
    EXPECT_EQ(memcmp(buf, &expected, 16), 0);
    EXPECT_EQ(buf[2], 0x1F);  // port 8080 in network order
    EXPECT_EQ(buf[3], 0x90);
    EXPECT_EQ(buf[4], 192);
    EXPECT_EQ(buf[7], 1);
    for (size_t i = 16; i < sizeof buf; i++)
      EXPECT_EQ(buf[i], 0xAA) << "byte " << i;
  }

  // sin_zero is cleared even where the caller's buffer held something.
  unsigned char buf[16];
  memset(buf, 0xAA, sizeof buf);
  // One byte short of the record: refused with a warning, and the loop after it shows that nothing
  // was written before the refusal.
  EXPECT_EQ(captured([&] { EXPECT_FALSE(z_socket_address_to_native(addr, buf, 15)); }),
            "** Warning: ZSocketAddress::z_socket_address_to_native: invalid buffer size for IPv4 **\n");
  for (unsigned char b : buf)
    EXPECT_EQ(b, 0xAA);
  EXPECT_TRUE(z_socket_address_to_native(addr, buf, 16));
  for (size_t i = 8; i < 16; i++)
    EXPECT_EQ(buf[i], 0);

  // Missing arguments and a length of 0 are refused without output, whereas the length 15 above
  // draws a warning.
  EXPECT_EQ(captured([&] {
              EXPECT_FALSE(z_socket_address_to_native(nullptr, buf, 16));
              EXPECT_FALSE(z_socket_address_to_native(addr, nullptr, 16));
              EXPECT_FALSE(z_socket_address_to_native(addr, buf, 0));
            }),
            "");
  z_socket_address_free(addr);
}

TEST_F(ZSocketAddressTest, FromNativeReadsTheRecordAndNoMore) {
  const sockaddr_in in = native_of("10.20.30.40", 4242);
  // An exact heap copy: a read past its 16 bytes is caught by the sanitizer.
  auto *record = static_cast<unsigned char *>(malloc(sizeof in));
  memcpy(record, &in, sizeof in);
  // Only 16 bytes exist, whatever len says, so a larger value must be taken as room and not as a
  // count to copy.
  for (zsize len : {16u, 132u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(len);
    ZSocketAddress *addr = z_socket_address_new_from_native(record, len);
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(z_socket_address_get_family(addr), Z_SOCKET_FAMILY_INET);
    EXPECT_EQ(text_of(addr), "10.20.30.40");
    EXPECT_EQ(z_socket_address_get_port(addr), 4242);
    // And back, byte for byte.
    unsigned char back[16];
    EXPECT_TRUE(z_socket_address_to_native(addr, back, sizeof back));
    EXPECT_EQ(memcmp(back, &in, sizeof back), 0);
    z_socket_address_free(addr);
  }
  free(record);

  // Both lengths can hold the two-byte family field, so the record is recognised as IPv4 and then
  // found too short, with a warning. A length of 1 cannot, and is refused silently in the next
  // test.
  EXPECT_EQ(captured([&] { EXPECT_EQ(z_socket_address_new_from_native(&in, 15), nullptr); }),
            "** Warning: ZSocketAddress::z_socket_address_new_from_native: invalid IPv4 native size **\n");
  EXPECT_EQ(captured([&] { EXPECT_EQ(z_socket_address_new_from_native(&in, 2), nullptr); }),
            "** Warning: ZSocketAddress::z_socket_address_new_from_native: invalid IPv4 native size **\n");
  EXPECT_EQ(ZTestAllocator::live_blocks.load(), 0);
}

TEST_F(ZSocketAddressTest, FromNativeRefusesOtherFamiliesAndShortRecordsSilently) {
  sockaddr_in6 in6;
  memset(&in6, 0, sizeof in6);
  in6.sin6_family = AF_INET6;
  // Valid IPv4 contents with only the family changed, so nothing but that field can cause the
  // refusal.
  sockaddr_in unix_family = native_of("1.2.3.4", 5);
  unix_family.sin_family = AF_UNIX;
  // One byte cannot hold the family field: it is not read at all (the
  // sanitizer sees a read past this exact block).
  auto *one = static_cast<unsigned char *>(malloc(1));
  // The byte has the value AF_INET, so code that took it for a family would go on to the IPv4 path
  // and print its size warning.
  one[0] = AF_INET;
  EXPECT_EQ(captured([&] {
              EXPECT_EQ(z_socket_address_new_from_native(&in6, sizeof in6), nullptr);
              EXPECT_EQ(z_socket_address_new_from_native(&unix_family, sizeof unix_family), nullptr);
              EXPECT_EQ(z_socket_address_new_from_native(one, 1), nullptr);
              EXPECT_EQ(z_socket_address_new_from_native(nullptr, 16), nullptr);
              EXPECT_EQ(z_socket_address_new_from_native(&unix_family, 0), nullptr);
            }),
            "");
  free(one);
  EXPECT_EQ(ZTestAllocator::live_blocks.load(), 0);
}

TEST_F(ZSocketAddressTest, IPv6NotionsAreAcceptedAndIgnored) {
  ZSocketAddress *addr = z_socket_address_new("1.2.3.4", 1);
  // The setters have no effect on an IPv4 address: 7 and 9 go in, and both getters still return 0.
  z_socket_address_set_flow_info(addr, 7);
  z_socket_address_set_scope_id(addr, 9);
  EXPECT_EQ(z_socket_address_get_flow_info(addr), 0u);
  EXPECT_EQ(z_socket_address_get_scope_id(addr), 0u);
  z_socket_address_set_flow_info(nullptr, 7);
  z_socket_address_set_scope_id(nullptr, 7);
  EXPECT_FALSE(z_socket_address_is_flow_info_supported());
  EXPECT_FALSE(z_socket_address_is_scope_id_supported());
  EXPECT_FALSE(z_socket_address_is_ipv6_supported());
  z_socket_address_free(addr);
}

TEST_F(ZSocketAddressTest, NullAddressAnswersSilently) {
  EXPECT_EQ(captured([] {
              EXPECT_EQ(z_socket_address_get_native_size(nullptr), 0u);
              EXPECT_EQ(z_socket_address_get_family(nullptr), Z_SOCKET_FAMILY_UNKNOWN);
              EXPECT_EQ(z_socket_address_get_address(nullptr), nullptr);
              EXPECT_EQ(z_socket_address_get_port(nullptr), 0);
              EXPECT_EQ(z_socket_address_get_flow_info(nullptr), 0u);
              EXPECT_EQ(z_socket_address_get_scope_id(nullptr), 0u);
              EXPECT_FALSE(z_socket_address_is_any(nullptr));
              EXPECT_FALSE(z_socket_address_is_loopback(nullptr));
              z_socket_address_free(nullptr);
            }),
            "");
}

// No constructor makes another family; the fields are set directly to
// reach the paths that guard against one.
TEST_F(ZSocketAddressTest, OtherFamiliesAreRefusedWithTheirWarnings) {
  // With the IPv4 family this address is the wildcard, so the FALSE from z_socket_address_is_any
  // below shows that the family is checked as well as the address.
  ZSocketAddress *addr = z_socket_address_new("0.0.0.0", 1);
  ASSERT_NE(addr, nullptr);
  unsigned char buf[16];
  memset(buf, 0xAA, sizeof buf);
  for (ZSocketFamily family : {Z_SOCKET_FAMILY_INET6, Z_SOCKET_FAMILY_UNKNOWN}) {
    SCOPED_TRACE(family);
    addr->family = family;
    EXPECT_EQ(captured([&] { EXPECT_FALSE(z_socket_address_to_native(addr, buf, sizeof buf)); }),
              "** Warning: ZSocketAddress::z_socket_address_to_native: unsupported socket address **\n");
    EXPECT_EQ(captured([&] { EXPECT_EQ(z_socket_address_get_native_size(addr), 0u); }),
              "** Warning: ZSocketAddress::z_socket_address_get_native_size: unsupported socket family **\n");
    EXPECT_EQ(z_socket_address_get_address(addr), nullptr);
    EXPECT_FALSE(z_socket_address_is_any(addr));
    EXPECT_FALSE(z_socket_address_is_loopback(addr));
  }
  for (unsigned char b : buf)
    EXPECT_EQ(b, 0xAA);
  z_socket_address_free(addr);
}

}  // namespace
