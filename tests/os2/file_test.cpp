// SPDX-License-Identifier: MIT
// tests/os2/file_test.cpp: the layer's path queries, directory calls and
// directory searches on their own, against realpath, stat and readdir.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "os2/os2.h"
#include "ztest-tempdir.h"

namespace {

// Everything a search returns for a mask: name -> attributes.
std::map<std::string, ULONG> search_all(const std::string &mask, ULONG attributes, APIRET *first_rc = nullptr) {
  // Drives a whole search: the first call opens it, each further call asks for one entry, and the
  // close ends it. Callers compare the map with readdir_all or with a set of names.
  std::map<std::string, ULONG> found;
  FILEFINDBUF3 buf;
  // HDIR_CREATE asks for a new search. Another value would be taken as the handle of an existing
  // search and refused if there is none.
  HDIR handle = HDIR_CREATE;
  // Goes in as the number of entries wanted and comes back as the number returned, 0 on failure.
  ULONG count = 1;
  APIRET rc = DosFindFirst(mask.c_str(), &handle, attributes, &buf, sizeof buf, &count, FIL_STANDARD);
  if (first_rc != nullptr)
    *first_rc = rc;
  if (rc != NO_ERROR) {
    EXPECT_EQ(handle, HDIR_CREATE) << "a failed search must not hand out a handle";
    EXPECT_EQ(count, 0u);
    return found;
  }
  EXPECT_NE(handle, HDIR_CREATE);
  // Bounds a search that never ends: the 100000th successful DosFindNext stops the loop with rc
  // still NO_ERROR, which the check after the loop reports.
  int guard = 0;
  do {
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buf.cchName, strlen(buf.achName));
    // emplace gives false in its second member when the name is already in the map, so a duplicate
    // is caught here and not silently merged.
    EXPECT_TRUE(found.emplace(buf.achName, buf.attrFile).second) << "returned twice: " << buf.achName;
    // The count is input as well as output, so the request for one entry is made anew before each
    // call.
    count = 1;
  } while ((rc = DosFindNext(handle, &buf, sizeof buf, &count)) == NO_ERROR && ++guard < 100000);
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  // The end is sticky until the search is closed.
  EXPECT_EQ(DosFindNext(handle, &buf, sizeof buf, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  return found;
}

// What readdir lists, with the directory bit as stat (following links)
// gives it.
std::map<std::string, ULONG> readdir_all(const std::string &dir) {
  std::map<std::string, ULONG> found;
  DIR *d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr);
  if (d == nullptr)
    return found;
  while (struct dirent *entry = readdir(d)) {
    struct stat st;
    std::string file = dir + "/" + entry->d_name;
    // stat follows links, so a link to a directory counts as a directory. It fails for a dangling
    // link, which then stays in the list as a normal entry.
    bool is_dir = stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    found[entry->d_name] = is_dir ? FILE_DIRECTORY : FILE_NORMAL;
  }
  closedir(d);
  return found;
}

// A directory with files, hidden files, subdirectories and links.
class Os2FindTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so entries that one test adds are not seen by
  // another. The name "missing" is never created, which is what makes "dangling" a link without a
  // target.
  void SetUp() override {
    tmp.write_file("plain.txt", "hello");
    tmp.write_file(".hidden");
    tmp.write_file("abc");
    tmp.write_file("noext");
    tmp.make_dir("sub");
    tmp.make_dir(".hiddendir");
    ASSERT_EQ(symlink((tmp / "sub").c_str(), (tmp / "link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "plain.txt").c_str(), (tmp / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "missing").c_str(), (tmp / "dangling").c_str()), 0);
  }
  ZTestTempDir tmp;
};

}  // namespace

TEST(Os2Path, FullNameIsRealpath) {
  ZTestTempDir tmp;
  tmp.make_dir("a");
  tmp.make_dir("a/b");
  tmp.write_file("a/file");
  ASSERT_EQ(symlink((tmp / "a/b").c_str(), (tmp / "link").c_str()), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The relative paths below are resolved against the working directory. It belongs to the whole
  // process, so it is saved first and put back at the end.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  // "link/.." shows why text alone is not enough: link points to a/b, so the result is a, while
  // dropping the last two parts of the text would give the temporary directory itself.
  const char *const paths[] = {"a", "a/", "a//b/", "./a/../a/b", "link", "link/..", "a/file", ".", tmp.path().c_str()};
  for (const char *path : paths) {
    SCOPED_TRACE(path);
    char expected[PATH_MAX];
    ASSERT_NE(realpath(path, expected), nullptr);
    char got[260];
    // Filling the buffer means that a result without its closing NUL cannot compare equal by luck.
    memset(got, 'x', sizeof got);
    ASSERT_EQ(DosQueryPathInfo(path, FIL_QUERYFULLNAME, got, 258), NO_ERROR);
    EXPECT_STREQ(got, expected);
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(Os2Path, FullNameFailures) {
  ZTestTempDir tmp;
  std::string file = tmp.write_file("file");
  // The code depends on where the path breaks: a name that does not exist gives
  // ERROR_FILE_NOT_FOUND even for a missing parent, while a file used as a directory gives
  // ERROR_PATH_NOT_FOUND.
  const struct {
    std::string path;
    APIRET rc;
  } rows[] = {
      {tmp / "missing", ERROR_FILE_NOT_FOUND},
      {tmp / "missing/deeper", ERROR_FILE_NOT_FOUND},
      {file + "/under-a-file", ERROR_PATH_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
      {std::string(PATH_MAX + 10, 'a'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.path.substr(0, 80));
    char buf[258];
    EXPECT_EQ(DosQueryPathInfo(row.path.c_str(), FIL_QUERYFULLNAME, buf, sizeof buf), row.rc);
  }
  char buf[8];
  EXPECT_EQ(DosQueryPathInfo(nullptr, FIL_QUERYFULLNAME, buf, sizeof buf), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQueryPathInfo(file.c_str(), FIL_QUERYFULLNAME, nullptr, 258), ERROR_INVALID_PARAMETER);
  // The path and buffer are valid here, so the unsupported level alone causes the error.
  EXPECT_EQ(DosQueryPathInfo(file.c_str(), 2, buf, sizeof buf), ERROR_INVALID_LEVEL);
}

// The name and its NUL must fit the buffer; a name that does not is an
// error that leaves the buffer alone, whatever its length.
TEST(Os2Path, FullNameMustFitTheBuffer) {
  ZTestTempDir tmp;
  for (size_t total : {size_t{257}, size_t{258}, size_t{300}}) {
    SCOPED_TRACE(total);
    std::string dir = ztest_make_dir_of_length(tmp, std::to_string(total), total);
    ASSERT_EQ(dir.size(), total);
    char buf[400];
    // For 257 characters, a buffer of 257 fails because the NUL has no room, and 258 fits. For 300
    // characters, 300 and 258 fail and 301 fits.
    for (ULONG cb : {ULONG(total), ULONG(total + 1), ULONG(258)}) {
      SCOPED_TRACE(cb);
      memset(buf, 'x', sizeof buf);
      APIRET rc = DosQueryPathInfo(dir.c_str(), FIL_QUERYFULLNAME, buf, cb);
      if (total < cb) {
        EXPECT_EQ(rc, NO_ERROR);
        EXPECT_EQ(std::string(buf), dir);
      } else {
        EXPECT_EQ(rc, ERROR_FILENAME_EXCED_RANGE);
        // The full name is absolute and starts with a slash, so an x in the first byte shows that
        // nothing was copied, not even a cut name.
        EXPECT_EQ(buf[0], 'x') << "written although it did not fit";
      }
    }
  }
}

// Sizes read as they are up to the largest 32-bit size, and as that size
// beyond it (the files are sparse: they take no room).
TEST(Os2Path, StatusClampsSizesTo32Bits) {
  ZTestTempDir tmp;
  const struct {
    off_t size;
    ULONG expected;
  } rows[] = {
      {0, 0u},
      {5, 5u},
      {static_cast<off_t>(0x7FFFFFFF), 0x7FFFFFFFu},
      {static_cast<off_t>(0x80000000u), 0x80000000u},
      {static_cast<off_t>(0xFFFFFFFEu), 0xFFFFFFFEu},
      {static_cast<off_t>(0xFFFFFFFFu), 0xFFFFFFFFu},
      {static_cast<off_t>(0x100000000LL), 0xFFFFFFFFu},
      {static_cast<off_t>(0x140000005LL), 0xFFFFFFFFu},
  };
  // With a 32-bit off_t the casts in the table would lose the large sizes before truncate ever saw
  // them.
  static_assert(sizeof(off_t) == 8, "the build uses 64-bit file offsets");
  std::string file = tmp.write_file("sparse");
  // One file is resized for each row. The last row tells clamping from cutting: the low 32 bits of
  // 0x140000005 are 0x40000005, but the expected size is 0xFFFFFFFF.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.size);
    ASSERT_EQ(truncate(file.c_str(), row.size), 0) << strerror(errno);
    FILESTATUS3 status;
    ASSERT_EQ(DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.cbFile, row.expected);
  }
}

TEST(Os2Path, StatusTellsDirectoriesAndSizes) {
  ZTestTempDir tmp;
  std::string file = tmp.write_file("file", "12345");
  tmp.make_dir("dir");
  ASSERT_EQ(symlink((tmp / "dir").c_str(), (tmp / "link").c_str()), 0);
  const struct {
    std::string path;
    bool is_dir;
  } rows[] = {{file, false}, {tmp / "dir", true}, {tmp / "dir/", true}, {tmp / "link", true}, {"/", true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.path);
    FILESTATUS3 status;
    // All bits start set, so an attribute field left unwritten would make the plain file look like
    // a directory.
    memset(&status, 0xff, sizeof status);
    ASSERT_EQ(DosQueryPathInfo(row.path.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ((status.attrFile & FILE_DIRECTORY) != 0, row.is_dir);
    // Only the file's size is checked, since the size stat gives for a directory depends on the
    // file system.
    if (!row.is_dir)
      EXPECT_EQ(status.cbFile, 5u);
  }

  // The last write time, in local time with two-second steps.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  struct tm local;
  ASSERT_NE(localtime_r(&st.st_mtime, &local), nullptr);
  FILESTATUS3 status;
  ASSERT_EQ(DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
  // The two years count from different bases: 2024 is 44 in the status and 124 in struct tm, and
  // both sides add up to 2024.
  EXPECT_EQ(status.fdateLastWrite.year + 1980, local.tm_year + 1900);
  // struct tm counts months from 0, the status from 1.
  EXPECT_EQ(status.fdateLastWrite.month, local.tm_mon + 1);
  EXPECT_EQ(status.fdateLastWrite.day, local.tm_mday);
  EXPECT_EQ(status.ftimeLastWrite.hours, local.tm_hour);
  EXPECT_EQ(status.ftimeLastWrite.minutes, local.tm_min);
  // Seconds are halved and rounded down, so 58 and 59 are both stored as 29.
  EXPECT_EQ(status.ftimeLastWrite.twosecs, local.tm_sec / 2);

  EXPECT_EQ(DosQueryPathInfo((tmp / "missing").c_str(), FIL_STANDARD, &status, sizeof status), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosQueryPathInfo((file + "/x").c_str(), FIL_STANDARD, &status, sizeof status), ERROR_PATH_NOT_FOUND);
  // One byte less than the record is refused as a whole; there is no partial status.
  EXPECT_EQ(DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status - 1), ERROR_BUFFER_OVERFLOW);
}

TEST(Os2Dir, CreateAndDelete) {
  ZTestTempDir tmp;
  std::string dir = tmp / "new";
  ASSERT_EQ(DosCreateDir(dir.c_str(), nullptr), NO_ERROR);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Serves two purposes below: it keeps the directory from being empty, and it is a plain file for
  // the calls that need one.
  std::string file = tmp.write_file("new/inside");

  // The calls run while the table is being built, in row order, before the loop compares anything.
  // None of them may change the directory or the file, as later rows rely on both. The extended
  // attributes row passes the address of st only to have a pointer that is not null.
  const struct {
    const char *what;
    APIRET rc;
    // Some codes here differ from the general errno translation: an existing name gives
    // ERROR_FILE_EXISTS, not ERROR_ALREADY_EXISTS, and a missing parent or directory gives
    // ERROR_PATH_NOT_FOUND.
    APIRET expected;
  } rows[] = {
      {"create an existing directory", DosCreateDir(dir.c_str(), nullptr), ERROR_FILE_EXISTS},
      {"create over a file", DosCreateDir(file.c_str(), nullptr), ERROR_FILE_EXISTS},
      {"create under a missing parent", DosCreateDir((tmp / "no/such").c_str(), nullptr), ERROR_PATH_NOT_FOUND},
      {"create with extended attributes", DosCreateDir((tmp / "ea").c_str(), reinterpret_cast<PEAOP2>(&st)),
       ERROR_NOT_SUPPORTED},
      {"create NULL", DosCreateDir(nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {"delete a full directory", DosDeleteDir(dir.c_str()), ERROR_ACCESS_DENIED},
      {"delete a file", DosDeleteDir(file.c_str()), ERROR_PATH_NOT_FOUND},
      {"delete a missing directory", DosDeleteDir((tmp / "missing").c_str()), ERROR_PATH_NOT_FOUND},
      {"delete NULL", DosDeleteDir(nullptr), ERROR_INVALID_PARAMETER},
  };
  for (const auto &row : rows)
    EXPECT_EQ(row.rc, row.expected) << row.what;
  // The refused call must not have made the directory before returning its error.
  EXPECT_NE(stat((tmp / "ea").c_str(), &st), 0);

  // The directory has to be empty before it can be deleted, so its only file goes first.
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_EQ(DosDeleteDir(dir.c_str()), NO_ERROR);
  EXPECT_NE(stat(dir.c_str(), &st), 0);
}

// Every name readdir lists, "." and ".." and dot files included, comes
// once, with the directory bit set exactly for directories (links
// followed).
TEST_F(Os2FindTest, ListsWhatReaddirLists) {
  const auto expected = readdir_all(tmp.path());
  // Makes sure that the reference list itself holds the dot entries; without them, two equal lists
  // would prove less than the test claims.
  ASSERT_TRUE(expected.count("."));
  ASSERT_TRUE(expected.count(".hidden"));
  // Either separator may come before the pattern. "*.*" must also return names without a dot, such
  // as noext.
  for (const std::string &mask : {tmp.path() + "\\*", tmp.path() + "/*", tmp.path() + "\\*.*"}) {
    SCOPED_TRACE(mask);
    // Hidden names are expected although FILE_HIDDEN is not passed.
    EXPECT_EQ(search_all(mask, FILE_DIRECTORY), expected);
  }
}

TEST_F(Os2FindTest, AttributeMaskSelectsEntries) {
  const auto all = readdir_all(tmp.path());
  std::map<std::string, ULONG> files, dirs;
  // Splits the list by its directory bit; link-to-dir lands in dirs, and the dangling link in
  // files.
  for (const auto &[name, attr] : all)
    (attr & FILE_DIRECTORY ? dirs : files)[name] = attr;
  const std::string mask = tmp.path() + "\\*";
  EXPECT_EQ(search_all(mask, FILE_NORMAL), files) << "directories come only when asked for";
  // The hidden and system bits add nothing to what FILE_DIRECTORY alone returns.
  EXPECT_EQ(search_all(mask, FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM), all);
  // MUST_HAVE_DIRECTORY turns permission into a condition: plain files drop out, and "." and ".."
  // stay.
  EXPECT_EQ(search_all(mask, FILE_DIRECTORY | MUST_HAVE_DIRECTORY), dirs);
}

TEST_F(Os2FindTest, PatternsMatchNames) {
  const std::string dir = tmp.path() + "\\";
  // Patterns apply to the entry's own name and not to a link's target: "*.txt" finds plain.txt but
  // not link-to-file, which points to it.
  const struct {
    const char *pattern;
    std::set<std::string> names;
  } rows[] = {
      {"*.txt", {"plain.txt"}},
      {"a?c", {"abc"}},
      {"noext", {"noext"}},
      {"link-*", {"link-to-dir", "link-to-file"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    std::set<std::string> names;
    for (const auto &[name, attr] : search_all(dir + row.pattern, FILE_DIRECTORY))
      names.insert(name);
    EXPECT_EQ(names, row.names);
  }
}

// Nothing matching is ERROR_NO_MORE_FILES with no handle handed out.
TEST_F(Os2FindTest, NothingMatching) {
  APIRET rc = NO_ERROR;
  EXPECT_TRUE(search_all(tmp.path() + "\\*.none", FILE_DIRECTORY, &rc).empty());
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  // Only directories match in a directory of files, asked for files only.
  ZTestTempDir empty_of_files;
  empty_of_files.make_dir("only-a-dir");
  // The name matches but the attributes rule the entry out, and that must look just like no match
  // at all.
  EXPECT_TRUE(search_all(empty_of_files.path() + "\\only-*", FILE_NORMAL, &rc).empty());
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
}

// The root, the current directory, and a directory whose POSIX name holds
// a backslash of its own.
TEST_F(Os2FindTest, MaskForms) {
  // After C++ escaping this mask is a slash, a backslash and a star, so the directory part left
  // before the last separator is the root itself.
  EXPECT_EQ(search_all("/\\*", FILE_DIRECTORY), readdir_all("/"));
  EXPECT_EQ(search_all("/*", FILE_DIRECTORY), readdir_all("/"));

  // The name holds one real backslash. Only the last separator may split directory from pattern;
  // turning every backslash into a slash would search a directory "slash" inside "back", which
  // does not exist.
  tmp.make_dir("back\\slash");
  tmp.write_file("back\\slash/inner");
  EXPECT_EQ(search_all(tmp.path() + "/back\\slash\\*", FILE_DIRECTORY), readdir_all(tmp / "back\\slash"));

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((tmp / "sub").c_str()), 0);
  tmp.write_file("sub/here");
  // A mask without a separator searches the working directory, so the search has to run before the
  // directory is changed back.
  auto here = search_all("*", FILE_DIRECTORY);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(here, readdir_all(tmp / "sub"));
}

TEST_F(Os2FindTest, Failures) {
  FILEFINDBUF3 buf;
  ULONG count = 1;
  HDIR handle = HDIR_CREATE;
  const std::string mask = tmp.path() + "\\*";
  EXPECT_EQ(DosFindFirst((tmp / "missing\\*").c_str(), &handle, FILE_DIRECTORY, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(handle, HDIR_CREATE);
  EXPECT_EQ(DosFindFirst((tmp / "plain.txt\\*").c_str(), &handle, FILE_DIRECTORY, &buf, sizeof buf, &count,
                         FIL_STANDARD),
            ERROR_PATH_NOT_FOUND);
  // Nothing follows the last separator, so there is no pattern to search for.
  EXPECT_EQ(DosFindFirst((tmp.path() + "\\").c_str(), &handle, FILE_DIRECTORY, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_INVALID_NAME);
  EXPECT_EQ(DosFindFirst(mask.c_str(), &handle, FILE_DIRECTORY, &buf, sizeof buf, &count, 2), ERROR_INVALID_LEVEL);
  EXPECT_EQ(DosFindFirst(mask.c_str(), &handle, FILE_DIRECTORY, nullptr, sizeof buf, &count, FIL_STANDARD),
            ERROR_INVALID_PARAMETER);
  // The record up to the name does not fit.
  EXPECT_EQ(DosFindFirst(mask.c_str(), &handle, FILE_DIRECTORY, &buf, offsetof(FILEFINDBUF3, achName) + 1, &count,
                         FIL_STANDARD),
            ERROR_BUFFER_OVERFLOW);
  // None of the failed calls may have stored a handle; the successful search below starts from
  // this same variable.
  EXPECT_EQ(handle, HDIR_CREATE);
  // Not HDIR_CREATE, so it is taken as a search already open, and no such search exists.
  HDIR made_up = 12345;
  EXPECT_EQ(DosFindFirst(mask.c_str(), &made_up, FILE_DIRECTORY, &buf, sizeof buf, &count, FIL_STANDARD),
            ERROR_INVALID_HANDLE);

  ASSERT_EQ(DosFindFirst(mask.c_str(), &handle, FILE_DIRECTORY, &buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
  // A refused call does not end the search: the close on the next line still succeeds.
  EXPECT_EQ(DosFindNext(handle, nullptr, sizeof buf, &count), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  EXPECT_EQ(DosFindNext(handle, &buf, sizeof buf, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(handle), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(HDIR_CREATE), ERROR_INVALID_HANDLE);
}

// A close that the system refuses is reported, and the handle is gone all
// the same.
TEST_F(Os2FindTest, CloseFailureEndsTheHandle) {
  FILEFINDBUF3 buf;
  ULONG count = 1;
  HDIR handle = HDIR_CREATE;
  ASSERT_EQ(DosFindFirst((tmp.path() + "\\*").c_str(), &handle, FILE_DIRECTORY, &buf, sizeof buf, &count,
                         FIL_STANDARD),
            NO_ERROR);
  // Copies the whole table of system calls, so that one assignment later undoes the replacement.
  Os2Syscalls saved = os2_syscalls;
  os2_syscalls.closedir = [](DIR *dir) -> int {
    // Really closes the stream, so that only the reported result is false and no descriptor leaks.
    closedir(dir);
    // Set after the real closedir, which could change errno itself. EBADF is what becomes the
    // ERROR_INVALID_HANDLE expected below.
    errno = EBADF;
    return -1;
  };
  EXPECT_EQ(DosFindClose(handle), ERROR_INVALID_HANDLE);
  // The table is shared by the process; left replaced, it would make closes in later tests fail
  // too.
  os2_syscalls = saved;
  EXPECT_EQ(DosFindNext(handle, &buf, sizeof buf, &count), ERROR_INVALID_HANDLE);
}
