// SPDX-License-Identifier: MIT
// tests/zinifile_test.cpp: the INI reader: its line scanner held against
// the sscanf formats it replaces, small files with their answers, a
// generated file and binary input against the reference reader of
// ztest-ini-reference.h, long lines, the typed getters, failures to open
// and to read, and memory exhaustion.
#include "ztest-support.h"

#include <bit>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "zerror-private.h"
#include "zinifile-private.h"
#include "ztest-ini-reference.h"

namespace {

using namespace ztest_ini;

// ---- The scanner against the sscanf formats it replaces.

Scan scanner_parameter(const char *line) {
  ZIniSpan key, value;
  // The spans are a start and a length with no terminator of their own, so they are copied by
  // length. They are read only after the scan has succeeded.
  if (!zz_ini_file_scan_parameter(line, &key, &value))
    return {};
  return {true, std::string(key.start, key.len), std::string(value.start, value.len)};
}

Scan scanner_section(const char *line) {
  ZIniSpan name;
  if (!zz_ini_file_scan_section(line, strlen(line), &name))
    return {};
  return {true, std::string(name.start, name.len), ""};
}

void expect_same_scans(const std::string &line) {
  SCOPED_TRACE(testing::PrintToString(line));
  // This has to come before the sscanf calls, which would write past their buffers on a longer
  // line. A failed ASSERT returns from this helper, so the comparisons below are then skipped.
  ASSERT_LT(line.size(), static_cast<size_t>(Z_INI_FILE_LINE_SIZE));
  EXPECT_EQ(scanner_parameter(line.c_str()), sscanf_parameter(line.c_str()));
  EXPECT_EQ(scanner_section(line.c_str()), sscanf_section(line.c_str()));
}

TEST(ZIniFileScan, TrickyLinesScanAsTheFormats) {
  // The byte order mark is a separate literal from the text after it, since a hex escape takes in
  // as many hex digits as follow: \xBF directly before a=b would swallow the a.
  const char *const lines[] = {
      "", "=", "==", "a=", "a =", "a = ", "=b", " = b", "a=b", "a = b", "a\t=\tb", "a=b=c", "a = b ; c",
      "a = ;c", "a = #c", "a=;", "a = \"\"", "a = ''", "a = \"\" ; c", "a = \"x\"", "a = \"x", "a = \"",
      "a = \"\"x", "a = \"x\" y", "a = 'x'", "a = 'x", "a = '", "a = ''x", "a = \"'\"", "a = '\"'",
      "a = x\"y\"", "a = \"a;b#c\"", "a = 'a;b'", "a = \"  x  \"", "a =\"x\"", "a=  'x'  ", "a = \" ",
      "\"a\" = b", "a;b = c", "#a = b", "; a = b", "# comment", "; comment", "[s]", "[ s ]", "[]", "[]]",
      "[a]b]", "[=]", "[]=x", "[a] = b]", "[a", "a]", "[", "]", "[[a]]", "[a = b]", " [s]", "[s] ",
      "a = [b]", "a = {x y}", "\xEF\xBB\xBF" "a=b", "a=\xEF\xBB\xBF", "a\r=b\r", "a=\v\fb", "\ta = b",
      "a = b\n", "a\n= b", "a =\n\"b\"", "k = \"\"\"", "k = '''", "k=\"\"''", "k =  ;", "k = \t#",
  };
  for (const char *line : lines)
    expect_same_scans(line);
}

// Random mixes of the characters the formats react to, with runs of one
// character and lines up to the longest piece fgets delivers.
TEST(ZIniFileScan, GeneratedLinesScanAsTheFormats) {
  static const char alphabet[] = {'=', '"', '\'', ';', '#', ' ', '\t', '[', ']', 'a', 'b', '\r',
                                  '\n', '\v', '{', '}', '\xEF', '\xBB', '\xBF', '\xFE', '\xFF', '\xA0'};
  // The seed is fixed and std::mt19937 is fully specified by the standard, so a failing line turns
  // up again on the next run. Taking remainders keeps it so, as the results of the standard
  // distributions differ between libraries.
  std::mt19937 rng(20261225);
  for (int i = 0; i < 300000; i++) {
    // Long lines are slow to scan, so one line in a hundred may reach 1024 characters, a further
    // nine in a hundred may reach 80, and the rest stop at 12.
    size_t max_len = (i % 100 == 0) ? 1024 : (i % 10 == 0 ? 80 : 12);
    size_t len = rng() % (max_len + 1);
    std::string line;
    while (line.size() < len) {
      // The alphabet holds no zero byte, so c_str() shows the scanners the whole generated line.
      char c = alphabet[rng() % sizeof alphabet];
      size_t run = (rng() % 8 == 0) ? 1 + rng() % 64 : 1;
      line.append(std::min(run, len - line.size()), c);
    }
    expect_same_scans(line);
    // Stops at the first line that differs; otherwise one mistake could print many thousands of
    // failures.
    if (HasFailure())
      return;
  }
}

// Callback for nftw. A nonzero result from remove ends the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

class ZIniFileTest : public ZCoreTest {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zinifile-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    z_ini_file_free(file_);
    // FTW_DEPTH visits a directory after its contents, so it is empty when remove reaches it.
    // FTW_PHYS keeps the walk from following symbolic links out of the test directory.
    nftw(dir_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    ZCoreTest::TearDown();
  }

  std::string write(const std::string &content, const char *name = "test.ini") {
    std::string path = dir_ + "/" + name;
    FILE *fp = fopen(path.c_str(), "wb");
    EXPECT_NE(fp, nullptr);
    if (fp != nullptr) {
      // Written by size in binary mode, so zero bytes in the content reach the file.
      fwrite(content.data(), 1, content.size(), fp);
      fclose(fp);
    }
    return path;
  }

  // Writes content, parses it into file_ and returns the dump.
  std::string parse(const std::string &content) {
    // Releases the object of an earlier call, so a test may parse many contents in turn. The new
    // object stays in file_ for further queries until the next call or TearDown.
    z_ini_file_free(file_);
    file_ = z_ini_file_new(write(content).c_str());
    EXPECT_NE(file_, nullptr);
    ZError *error = nullptr;
    EXPECT_EQ(z_ini_file_parse(file_, &error), TRUE);
    EXPECT_EQ(error, nullptr);
    z_error_free(error);
    return dump(file_);
  }

  std::string dir_;
  ZIniFile *file_ = nullptr;
};

TEST_F(ZIniFileTest, SmallFilesReadAsTheRulesSay) {
  const std::string long_a = std::string(1022, 'x'), long_b = std::string(474, 'y');
  struct Case {
    const char *name;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "[s]\na = 1\nb=2\nc   =   3\n", "[s] a=1 b=2 c=3\n"},
      {"no final line feed", "[s]\na = 1", "[s] a=1\n"},
      {"blanks around everything", "  [ s ]  \n\t my key \t=\t my value \t\n", "[s] my key=my value\n"},
      {"repeated key: last value, listed twice", "[s]\na = 1\na = 2\n", "[s] a=2 a=2\n"},
      {"sections in file order", "[a]\nx=1\n[b]\nx=2\n[c]\nx=3\n", "[a] x=1\n[b] x=2\n[c] x=3\n"},
      {"last same-named section wins", "[s]\nk = 1\n[t]\nx = 0\n[s]\nm = 2\n", "[s] m=2\n[t] x=0\n[s] m=2\n"},
      {"sections without parameters vanish", "[e]\n[s]\na=1\n[f]\n[g]\n", "[s] a=1\n"},
      {"lines before the first header vanish", "a=1\n\n[s]\nb=2\n", "[s] b=2\n"},
      {"comment lines", "; c\n# c\n[s]\n# a = b\n; x = y\nk=v\n", "[s] # a=b ; x=y k=v\n"},
      {"inline comments end unquoted values", "[s]\na = v ; n\nb = v # n\nc = v;w#x\n", "[s] a=v b=v c=v\n"},
      {"quotes keep comment characters", "[s]\na = \"x;y\"\nb = 'x#y'\nc = \"'\"\nd = '\"'\n",
       "[s] a=x;y b=x#y c=' d=\"\n"},
      {"white space trimmed inside quotes", "[s]\na = \"  x  \"\nb = '\tx y\t'\n", "[s] a=x b=x y\n"},
      {"text after the closing quote ignored", "[s]\na = \"x\" tail\nb = 'y'z\n", "[s] a=x b=y\n"},
      {"unclosed quote keeps what follows", "[s]\na = \"x;y\nb = '\n", "[s] a=x;y b='\n"},
      {"two quotes are the empty value", "[s]\na = \"\"\nb = ''\nc = \"\" ; n\nd=''#n\n", "[s] a= b= c= d=\n"},
      {"quotes not alone stay", "[s]\na = \"\" x\nb = x\"y\"\n", "[s] a=\"\" x b=x\"y\"\n"},
      {"empty values and keys ignored", "[s]\na =\nb = ; n\n= v\n  =v\nc = #\nd=1\n", "[s] d=1\n"},
      {"lines without '=' ignored", "[s]\njunk\n[x\ny]\nd=1\n", "[s] d=1\n"},
      {"value may hold '=' and brackets", "[s]\na = b = c\nb = [x]\n", "[s] a=b = c b=[x]\n"},
      {"header up to the first ']'", "[a]b]\nk=1\n", "[a] k=1\n"},
      {"header with '=' inside", "[=]\nk=1\n[a] = b]\nm=2\n", "[=] k=1\n[a] m=2\n"},
      {"'[]' is no header", "[s]\nk=1\n[]\nm=2\n", "[s] k=1 m=2\n"},
      {"'[]=x' is a parameter", "[s]\n[]=x\n[]]=y\n", "[s] []=x []]=y\n"},
      {"blank header name", "[ ]\nk=1\n", "[] k=1\n"},
      {"CRLF line ends", "[s]\r\na = 1\r\nb = \"q\"\r\nc = v ; n\r\n", "[s] a=1 b=q c=v\n"},
      {"UTF-8 mark on the first line", "\xEF\xBB\xBF[s]\na=1\n", "[s] a=1\n"},
      {"marks on later lines", "[s]\n\xEF\xBB\xBF" "a=1\n\xFE\xFF" "b=2\n\xFF\xFE" "c=3\n" + std::string("\0\0\xFE\xFF", 4) + "d=4\n",
       "[s] a=1 b=2 c=3 d=4\n"},
      {"a mark is skipped once", "[s]\n\xEF\xBB\xBF\xEF\xBB\xBF" "a=1\n", "[s] \xEF\xBB\xBF" "a=1\n"},
      {"1500 characters: the first 1024 read, the rest skipped", "[s]\na=" + long_a + "b=" + long_b + "\nc=1\n",
       "[s] a=" + long_a + " c=1\n"},
      {"zero byte ends the line's text", "[s]\n" + std::string("a=1\0b=2\n", 8) + std::string("c\0=3\nd=4\n", 9),
       "[s] a=1 d=4\n"},
      // The last piece is one zero byte: after it come the terminator and
      // what the earlier piece left in the buffer, unless that was cleared.
      {"one zero byte after a marked piece", std::string("\0\0\xFE\xFF[a=b]\n\0", 11), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.content), c.expected);
    EXPECT_EQ(ref_dump(ref_read(c.content)), c.expected) << "the reference reader disagrees";
  }
}

TEST_F(ZIniFileTest, DuplicateSectionsSearchOnlyTheLast) {
  parse("[s]\nk = 1\n[t]\nx = 0\n[s]\nm = 2\n[e]\n");
  // k stands in the first [s] and the lookup does not fall back to it: the later [s] hides the
  // earlier one completely. [e] has no parameters and so counts as no section.
  EXPECT_FALSE(z_ini_file_is_key_exists(file_, "s", "k"));
  EXPECT_EQ(z_ini_file_parameter_int(file_, "s", "k", -1), -1);
  EXPECT_EQ(z_ini_file_parameter_int(file_, "s", "m", -1), 2);
  EXPECT_EQ(z_ini_file_keys(file_, "e"), nullptr);
  EXPECT_EQ(z_ini_file_keys(file_, "S"), nullptr) << "names are case-sensitive";
}

TEST_F(ZIniFileTest, TypedGettersConvertAsTheRulesSay) {
  parse("[s]\n"
        "t1 = true\nt2 = TRUE\nt3 = 1\nt4 = 7\nt5 = 12abc\n"
        "f1 = false\nf2 = FALSE\nf3 = 0\nf4 = -3\nf5 = yes\nf6 = True\nf7 = on\nf8 = \"\"\n"
        "i1 = 42\ni2 = -7\ni3 = +5\ni4 = 12abc\ni5 = abc\ni6 = 0x10\n"
        "d1 = 1.5\nd2 = -12.5e1\nd3 = 1,5\nd4 = .5\nd5 = abc\nd6 = 2E+3\n"
        "empty = ''\n");
  struct BoolCase {
    const char *key;
    zboolean expected;
  };
  // As words, just true and TRUE count; True, yes and on give FALSE. Otherwise the leading number
  // decides: 7 and 12abc give TRUE, 0 and -3 give FALSE.
  const BoolCase bools[] = {{"t1", TRUE},  {"t2", TRUE},  {"t3", TRUE},  {"t4", TRUE},  {"t5", TRUE},
                            {"f1", FALSE}, {"f2", FALSE}, {"f3", FALSE}, {"f4", FALSE}, {"f5", FALSE},
                            {"f6", FALSE}, {"f7", FALSE}, {"f8", FALSE}};
  for (const BoolCase &c : bools) {
    SCOPED_TRACE(c.key);
    // The default passed in is the opposite of the expected answer, so a getter that fell back to
    // its default would fail the row.
    EXPECT_EQ(z_ini_file_parameter_boolean(file_, "s", c.key, !c.expected), c.expected);
  }
  struct IntCase {
    const char *key;
    zint32 expected;
  };
  // A value that is found but holds no number gives 0 and not the default of 99. Reading stops at
  // the first character that does not fit: 12abc gives 12, 0x10 gives 0 and 1.5 gives 1.
  const IntCase ints[] = {{"i1", 42}, {"i2", -7}, {"i3", 5}, {"i4", 12}, {"i5", 0}, {"i6", 0}, {"d1", 1}};
  for (const IntCase &c : ints) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(z_ini_file_parameter_int(file_, "s", c.key, 99), c.expected);
  }
  struct DoubleCase {
    const char *key;
    double expected;
  };
  // The decimal sign is the point, so 1,5 stops at the comma and gives 1.0. Exponents count:
  // -12.5e1 is -125.
  const DoubleCase doubles[] = {{"d1", 1.5}, {"d2", -125.0}, {"d3", 1.0},   {"d4", 0.5},
                                {"d5", 0.0}, {"d6", 2000.0}, {"i1", 42.0}};
  for (const DoubleCase &c : doubles) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(z_ini_file_parameter_double(file_, "s", c.key, 99.0), c.expected);
  }
  // An empty value is still a found value, so the default is not used.
  char *empty = z_ini_file_parameter_string(file_, "s", "empty", "default");
  EXPECT_STREQ(empty, "");
  z_free(empty);
  EXPECT_TRUE(z_ini_file_is_key_exists(file_, "s", "empty"));

  // Not found: the default, for a missing key and a missing section alike.
  for (const char *section : {"s", "nope"}) {
    SCOPED_TRACE(section);
    EXPECT_EQ(z_ini_file_parameter_int(file_, section, "missing", 99), 99);
    EXPECT_EQ(z_ini_file_parameter_double(file_, section, "missing", 2.5), 2.5);
    EXPECT_EQ(z_ini_file_parameter_boolean(file_, section, "missing", TRUE), TRUE);
    EXPECT_EQ(z_ini_file_parameter_boolean(file_, section, "missing", FALSE), FALSE);
    char *s = z_ini_file_parameter_string(file_, section, "missing", "dflt");
    EXPECT_STREQ(s, "dflt");
    z_free(s);
    EXPECT_EQ(z_ini_file_parameter_string(file_, section, "missing", nullptr), nullptr);
    EXPECT_EQ(z_ini_file_parameter_list(file_, section, "missing"), nullptr);
  }
}

TEST_F(ZIniFileTest, ListsAreTheWordsInBraces) {
  struct Case {
    const char *value;
    std::vector<std::string> words;
  };
  // Blanks and tabs separate words, commas do not: {a, b,c} gives "a," and "b,c". The list ends at
  // the first '}', and further '{' belong to the word. Without a leading '{' or without a '}'
  // there is no list.
  const Case cases[] = {
      {"{a b  c}", {"a", "b", "c"}},
      {"{a}", {"a"}},
      {"{ a }", {"a"}},
      {"{\ta\t\tb\t}", {"a", "b"}},
      {"{a, b,c}", {"a,", "b,c"}},
      {"{a b}c}", {"a", "b"}},
      {"{a}b}", {"a"}},
      {"{{a} b}", {"{a"}},
      {"{}", {}},
      {"{ }", {}},
      {"{   }", {}},
      {"a b", {}},
      {"{a b", {}},
      {"a b}", {}},
      {"x{a}", {}},
  };
  std::string content = "[s]\n";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    content += "k" + std::to_string(i) + " = " + cases[i].value + "\n";
  parse(content);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(cases[i].value);
    ZList *list = z_ini_file_parameter_list(file_, "s", ("k" + std::to_string(i)).c_str());
    // Braces without words give a null list, the same answer as a value that is no list. The
    // pointer is tested before take_strings frees it.
    EXPECT_EQ(list == nullptr, cases[i].words.empty());
    EXPECT_EQ(take_strings(list), cases[i].words);
  }
}

// A comma-decimal locale changes what strtod reads, not what the reader
// reads. The locale is made for the test when the system lacks it.
TEST_F(ZIniFileTest, DoublesIgnoreACommaDecimalLocale) {
  parse("[s]\nd = 1.5\ne = -2.25e2\n");
  std::string locdir;
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    if (system("command -v localedef > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "localedef is not installed, and de_DE.UTF-8 is missing";
    locdir = dir_ + "/locales";
    ASSERT_EQ(mkdir(locdir.c_str(), 0700), 0);
    // The host's localedef writes for this program's byte order, which may
    // not be its own (a big-endian target under an emulator).
    const char *order = std::endian::native == std::endian::big ? "--big-endian" : "--little-endian";
    std::string cmd = std::string("localedef ") + order + " -i de_DE -f UTF-8 " + locdir + "/de_DE.UTF-8 > /dev/null 2>&1";
    int rc = system(cmd.c_str());
    // localedef warns with exit code 1 and still writes the locale.
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) <= 1) << cmd;
    setenv("LOCPATH", locdir.c_str(), 1);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  }
  EXPECT_EQ(strtod("1,5", nullptr), 1.5) << "the locale reads commas";
  double d = z_ini_file_parameter_double(file_, "s", "d", 0.0);
  double e = z_ini_file_parameter_double(file_, "s", "e", 0.0);
  // A file parsed under the locale reads alike.
  std::string again = parse("[s]\nd = 1.5\n");
  double d2 = z_ini_file_parameter_double(file_, "s", "d", 0.0);
  setlocale(LC_ALL, "C");
  if (!locdir.empty())
    unsetenv("LOCPATH");
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(e, -225.0);
  EXPECT_EQ(again, "[s] d=1.5\n");
  EXPECT_EQ(d2, 1.5);
}

// Every query answers "not found" for NULL arguments and for an object
// that has not been parsed.
TEST_F(ZIniFileTest, NullArgumentsAndUnparsedObjectsFindNothing) {
  EXPECT_EQ(z_ini_file_new(nullptr), nullptr);
  z_ini_file_free(nullptr);
  ZError *error = nullptr;
  EXPECT_EQ(z_ini_file_parse(nullptr, &error), FALSE);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_INVALID_ARGUMENT);
  EXPECT_EQ(z_error_get_native_code(error), 0);
  EXPECT_STREQ(z_error_get_message(error), "Invalid input argument");
  z_error_free(error);
  EXPECT_EQ(z_ini_file_parse(nullptr, nullptr), FALSE);

  std::string path = write("[s]\nk = 5\nl = {a}\n");
  ZIniFile *unparsed = z_ini_file_new(path.c_str());
  ASSERT_NE(unparsed, nullptr);
  file_ = z_ini_file_new(path.c_str());
  ASSERT_EQ(z_ini_file_parse(file_, nullptr), TRUE);
  struct Case {
    const char *name;
    const ZIniFile *file;
    const char *section, *key;
  };
  // One argument is missing or unusable per row and the others would find a value, so a row fails
  // if its own check is left out.
  for (const Case &c : {Case{"NULL file", nullptr, "s", "k"}, Case{"unparsed", unparsed, "s", "k"},
                        Case{"NULL section", file_, nullptr, "k"}, Case{"NULL key", file_, "s", nullptr}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(z_ini_file_is_key_exists(c.file, c.section, c.key), FALSE);
    EXPECT_EQ(z_ini_file_parameter_int(c.file, c.section, c.key, -9), -9);
    EXPECT_EQ(z_ini_file_parameter_double(c.file, c.section, c.key, -9.5), -9.5);
    EXPECT_EQ(z_ini_file_parameter_boolean(c.file, c.section, c.key, TRUE), TRUE);
    // Asks for l, whose value is a real list. The value of k is no list and would give null even
    // if the lookup went through.
    EXPECT_EQ(z_ini_file_parameter_list(c.file, c.section, c.key == nullptr ? nullptr : "l"), nullptr);
    EXPECT_EQ(z_ini_file_parameter_string(c.file, c.section, c.key, nullptr), nullptr);
    char *s = z_ini_file_parameter_string(c.file, c.section, c.key, "d");
    EXPECT_STREQ(s, "d");
    z_free(s);
    // The parsed object does have sections, so this check is for the rows without one. Likewise
    // the key list takes no key, so the NULL key row would rightly find keys.
    if (c.file != file_)
      EXPECT_EQ(z_ini_file_sections(c.file), nullptr);
    if (c.key != nullptr)
      EXPECT_EQ(z_ini_file_keys(c.file, c.section), nullptr);
  }
  EXPECT_EQ(z_ini_file_is_parsed(nullptr), FALSE);
  EXPECT_EQ(z_ini_file_is_parsed(unparsed), FALSE);
  EXPECT_EQ(z_ini_file_is_parsed(file_), TRUE);
  z_ini_file_free(unparsed);
}

TEST_F(ZIniFileTest, ParsesOnceAndKeepsTheFirstContents) {
  std::string path = write("[s]\nk = 1\n");
  file_ = z_ini_file_new(path.c_str());
  ASSERT_EQ(z_ini_file_parse(file_, nullptr), TRUE);
  // Overwrites the same path. The second parse reports success but keeps k=1, and after the unlink
  // below a third one still succeeds.
  write("[s]\nk = 2\n[t]\nx = 1\n");
  EXPECT_EQ(z_ini_file_parse(file_, nullptr), TRUE);
  EXPECT_EQ(dump(file_), "[s] k=1\n");
  ASSERT_EQ(unlink(path.c_str()), 0);
  ZError *error = nullptr;
  EXPECT_EQ(z_ini_file_parse(file_, &error), TRUE) << "the file is not opened again";
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(dump(file_), "[s] k=1\n");
}

// An object whose file could not be opened stays unparsed, answers with
// defaults, and can be parsed once the file is there.
TEST_F(ZIniFileTest, FailedOpenLeavesTheObjectUnparsed) {
  std::string socket_path = dir_ + "/socket";
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array, so the length is checked before strcpy fills it.
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, socket_path.c_str());
  // Binding creates the socket's entry in the file system, and opening that path as a file then
  // fails with ENXIO.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  std::string plain = write("[s]\nk=1\n", "plain.ini");
  mkdir((dir_ + "/dir.ini").c_str(), 0700);

  struct Case {
    const char *name;
    std::string path;
    zint32 code, native;
  };
  // native is the errno value and code the library's own error. On Linux fopen can open a
  // directory for reading and the error comes with the first read, yet the directory row expects
  // the same message as a failed open. The 300-character name exceeds the usual limit of 255.
  const Case cases[] = {
      {"missing file", dir_ + "/missing.ini", Z_ERROR_IO_NOT_EXISTS, ENOENT},
      {"a directory", dir_ + "/dir.ini", Z_ERROR_IO_IS_DIRECTORY, EISDIR},
      {"a file used as a directory", plain + "/x.ini", Z_ERROR_IO_NOT_DIRECTORY, ENOTDIR},
      {"a name too long", dir_ + "/" + std::string(300, 'n'), Z_ERROR_IO_NAMETOOLONG, ENAMETOOLONG},
      {"a socket, which cannot be opened", socket_path, Z_ERROR_IO_INVALID_ARGUMENT, ENXIO},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZIniFile *f = z_ini_file_new(c.path.c_str());
    ASSERT_NE(f, nullptr);
    ZError *error = nullptr;
    EXPECT_EQ(z_ini_file_parse(f, &error), FALSE);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(z_error_get_code(error), c.code);
    EXPECT_EQ(z_error_get_native_code(error), c.native);
    EXPECT_STREQ(z_error_get_message(error), "Failed to open file for reading");
    z_error_free(error);
    EXPECT_EQ(z_ini_file_parse(f, nullptr), FALSE);
    EXPECT_EQ(z_ini_file_is_parsed(f), FALSE);
    EXPECT_EQ(z_ini_file_sections(f), nullptr);
    z_ini_file_free(f);
  }
  close(sock);

  // Without read permission; root reads anyway.
  if (geteuid() != 0) {
    chmod(plain.c_str(), 0);
    ZIniFile *f = z_ini_file_new(plain.c_str());
    ZError *error = nullptr;
    EXPECT_EQ(z_ini_file_parse(f, &error), FALSE);
    EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_ACCESS_DENIED);
    z_error_free(error);
    z_ini_file_free(f);
    chmod(plain.c_str(), 0600);
  }

  // The same object is used before and after the file appears, so a failed parse must not count as
  // the one parse an object gets.
  file_ = z_ini_file_new((dir_ + "/later.ini").c_str());
  EXPECT_EQ(z_ini_file_parse(file_, nullptr), FALSE);
  EXPECT_EQ(z_ini_file_parameter_int(file_, "s", "k", 7), 7);
  write("[s]\nk = 3\n", "later.ini");
  EXPECT_EQ(z_ini_file_parse(file_, nullptr), TRUE);
  EXPECT_EQ(z_ini_file_parameter_int(file_, "s", "k", 7), 3);
}

// ---- Generated and hostile input against the reference reader.

// About 1 MiB of sections and parameters of every shape the rules know,
// repeated section names and keys, comments, blank and long lines, marks.
std::string generate_ini(std::mt19937 &rng, size_t size) {
  static const char *const shapes[] = {
      "%s = %s", "%s=%s", "%s = \"%s\"", "%s = '%s'", "%s = %s ; note", "%s = %s # note", "; %s = %s",
      "# comment %s %s", "%s = \"\"", "%s = ''", "%s =", "= %s", "  %s\t=\t%s  ", "%s = \"%s", "%s = {%s %s}",
  };
  std::string out;
  char line[4096];
  while (out.size() < size) {
    unsigned r = rng() % 100;
    std::string key = "k" + std::to_string(rng() % 50);
    std::string value = "v" + std::to_string(rng());
    if (r < 8)
      snprintf(line, sizeof line, "[section%u]", static_cast<unsigned>(rng() % 40));
    else if (r < 9)
      snprintf(line, sizeof line, "[ spaced %u ]", static_cast<unsigned>(rng() % 4));
    else if (r < 10)
      snprintf(line, sizeof line, "%s", "");
    else if (r < 11)
      snprintf(line, sizeof line, "%s=%s", key.c_str(), std::string(900 + rng() % 400, 'L').c_str());
    else if (r < 12) {
      // A long line whose 1025th character starts what would read as a
      // header or a parameter of its own.
      static const char *const tails[] = {"[tail]", "injected = 1", " = x", "[tail] = y"};
      snprintf(line, sizeof line, "%s=%s%s", key.c_str(), std::string(1024 - key.size() - 1, 'L').c_str(),
               tails[rng() % 4]);
    }
    else if (r < 13)
      snprintf(line, sizeof line, "\xEF\xBB\xBF%s = %s", key.c_str(), value.c_str());
    else
      snprintf(line, sizeof line, shapes[rng() % (sizeof shapes / sizeof shapes[0])], key.c_str(), value.c_str(),
               value.c_str());
    out += line;
    out += (rng() % 10 == 0) ? "\r\n" : "\n";
  }
  return out;
}

TEST_F(ZIniFileTest, GeneratedMebibyteReadsAsTheReference) {
  std::mt19937 rng(7);
  std::string content = generate_ini(rng, 1 << 20);
  std::vector<RefSection> ref = ref_read(content);
  ASSERT_GT(ref.size(), 1000u);
  EXPECT_EQ(parse(content), ref_dump(ref));
  // Typed lookups, hits and misses.
  for (int i = 0; i < 200; i++) {
    // The ranges are two wider than the generator's 40 sections and 50 keys, so section40,
    // section41, k50 and k51 are sure misses.
    std::string section = "section" + std::to_string(rng() % 42), key = "k" + std::to_string(rng() % 52);
    SCOPED_TRACE(section + "/" + key);
    const RefSection *last = nullptr;
    for (const RefSection &s : ref)
      if (s.name == section)
        last = &s;
    // Stays null for a miss. The loop runs to the end, so a repeated key leaves its last value
    // here.
    const std::string *value = nullptr;
    if (last != nullptr)
      for (const auto &kv : last->keys)
        if (kv.first == key)
          value = &kv.second;
    EXPECT_EQ(z_ini_file_is_key_exists(file_, section.c_str(), key.c_str()), value != nullptr);
    char *got = z_ini_file_parameter_string(file_, section.c_str(), key.c_str(), nullptr);
    EXPECT_EQ(got == nullptr ? std::string("(null)") : std::string(got), value ? *value : "(null)");
    z_free(got);
  }
}

TEST_F(ZIniFileTest, HostileBytesReadAsTheReference) {
  std::mt19937 rng(11);
  std::string binary;
  for (int i = 0; i < 65536; i++)
    binary += static_cast<char>(rng());
  std::string mixed;
  // An array of single characters, so sizeof counts just the listed bytes and the zero byte is one
  // of the choices.
  static const char bytes[] = {'[', ']', '=', '"', '\'', ';', '#', ' ', '\n', '\r', '\0', 'a', '\xEF', '\xBB',
                               '\xBF', '\xFE', '\xFF'};
  for (int i = 0; i < 65536; i++)
    mixed += bytes[rng() % sizeof bytes];
  struct Case {
    const char *name;
    std::string content;
  };
  const Case cases[] = {
      {"random bytes", binary},
      {"format characters and zero bytes", mixed},
      {"header then random bytes", "[s]\n" + binary},
      {"100 000-character line", "[s]\nk=" + std::string(100000, 'v') + "\nm=1\n"},
      {"100 000 '=' and quotes", "[s]\n" + std::string(50000, '=') + std::string(50000, '"') + "\n"},
      {"100 000 brackets", std::string(50000, '[') + std::string(50000, ']') + "\nk=1\n"},
      {"100 000 zero bytes", "[s]\n" + std::string(100000, '\0') + "k=1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.content), ref_dump(ref_read(c.content)));
  }
  // Refers to the 100 000-character row by its index, so that row must stay fourth. The first
  // piece is k= and 1022 v; the later pieces hold no '=' and are ignored, and m=1 follows on its
  // own line.
  EXPECT_EQ(parse(cases[3].content), "[s] k=" + std::string(1022, 'v') + " m=1\n");
}

// ---- Long lines, read errors, integers.

// A line is read up to its first 1024 characters and the rest of it is
// skipped: the tail of a long line never becomes a line of its own, so it
// cannot add a parameter or open a section.
TEST_F(ZIniFileTest, LongLinesAreReadUpTo1024CharactersAndTheirRestSkipped) {
  struct Shape {
    const char *name;
    const char *head, *tail;  // the line is head, padding, tail
  };
  const Shape shapes[] = {
      {"comment whose tail is a parameter", "# note ", "admin = 1"},
      {"value whose tail is a header", "k = ", "[evil]"},
      {"value whose tail is a parameter", "k = ", " admin = 1"},
  };
  for (const Shape &shape : shapes)
    for (size_t length : {1023u, 1024u, 1025u, 5000u}) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(length) + " characters");
      const size_t padding = length - strlen(shape.head) - strlen(shape.tail);
      const std::string line = shape.head + std::string(padding, 'p') + shape.tail;
      ASSERT_EQ(line.size(), length);
      for (const char *end : {"\n", "\r\n"}) {
        const std::string content = "[s]\n" + line + end + "m = 2\n";
        // What the line gives: the parameter its first 1024 characters
        // hold, if they hold one.
        const std::string kept = line.substr(0, 1024);
        std::string expected = "[s]";
        Scan scan = sscanf_parameter(kept.c_str());
        if (scan.ok && ref_trim(scan.value) != "")
          expected += " " + ref_trim(scan.key) + "=" + ref_trim(scan.value);
        expected += " m=2\n";
        EXPECT_EQ(parse(content), expected);
        EXPECT_EQ(ref_dump(ref_read(content)), expected) << "the reference reader disagrees";
        EXPECT_FALSE(z_ini_file_is_key_exists(file_, "s", "admin"));
        EXPECT_EQ(z_ini_file_keys(file_, "evil"), nullptr);
      }
    }
  // A line that fits is read whole, a longer value keeps its first 1020
  // characters (1024 less "k = ").
  const std::string value(5000, 'v');
  parse("[s]\nk = " + value.substr(0, 1020) + "\nl = " + value + "\n");
  char *k = z_ini_file_parameter_string(file_, "s", "k", nullptr);
  char *l = z_ini_file_parameter_string(file_, "s", "l", nullptr);
  EXPECT_EQ(std::string(k != nullptr ? k : ""), value.substr(0, 1020));
  EXPECT_EQ(std::string(l != nullptr ? l : ""), value.substr(0, 1020));
  z_free(k);
  z_free(l);
}

// A read that fails is an error, not the end of the file; the object keeps
// nothing and stays unparsed.
TEST_F(ZIniFileTest, ReadErrorFailsTheParse) {
  // The start of the process's own memory is not mapped: reading it
  // fails with EIO at once.
  file_ = z_ini_file_new("/proc/self/mem");
  ASSERT_NE(file_, nullptr);
  ZError *error = nullptr;
  EXPECT_EQ(z_ini_file_parse(file_, &error), FALSE);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), z_error_get_io_from_system(EIO));
  EXPECT_EQ(z_error_get_native_code(error), EIO);
  EXPECT_STREQ(z_error_get_message(error), "Failed to read file");
  z_error_free(error);
  EXPECT_EQ(z_ini_file_is_parsed(file_), FALSE);
  EXPECT_EQ(z_ini_file_sections(file_), nullptr);
  EXPECT_EQ(z_ini_file_parse(file_, nullptr), FALSE) << "a failed parse is not remembered as a success";
}

// A read that fails after lines were read: a terminal whose other side
// goes away. The reader gets two lines through the terminal, waits for
// more, and its next read fails with EIO when the other side is closed;
// the lines already read must not come back as the file.
TEST_F(ZIniFileTest, ReadErrorAfterSomeLinesKeepsNothing) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0)
      close(master);
    GTEST_SKIP() << "no pseudo-terminal to read from";
  }
  const std::string terminal = ptsname(master);
  const char lines[] = "[s]\nk = 1\n";
  ASSERT_EQ(::write(master, lines, sizeof lines - 1), static_cast<ssize_t>(sizeof lines - 1));
  // Were the terminal to become the process's own, closing its other side
  // would send a hang-up signal.
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &saved);
  // The other side goes away after a while, whatever the reader does, so
  // that a read that waits ends.
  std::thread closer([master] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(master);
  });
  file_ = z_ini_file_new(terminal.c_str());
  ASSERT_NE(file_, nullptr);
  ZError *error = nullptr;
  const zboolean parsed = z_ini_file_parse(file_, &error);
  closer.join();
  sigaction(SIGHUP, &saved, nullptr);
  EXPECT_EQ(parsed, FALSE);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_native_code(error), EIO);
  EXPECT_EQ(z_error_get_code(error), z_error_get_io_from_system(EIO));
  EXPECT_STREQ(z_error_get_message(error), "Failed to read file");
  z_error_free(error);
  EXPECT_EQ(z_ini_file_is_parsed(file_), FALSE);
  EXPECT_FALSE(z_ini_file_is_key_exists(file_, "s", "k"));
}

TEST_F(ZIniFileTest, IntegersSaturateAtThe32BitRange) {
  struct Case {
    const char *value;
    zint32 integer;
    zboolean boolean;
  };
  const Case cases[] = {
      {"2147483647", INT32_MAX, TRUE},
      {"2147483648", INT32_MAX, TRUE},
      {"4294967376", INT32_MAX, TRUE},  // atoi: 80
      {"4294967296", INT32_MAX, TRUE},  // atoi: 0
      {"3000000000", INT32_MAX, TRUE},  // atoi: negative
      {"99999999999", INT32_MAX, TRUE},
      {"99999999999999999999999999", INT32_MAX, TRUE},
      {"99999999999abc", INT32_MAX, TRUE},
      {"+4294967376", INT32_MAX, TRUE},
      {"-2147483648", INT32_MIN, FALSE},
      {"-2147483649", INT32_MIN, FALSE},
      {"-4294967297", INT32_MIN, FALSE},  // atoi: -1
      {"-3000000000", INT32_MIN, FALSE},
      {"-99999999999999999999999999", INT32_MIN, FALSE},
      // The lenient prefix rule stays.
      {"12abc", 12, TRUE},
      {"-7 apples", -7, FALSE},
      {"+5", 5, TRUE},
      {"0x10", 0, FALSE},
      {"abc", 0, FALSE},
      {"-", 0, FALSE},
      {"-0", 0, FALSE},
      {"007", 7, TRUE},
  };
  std::string content = "[s]\n";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    content += "k" + std::to_string(i) + " = " + cases[i].value + "\n";
  parse(content);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(cases[i].value);
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(z_ini_file_parameter_int(file_, "s", key.c_str(), 99), cases[i].integer);
    EXPECT_EQ(ref_int(cases[i].value), cases[i].integer) << "the reference reader disagrees";
    EXPECT_EQ(z_ini_file_parameter_boolean(file_, "s", key.c_str(), !cases[i].boolean), cases[i].boolean);
  }
}

// ---- Memory exhaustion.

// The allocator of the sweep below, which makes some 10^8 allocations: the
// shared counting allocator keeps its counters atomic for threads, and that
// alone would be half of the sweep's time. Single-threaded, plain words.
struct PlainAllocator {
  static long calls, refuse_at, live;
  static zpointer allocate(zsize n) {
    if (++calls == refuse_at)
      return nullptr;
    live++;
    return malloc(n);
  }
  static zpointer resize(zpointer mem, zsize n) {
    if (++calls == refuse_at)
      return nullptr;
    return realloc(mem, n);
  }
  static void release(zpointer mem) {
    live--;
    free(mem);
  }
  // Counts from 0 again and refuses the n-th allocation from now (none for 0).
  static void refuse(long n) {
    calls = 0;
    refuse_at = n;
  }
};
long PlainAllocator::calls = 0, PlainAllocator::refuse_at = 0, PlainAllocator::live = 0;

// Installs the plain allocator for a scope. Every block made under it is
// freed under it: the scope holds no object from before.
struct WithPlainAllocator {
  WithPlainAllocator() {
    static const ZMemVTable table = {PlainAllocator::allocate, PlainAllocator::resize, PlainAllocator::release};
    PlainAllocator::refuse(0);
    z_mem_set_vtable(&table);
  }
  ~WithPlainAllocator() { z_mem_set_vtable(ZTestAllocator::table()); }
};

// 10 000 keys in 100 sections, and an allocation refused at each point of
// their parse in turn: every refusal fails the parse with
// Z_ERROR_IO_NO_RESOURCES and leaves the object unparsed, holding nothing
// and leaking nothing, and the same object reads the whole file once memory
// is there again.
TEST_F(ZIniFileTest, EveryRefusedAllocationOfAParseFailsIt) {
  std::string content = "before = header\n[empty]\n";
  for (int s = 0; s < 100; s++) {
    content += "[section" + std::to_string(s) + "]\n";
    for (int k = 0; k < 100; k++)
      content += "key" + std::to_string(k) + " = value " + std::to_string(s * 100 + k) + "\n";
  }
  content += "[empty too]\n";
  std::string path = write(content);
  WithPlainAllocator plain;
  ZIniFile *probe = z_ini_file_new(path.c_str());
  PlainAllocator::refuse(0);
  ASSERT_EQ(z_ini_file_parse(probe, nullptr), TRUE);
  const long allocations = PlainAllocator::calls;
  const std::string full = dump(probe);
  z_ini_file_free(probe);
  ASSERT_GE(allocations, 10100);

  // The list prints its own line when a node cannot be had; nothing else
  // may print.
  testing::internal::CaptureStdout();
  for (long n = 1; n <= allocations; n++) {
    ZIniFile *f = z_ini_file_new(path.c_str());
    ASSERT_NE(f, nullptr);
    const long live = PlainAllocator::live;
    ZError *error = nullptr;
    PlainAllocator::refuse(n);
    const zboolean parsed = z_ini_file_parse(f, &error);
    const bool refused = PlainAllocator::calls >= n;
    PlainAllocator::refuse(0);
    const bool ok = parsed == FALSE && refused && error != nullptr &&
                    z_error_get_code(error) == Z_ERROR_IO_NO_RESOURCES && z_error_get_native_code(error) == 0 &&
                    strcmp(z_error_get_message(error), "Failed to allocate memory") == 0 &&
                    !z_ini_file_is_parsed(f) && z_ini_file_sections(f) == nullptr &&
                    !z_ini_file_is_key_exists(f, "section0", "key0");
    z_error_free(error);
    // Only the refused allocation's parse was cut short: the blocks it had
    // are all given back.
    const bool freed = PlainAllocator::live == live;
    // Parsing again, now with memory, reads everything (checked for a
    // spread of points only, as it costs a whole parse each time).
    const bool again = n % 997 != 1 || (z_ini_file_parse(f, nullptr) == TRUE && dump(f) == full);
    z_ini_file_free(f);
    if (!ok || !freed || !again) {
      ADD_FAILURE() << "allocation " << n << " of " << allocations << ": " << (ok ? "" : "not reported; ")
                    << (freed ? "" : "leaked; ") << (again ? "" : "no full parse afterwards");
      break;
    }
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string list_line = "** Error: ZList::z_list_prepend: failed to allocate memory **\n";
  for (size_t at = 0; at < printed.size(); at += list_line.size())
    if (printed.compare(at, list_line.size(), list_line) != 0) {
      ADD_FAILURE() << "printed: " << printed.substr(at, 200);
      break;
    }
}

// The object itself, and the copies that the queries return.
TEST_F(ZIniFileTest, RefusedAllocationsOfTheObjectAndTheQueries) {
  std::string path = write("x=0\n[a]\nk = 1\n[b]\nm = \"2\"\nl = {p q}\n[a]\nn = ''\n");
  for (long n = 1; n <= 2; n++) {
    ZTestAllocator::fail_nth(n);
    EXPECT_EQ(z_ini_file_new(path.c_str()), nullptr);
  }
  ZTestAllocator::fail_nth(0);
  file_ = z_ini_file_new(path.c_str());
  ASSERT_EQ(z_ini_file_parse(file_, nullptr), TRUE);
  long live = ZTestAllocator::live_blocks;
  for (long n = 1; n <= 4; n++) {
    SCOPED_TRACE(n);
    testing::internal::CaptureStdout();
    ZTestAllocator::fail_nth(n);
    std::vector<std::string> sections = take_strings(z_ini_file_sections(file_));
    ZTestAllocator::fail_nth(n);
    std::vector<std::string> words = take_strings(z_ini_file_parameter_list(file_, "b", "l"));
    ZTestAllocator::fail_nth(n);
    char *value = z_ini_file_parameter_string(file_, "b", "m", nullptr);
    ZTestAllocator::fail_nth(0);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(sections.size(), 3u);
    z_free(value);
    EXPECT_EQ(ZTestAllocator::live_blocks, live);
  }
}

}  // namespace
