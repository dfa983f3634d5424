// SPDX-License-Identifier: MIT
// tests/zstring_test.cpp: copying, trimming, tokenizing and number parsing.
#include "ztest-support.h"

#include <math.h>
#include <string.h>

#include <string>

namespace {

using ZStringTest = ZCoreTest;

}  // namespace

TEST_F(ZStringTest, StrdupCopiesIntoANewBlock) {
  for (const char *text : {"", "a", "several words\n"}) {
    SCOPED_TRACE(text);
    char *copy = z_strdup(text);
    // An empty text gets a block too, holding just the terminator. Null is left for a null
    // argument or a failed allocation.
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    z_free(copy);
  }
  EXPECT_EQ(z_strdup(nullptr), nullptr);
}

TEST_F(ZStringTest, StrchompTrimsBothEnds) {
  const struct {
    const char *input;
    const char *expected;
  } rows[] = {
      {"  a b  ", "a b"},
      {"", ""},
      {" ", ""},
      {"   ", ""},
      {"\r\n", ""},
      {" \t\n\v\f\r", ""},
      {"x", "x"},
      {" x", "x"},
      {"x ", "x"},
      {"ab", "ab"},
      {"\tline\r\n", "line"},
      {"a \t b", "a \t b"},
      // Bytes above 0x7f are not white space and must be classified as
      // unsigned.
      {"\xa0word\xa0", "\xa0word\xa0"},
      {" \xff ", "\xff"},
  };
  for (const auto &row : rows) {
    // PrintToString() escapes control characters, so a failing row of white space can be read in
    // the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(row.input)));
    // This copy is taken before the call, so trimming in place would show up as a difference
    // below.
    std::string before(row.input);
    char *trimmed = z_strchomp(row.input);
    ASSERT_NE(trimmed, nullptr);
    // The result is a block of its own even when there is nothing to trim, as with "x", so the
    // caller can free it in every case.
    EXPECT_NE(trimmed, row.input);
    EXPECT_STREQ(trimmed, row.expected);
    EXPECT_EQ(before, row.input);
    z_free(trimmed);
  }
  EXPECT_EQ(z_strchomp(nullptr), nullptr);
}

// Delimiters in a row count as one and those at the ends are skipped, so ",,a,b;;c," gives a, b
// and c with no empty tokens. The text is passed on the first call only; after that pos carries
// the place reached.
TEST_F(ZStringTest, StrtokFollowsStrtokR) {
  char text[] = ",,a,b;;c,";
  char *pos = nullptr;
  const char *expected[] = {"a", "b", "c"};
  char *token = z_strtok(text, ",;", &pos);
  for (const char *want : expected) {
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, want);
    token = z_strtok(nullptr, ",;", &pos);
  }
  EXPECT_EQ(token, nullptr);
  // Asking again after the end must keep giving null, not run past the text.
  EXPECT_EQ(z_strtok(nullptr, ",;", &pos), nullptr);

  char only_delims[] = ",,,";
  pos = nullptr;
  EXPECT_EQ(z_strtok(only_delims, ",", &pos), nullptr);
}

TEST_F(ZStringTest, StrtokWithoutDelimitersOrPositionReturnsTheText) {
  char text[] = "a b";
  char *pos = nullptr;
  // This compares addresses: the caller gets its own pointer back. A split at the space would cut
  // the text to "a", which the last check would notice.
  EXPECT_EQ(z_strtok(text, nullptr, &pos), text);
  EXPECT_EQ(z_strtok(text, " ", nullptr), text);
  EXPECT_EQ(z_strtok(nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(text, "a b") << "the text was tokenized";
}

TEST_F(ZStringTest, StrtodParsesDecimalText) {
  // Every expected value is exact, or the correctly rounded result of the
  // one division or multiplication the parser makes.
  const struct {
    const char *input;
    double expected;
  } rows[] = {
      {"  -12.5e1 ", -125.0},
      {"+3", 3.0},
      {".5", 0.5},
      {"0.25", 0.25},
      {"1,5", 1.0},
      {"1.5.3", 1.5},
      {"12abc", 12.0},
      {"abc", 0.0},
      {"", 0.0},
      {"   ", 0.0},
      {"2E+3", 2000.0},
      {"1.5e+2", 150.0},
      {"5e", 5.0},
      {"5e+", 5.0},
      {"1e-0", 1.0},
      {"1e15", 1e15},
      {"1e-2", 0.01},
      {"-7.25E-3", -0.00725},
      {"+-1", 0.0},
      {".e5", 0.0},
      {"0x10", 0.0},
      {"inf", 0.0},
      {"nan", 0.0},
      {"1 2", 1.0},
      {"\t42\n", 42.0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(z_strtod(row.input), row.expected);
  }
  EXPECT_EQ(z_strtod(nullptr), 0.0);
  // EXPECT_DOUBLE_EQ allows 4 units in the last place, where the table above demands equality.
  EXPECT_DOUBLE_EQ(z_strtod("3.14159"), 3.14159);
  EXPECT_DOUBLE_EQ(z_strtod("6.02214076e23"), 6.02214076e23);
}

// The result is a double, not a wider number that rounds to one only when
// stored: a caller that compares it at once gets the same answer as on any
// other target. (On 32-bit x86 this file is built for the x87 unit, as
// callers there usually are, which compares the returned register as it is.)
TEST_F(ZStringTest, StrtodResultComparesEqualWithoutBeingStored) {
  const struct {
    const char *input;
    double expected;
  } rows[] = {{"1e-2", 0.01}, {"-7.25E-3", -0.00725}, {"0.1", 0.1}, {"1.5e+2", 150.0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_TRUE(z_strtod(row.input) == row.expected);
  }
}

TEST_F(ZStringTest, StrtodNegativeSignGivesNegativeZero) {
  for (const char *text : {"-0", "--1", "-", "-.e3"}) {
    SCOPED_TRACE(text);
    double value = z_strtod(text);
    EXPECT_EQ(value, 0.0);
    // Negative zero compares equal to 0.0, so only the sign bit shows that the minus was kept. In
    // "--1" parsing ends at the second minus, which leaves zero with the first sign applied.
    EXPECT_TRUE(signbit(value));
  }
  EXPECT_FALSE(signbit(z_strtod("0")));
}

TEST_F(ZStringTest, StrtodClampsTheExponentTo308) {
  // The clamped texts below are compared exactly with the parser's own result for 1e308, which may
  // differ from the compiler's literal in the last places.
  const double top = z_strtod("1e308");
  EXPECT_TRUE(isfinite(top));
  EXPECT_DOUBLE_EQ(top, 1e308);
  const double bottom = z_strtod("1e-308");
  // 1e-308 lies below the smallest normal double, about 2.2e-308, so a scaling step that loses
  // subnormal values would give zero here.
  EXPECT_NE(bottom, 0.0);
  EXPECT_DOUBLE_EQ(bottom, 1e-308);
  // Exponents beyond 308, also those past 32 bits, read as 308 and never
  // wrap around ("1e4294967297" would read as 1e1 and "1e4294967296" as 1).
  for (const char *text : {"1e309", "1e400", "1e4294967295", "1e4294967296", "1e4294967297",
                           "1e99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(z_strtod(text), top);
  }
  for (const char *text : {"1e-400", "1e-4294967297", "1e-99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(z_strtod(text), bottom);
  }
  EXPECT_EQ(z_strtod("-1e400"), -top);
}

TEST_F(ZStringTest, AllocationFailureGivesNullOrZero) {
  ZTestAllocator::fail_all = true;
  EXPECT_EQ(z_strdup("text"), nullptr);
  EXPECT_EQ(z_strdup(""), nullptr);
  EXPECT_EQ(z_strchomp(" text "), nullptr);
  EXPECT_EQ(z_strchomp("   "), nullptr);
  // Number parsing fails along with the allocator, and its result then cannot be told from a
  // parsed zero.
  EXPECT_EQ(z_strtod("12.5"), 0.0);
  ZTestAllocator::fail_all = false;
}
