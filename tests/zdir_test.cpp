// SPDX-License-Identifier: MIT
// tests/zdir_test.cpp: directories and files: listings against readdir,
// the end of a stream and rewinding it, the path forms z_dir_new takes,
// the 257-character limit on full names, creating, removing and testing
// directories and files, and what happens when memory or the system fails.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "os2/os2.h"
#include "ztest-support.h"
#include "ztest-tempdir.h"

namespace {

using Listing = std::vector<std::pair<std::string, ZDirEntryType>>;

std::map<std::string, ZDirEntryType> as_map(const Listing &listing) {
  std::map<std::string, ZDirEntryType> out;
  for (const auto &[name, type] : listing)
    EXPECT_TRUE(out.emplace(name, type).second) << "listed twice: " << name;
  return out;
}

// What readdir lists, typed as the stream must type it: a directory when
// stat, following links, says so.
std::map<std::string, ZDirEntryType> readdir_listing(const std::string &dir) {
  std::map<std::string, ZDirEntryType> out;
  DIR *d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr) << dir;
  if (d == nullptr)
    return out;
  while (struct dirent *entry = readdir(d)) {
    struct stat st;
    std::string file = dir + "/" + entry->d_name;
    bool is_dir = stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out[entry->d_name] = is_dir ? Z_DIR_ENTRY_TYPE_DIR : Z_DIR_ENTRY_TYPE_FILE;
  }
  closedir(d);
  return out;
}

struct ExpectedError {
  zint32 code;
  zint32 native;
  const char *message;
};

void expect_error(ZError *error, const ExpectedError &expected) {
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), expected.code);
  EXPECT_EQ(z_error_get_native_code(error), expected.native);
  EXPECT_STREQ(z_error_get_message(error), expected.message);
}

const ExpectedError kInvalid = {Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument"};
const ExpectedError kEnd = {Z_ERROR_IO_NO_MORE, 18, "Failed to call DosFindNext() to read directory stream"};
const ExpectedError kClosed = {Z_ERROR_IO_INVALID_ARGUMENT, 0, "Not a valid (or closed) directory stream"};
const ExpectedError kNothingFound = {Z_ERROR_IO_NO_MORE, 18, "Directory is empty to get the next entry"};

class ZDirTest : public ZCoreTest {
 protected:
  // A directory with files, a dot file, subdirectories and links.
  void fill() {
    tmp.write_file("a.txt", "text");
    tmp.write_file(".hidden");
    tmp.write_file("with space");
    tmp.make_dir("sub");
    tmp.make_dir(".hiddendir");
    ASSERT_EQ(symlink((tmp / "sub").c_str(), (tmp / "link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "a.txt").c_str(), (tmp / "link-to-file").c_str()), 0);
  }

  // Reads the stream to its end, which must be the end of the directory.
  Listing read_all(ZDir *dir) {
    Listing out;
    for (int guard = 0; guard < 100000; guard++) {
      ZError *error = nullptr;
      ZDirEntry *entry = z_dir_get_next_entry(dir, &error);
      if (entry == nullptr) {
        expect_error(error, kEnd);
        z_error_free(error);
        return out;
      }
      EXPECT_EQ(error, nullptr);
      out.emplace_back(entry->name, entry->type);
      z_dir_entry_free(entry);
    }
    ADD_FAILURE() << "the stream does not end";
    return out;
  }

  void expect_closed(ZDir *dir) {
    for (int i = 0; i < 2; i++) {
      ZError *error = nullptr;
      EXPECT_EQ(z_dir_get_next_entry(dir, &error), nullptr);
      expect_error(error, kClosed);
      z_error_free(error);
    }
  }

  ZTestTempDir tmp;
};

}  // namespace

// Every entry readdir lists comes once, "." and ".." and dot files
// included, typed as a directory exactly when it is one (links followed).
// After the end the stream is closed until rewound.
TEST_F(ZDirTest, ListsWhatReaddirLists) {
  fill();
  ZError *error = nullptr;
  ZDir *dir = z_dir_new(tmp.path().c_str(), &error);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(error, nullptr);
  auto listed = as_map(read_all(dir));
  EXPECT_EQ(listed, readdir_listing(tmp.path()));
  EXPECT_EQ(listed["."], Z_DIR_ENTRY_TYPE_DIR);
  EXPECT_EQ(listed[".."], Z_DIR_ENTRY_TYPE_DIR);
  EXPECT_EQ(listed["link-to-dir"], Z_DIR_ENTRY_TYPE_DIR);
  EXPECT_EQ(listed["link-to-file"], Z_DIR_ENTRY_TYPE_FILE);
  expect_closed(dir);
  z_dir_free(dir);
}

// Rewinding from any state gives the same sequence again from the first
// entry: before reading, part-way, at the end and after it.
TEST_F(ZDirTest, RewindRestartsTheSameSequence) {
  fill();
  ZDir *dir = z_dir_new(tmp.path().c_str(), nullptr);
  ASSERT_NE(dir, nullptr);
  const Listing first = read_all(dir);
  ASSERT_GE(first.size(), 7u);
  for (size_t consumed : {size_t{0}, size_t{1}, size_t{3}, first.size(), first.size() + 2}) {
    SCOPED_TRACE(consumed);
    ZError *error = nullptr;
    ASSERT_TRUE(z_dir_rewind(dir, &error));
    EXPECT_EQ(error, nullptr);
    for (size_t i = 0; i < consumed; i++)
      z_dir_entry_free(z_dir_get_next_entry(dir, nullptr));
    ASSERT_TRUE(z_dir_rewind(dir, nullptr));
    EXPECT_EQ(read_all(dir), first);
  }
  z_dir_free(dir);
  // A stream freed part-way or never read leaves nothing behind.
  dir = z_dir_new(tmp.path().c_str(), nullptr);
  z_dir_entry_free(z_dir_get_next_entry(dir, nullptr));
  z_dir_free(dir);
  z_dir_free(z_dir_new(tmp.path().c_str(), nullptr));
}

// Trailing slashes and backslashes are dropped for the search but kept in
// the path the stream reports; a path of separators only is its first.
TEST_F(ZDirTest, TrailingSeparators) {
  fill();
  const auto expected = readdir_listing(tmp.path());
  for (const char *suffix : {"", "/", "//", "\\", "/\\/\\"}) {
    std::string path = tmp.path() + suffix;
    SCOPED_TRACE(path);
    ZDir *dir = z_dir_new(path.c_str(), nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(as_map(read_all(dir)), expected);
    char *got = z_dir_get_path(dir);
    EXPECT_STREQ(got, path.c_str());
    z_free(got);
    z_dir_free(dir);
  }
  for (const char *root : {"/", "///"}) {
    SCOPED_TRACE(root);
    ZDir *dir = z_dir_new(root, nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(as_map(read_all(dir)), readdir_listing("/"));
    char *got = z_dir_get_path(dir);
    EXPECT_STREQ(got, root);
    z_free(got);
    z_dir_free(dir);
  }
}

// A relative path and one with "." and ".." open the directory they name.
TEST_F(ZDirTest, RelativePaths) {
  fill();
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  for (const char *path : {".", "sub/..", "./sub/../"}) {
    SCOPED_TRACE(path);
    ZDir *dir = z_dir_new(path, nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(as_map(read_all(dir)), readdir_listing(tmp.path()));
    z_dir_free(dir);
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// The full name may have 257 characters; one more fails at the full-name
// query, also when the path the caller gives is short.
TEST_F(ZDirTest, FullNameLimit) {
  for (size_t total : {size_t{256}, size_t{257}, size_t{258}, size_t{400}}) {
    SCOPED_TRACE(total);
    std::string path = ztest_make_dir_of_length(tmp, std::to_string(total), total);
    ASSERT_EQ(path.size(), total);
    ZError *error = nullptr;
    ZDir *dir = z_dir_new(path.c_str(), &error);
    if (total <= 257) {
      ASSERT_NE(dir, nullptr);
      EXPECT_EQ(as_map(read_all(dir)), readdir_listing(path));
      z_dir_free(dir);
    } else {
      EXPECT_EQ(dir, nullptr);
      expect_error(error, {Z_ERROR_IO_FAILED, static_cast<zint32>(ERROR_FILENAME_EXCED_RANGE),
                           "Failed to call DosQueryPathInfo() to get directory path"});
      z_error_free(error);
    }
  }
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string deep = ztest_make_dir_of_length(tmp, "deep", 300);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  ZError *error = nullptr;
  EXPECT_EQ(z_dir_new(".", &error), nullptr);
  ASSERT_EQ(chdir(cwd), 0);
  expect_error(error, {Z_ERROR_IO_FAILED, static_cast<zint32>(ERROR_FILENAME_EXCED_RANGE),
                       "Failed to call DosQueryPathInfo() to get directory path"});
  z_error_free(error);
}

TEST_F(ZDirTest, NewFailures) {
  std::string file = tmp.write_file("file");
  const ExpectedError not_found = {Z_ERROR_IO_NOT_EXISTS, 2, "Failed to call DosQueryPathInfo() to get directory path"};
  const struct {
    const char *what;
    bool null;
    std::string path;
    ExpectedError error;
  } rows[] = {
      {"NULL", true, "", kInvalid},
      {"missing", false, tmp / "missing", not_found},
      {"missing with separator", false, tmp / "missing/", not_found},
      {"empty", false, "", not_found},
      {"a file", false, file, {Z_ERROR_IO_NOT_EXISTS, 3, "Failed to call DosFindFirst() to open directory stream"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const char *path = row.null ? nullptr : row.path.c_str();
    ZError *error = nullptr;
    EXPECT_EQ(z_dir_new(path, &error), nullptr);
    expect_error(error, row.error);
    z_error_free(error);
    EXPECT_EQ(z_dir_new(path, nullptr), nullptr) << "without an error record";
  }
}

// Each allocation of z_dir_new in turn fails: no crash, no leak, the
// documented error; only the caller's path text is optional (the stream
// works, and reports no path).
TEST_F(ZDirTest, AllocationFailuresInNew) {
  fill();
  const auto expected = readdir_listing(tmp.path());
  const std::string plain = tmp.path(), trailing = tmp.path() + "//";
  const struct {
    const std::string *path;
    long nth;
    const char *message; /* NULL: the stream is made */
  } rows[] = {
      {&plain, 1, "Failed to allocate memory for directory structure"},
      {&plain, 2, nullptr},
      {&trailing, 1, "Failed to allocate memory for directory structure"},
      {&trailing, 2, "Failed to allocate memory for directory path"},
      {&trailing, 3, nullptr},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(*row.path + " allocation " + std::to_string(row.nth));
    ZError *error = nullptr;
    ZTestAllocator::fail_nth(row.nth);
    ZDir *dir = z_dir_new(row.path->c_str(), &error);
    ZTestAllocator::fail_nth(0);
    if (row.message != nullptr) {
      EXPECT_EQ(dir, nullptr);
      expect_error(error, {Z_ERROR_IO_NO_RESOURCES, 0, row.message});
      z_error_free(error);
      continue;
    }
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(z_dir_get_path(dir), nullptr);
    EXPECT_EQ(as_map(read_all(dir)), expected);
    z_dir_free(dir);
  }
}

// An entry that cannot be allocated, or whose name cannot be, is lost and
// reported; the next call goes on after it.
TEST_F(ZDirTest, AllocationFailuresInNextEntry) {
  fill();
  const auto expected = readdir_listing(tmp.path());
  for (long nth : {1L, 2L}) {
    SCOPED_TRACE(nth);
    ZDir *dir = z_dir_new(tmp.path().c_str(), nullptr);
    ASSERT_NE(dir, nullptr);
    Listing listing;
    for (int i = 0; i < 3; i++) {
      ZDirEntry *entry = z_dir_get_next_entry(dir, nullptr);
      ASSERT_NE(entry, nullptr);
      listing.emplace_back(entry->name, entry->type);
      z_dir_entry_free(entry);
    }
    ZError *error = nullptr;
    ZTestAllocator::fail_nth(nth);
    EXPECT_EQ(z_dir_get_next_entry(dir, &error), nullptr);
    ZTestAllocator::fail_nth(0);
    expect_error(error, {Z_ERROR_IO_NO_RESOURCES, 0, "Failed to allocate memory for directory entry"});
    z_error_free(error);
    for (const auto &item : read_all(dir))
      listing.push_back(item);
    EXPECT_EQ(listing.size(), expected.size() - 1) << "exactly one entry is lost";
    for (const auto &[name, type] : listing)
      EXPECT_EQ(expected.at(name), type) << name;
    z_dir_free(dir);
  }
}

// A search that finds nothing opens a stream whose first read says so and
// whose second finds it closed. (Every directory here lists "." and "..",
// so the system is made to list nothing.)
TEST_F(ZDirTest, NothingFound) {
  Os2Syscalls saved = os2_syscalls;
  os2_syscalls.readdir = [](DIR *) -> struct dirent * {
    errno = 0;
    return nullptr;
  };
  ZError *error = nullptr;
  ZDir *dir = z_dir_new(tmp.path().c_str(), &error);
  os2_syscalls = saved;
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(z_dir_get_next_entry(dir, &error), nullptr);
  expect_error(error, kNothingFound);
  z_error_free(error);
  expect_closed(dir);
  // A rewind searches again, and finds what is there now.
  ASSERT_TRUE(z_dir_rewind(dir, nullptr));
  EXPECT_EQ(as_map(read_all(dir)), readdir_listing(tmp.path()));
  z_dir_free(dir);
}

// The system fails part-way through a listing: the error is reported and
// the stream is closed.
TEST_F(ZDirTest, ReadFailureClosesTheStream) {
  fill();
  ZDir *dir = z_dir_new(tmp.path().c_str(), nullptr);
  ASSERT_NE(dir, nullptr);
  z_dir_entry_free(z_dir_get_next_entry(dir, nullptr));
  Os2Syscalls saved = os2_syscalls;
  os2_syscalls.readdir = [](DIR *) -> struct dirent * {
    errno = ENOMEM;
    return nullptr;
  };
  ZError *error = nullptr;
  EXPECT_EQ(z_dir_get_next_entry(dir, &error), nullptr);
  os2_syscalls = saved;
  expect_error(error, {Z_ERROR_IO_NO_RESOURCES, static_cast<zint32>(ERROR_NOT_ENOUGH_MEMORY),
                       "Failed to call DosFindNext() to read directory stream"});
  z_error_free(error);
  expect_closed(dir);
  z_dir_free(dir);
}

// A rewind whose new search fails leaves the stream closed; one whose old
// search cannot be ended reports that and changes nothing, and the stream
// then fails to close at z_dir_free, which says so and frees it anyway.
TEST_F(ZDirTest, RewindFailures) {
  std::string path = tmp.make_dir("gone");
  ZDir *dir = z_dir_new(path.c_str(), nullptr);
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  ZError *error = nullptr;
  EXPECT_FALSE(z_dir_rewind(dir, &error));
  expect_error(error, {Z_ERROR_IO_NOT_EXISTS, 3, "Failed to call DosFindFirst() to open directory stream"});
  z_error_free(error);
  expect_closed(dir);
  z_dir_free(dir);

  dir = z_dir_new(tmp.path().c_str(), nullptr);
  ASSERT_NE(dir, nullptr);
  Os2Syscalls saved = os2_syscalls;
  os2_syscalls.closedir = [](DIR *d) -> int {
    closedir(d);
    errno = EBADF;
    return -1;
  };
  error = nullptr;
  EXPECT_FALSE(z_dir_rewind(dir, &error));
  os2_syscalls = saved;
  expect_error(error, {Z_ERROR_IO_INVALID_ARGUMENT, static_cast<zint32>(ERROR_INVALID_HANDLE),
                       "Failed to call DosFindClose() to close directory stream"});
  z_error_free(error);
  std::string printed = ztest_capture_stdout([](void *d) { z_dir_free(static_cast<ZDir *>(d)); }, dir);
  EXPECT_EQ(printed, "** Error: ZDir::z_dir_free: DosFindClose() failed **\n");
}

TEST_F(ZDirTest, NullArguments) {
  ZError *error = nullptr;
  EXPECT_EQ(z_dir_get_next_entry(nullptr, &error), nullptr);
  expect_error(error, kInvalid);
  z_error_free(error);
  error = nullptr;
  EXPECT_FALSE(z_dir_rewind(nullptr, &error));
  expect_error(error, kInvalid);
  z_error_free(error);
  for (auto fn : {+[](ZError **e) { return z_dir_create(nullptr, 0755, e); },
                  +[](ZError **e) { return z_dir_remove(nullptr, e); },
                  +[](ZError **e) { return z_file_remove(nullptr, e); }}) {
    error = nullptr;
    EXPECT_FALSE(fn(&error));
    expect_error(error, kInvalid);
    z_error_free(error);
    EXPECT_FALSE(fn(nullptr));
  }
  EXPECT_EQ(z_dir_get_path(nullptr), nullptr);
  EXPECT_FALSE(z_dir_is_exists(nullptr));
  EXPECT_FALSE(z_file_is_exists(nullptr));
  z_dir_free(nullptr);
  z_dir_entry_free(nullptr);
}

TEST_F(ZDirTest, ExistenceTests) {
  std::string file = tmp.write_file("file");
  tmp.make_dir("dir");
  ASSERT_EQ(symlink((tmp / "dir").c_str(), (tmp / "link").c_str()), 0);
  const struct {
    std::string path;
    zboolean is_dir;
    zboolean is_file;
  } rows[] = {
      {tmp / "dir", TRUE, TRUE},     {tmp / "dir/", TRUE, TRUE}, {tmp / "link", TRUE, TRUE},
      {file, FALSE, TRUE},           {tmp / "missing", FALSE, FALSE},
      {file + "/under", FALSE, FALSE}, {"", FALSE, FALSE},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(z_dir_is_exists(row.path.c_str()), row.is_dir);
    EXPECT_EQ(z_file_is_exists(row.path.c_str()), row.is_file);
  }
}

TEST_F(ZDirTest, CreateAndRemove) {
  std::string dir = tmp / "new";
  ZError *error = nullptr;
  ASSERT_TRUE(z_dir_create(dir.c_str(), 0700, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(z_dir_is_exists(dir.c_str()));
  // Existing already: TRUE, and the directory keeps what is in it.
  std::string inside = tmp.write_file("new/inside");
  EXPECT_TRUE(z_dir_create(dir.c_str(), 0700, &error));
  EXPECT_TRUE(z_file_is_exists(inside.c_str()));
  EXPECT_EQ(error, nullptr);

  const struct {
    const char *what;
    zboolean (*fn)(const std::string &, ZError **);
    std::string path;
    ExpectedError error;
  } rows[] = {
      {"create under a missing parent", [](const std::string &p, ZError **e) { return z_dir_create(p.c_str(), 0, e); },
       tmp / "no/such", {Z_ERROR_IO_NOT_EXISTS, 3, "Failed to call DosCreateDir() to create directory"}},
      {"create over a file", [](const std::string &p, ZError **e) { return z_dir_create(p.c_str(), 0, e); }, inside,
       {Z_ERROR_IO_EXISTS, 80, "Failed to call DosCreateDir() to create directory"}},
      {"remove a full directory", [](const std::string &p, ZError **e) { return z_dir_remove(p.c_str(), e); }, dir,
       {Z_ERROR_IO_ACCESS_DENIED, 5, "Failed to call DosDeleteDir() to remove directory"}},
      {"remove a file", [](const std::string &p, ZError **e) { return z_dir_remove(p.c_str(), e); }, inside,
       {Z_ERROR_IO_NOT_EXISTS, 0, "Specified directory doesn't exist"}},
      {"remove a missing directory", [](const std::string &p, ZError **e) { return z_dir_remove(p.c_str(), e); },
       tmp / "missing", {Z_ERROR_IO_NOT_EXISTS, 0, "Specified directory doesn't exist"}},
      {"remove a missing file", [](const std::string &p, ZError **e) { return z_file_remove(p.c_str(), e); },
       tmp / "missing", {Z_ERROR_IO_NOT_EXISTS, ENOENT, "Failed to remove file"}},
      {"remove a directory as a file", [](const std::string &p, ZError **e) { return z_file_remove(p.c_str(), e); },
       dir, {Z_ERROR_IO_IS_DIRECTORY, EISDIR, "Failed to remove file"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    error = nullptr;
    EXPECT_FALSE(row.fn(row.path, &error));
    expect_error(error, row.error);
    z_error_free(error);
  }
  EXPECT_TRUE(z_file_is_exists(inside.c_str()));
  EXPECT_TRUE(z_dir_is_exists(dir.c_str()));

  error = nullptr;
  ASSERT_TRUE(z_file_remove(inside.c_str(), &error));
  EXPECT_FALSE(z_file_is_exists(inside.c_str()));
  ASSERT_TRUE(z_dir_remove((dir + "/").c_str(), &error));
  EXPECT_FALSE(z_file_is_exists(dir.c_str()));
  EXPECT_EQ(error, nullptr);
}
