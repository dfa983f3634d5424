// SPDX-License-Identifier: MIT
// tests/zdir_test.cpp: directories and files: listings against readdir,
// the type of every kind of entry, the end of a stream and rewinding it,
// the path forms z_dir_new takes (long ones, and names with ':', '\',
// newlines and bytes that are no UTF-8), every failure of a stream with
// its native code, modes, creating, removing and testing directories and
// files, and what another user may not do.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ztest-calls.h"
#include "ztest-os2.h"
#include "ztest-support.h"
#include "ztest-tempdir.h"
#include "ztest-user.h"

namespace {

using Listing = std::vector<std::pair<std::string, ZDirEntryType>>;
using Types = std::map<std::string, ZDirEntryType>;

Types as_map(const Listing &listing) {
  Types out;
  for (const auto &[name, type] : listing)
    EXPECT_TRUE(out.emplace(name, type).second) << "listed twice: " << name;
  return out;
}

// The type the stream must give an entry, from what stat says of it
// (links followed): the OS/2 back end knows directories and files only.
ZDirEntryType expected_type(const std::string &file) {
  struct stat st;
  bool found = stat(file.c_str(), &st) == 0;
#ifdef ZTEST_BACKEND_OS2
  return found && S_ISDIR(st.st_mode) ? Z_DIR_ENTRY_TYPE_DIR : Z_DIR_ENTRY_TYPE_FILE;
#else
  if (found && S_ISDIR(st.st_mode))
    return Z_DIR_ENTRY_TYPE_DIR;
  if (found && S_ISREG(st.st_mode))
    return Z_DIR_ENTRY_TYPE_FILE;
  return Z_DIR_ENTRY_TYPE_OTHER;
#endif
}

// What readdir lists, typed as the stream must type it.
Types readdir_listing(const std::string &dir) {
  Types out;
  DIR *d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr) << dir;
  if (d == nullptr)
    return out;
  while (struct dirent *entry = readdir(d))
    out[entry->d_name] = expected_type(dir + "/" + entry->d_name);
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

const char kPathStep[] = "Failed to call DosQueryPathInfo() to get directory path";
const char kOpenStep[] = "Failed to call DosFindFirst() to open directory stream";
const char kReadStep[] = "Failed to call DosFindNext() to read directory stream";
const char kCreateStep[] = "Failed to call DosCreateDir() to create directory";
const char kRemoveStep[] = "Failed to call DosDeleteDir() to remove directory";

// The native code of the end of a listing: ERROR_NO_MORE_FILES from the
// search calls, none from readdir.
#ifdef ZTEST_BACKEND_OS2
constexpr zint32 kEndNative = 18;
#else
constexpr zint32 kEndNative = 0;
#endif

const ExpectedError kInvalid = {Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument"};
const ExpectedError kEnd = {Z_ERROR_IO_NO_MORE, kEndNative, kReadStep};
const ExpectedError kClosed = {Z_ERROR_IO_INVALID_ARGUMENT, 0, "Not a valid (or closed) directory stream"};
const ExpectedError kNothingFound = {Z_ERROR_IO_NO_MORE, kEndNative, "Directory is empty to get the next entry"};

// Reads the stream to its end, which must be the end of the directory.
Listing read_all(ZDir *dir, const ExpectedError &end = kEnd) {
  Listing out;
  for (int guard = 0; guard < 1000000; guard++) {
    ZError *error = nullptr;
    ZDirEntry *entry = z_dir_get_next_entry(dir, &error);
    if (entry == nullptr) {
      expect_error(error, end);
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

// Opens path, lists it to the end and frees the stream.
Types list(const std::string &path) {
  ZError *error = nullptr;
  ZDir *dir = z_dir_new(path.c_str(), &error);
  EXPECT_NE(dir, nullptr) << path.size() << " characters";
  EXPECT_EQ(error, nullptr);
  z_error_free(error);
  if (dir == nullptr)
    return {};
  Types out = as_map(read_all(dir));
  z_dir_free(dir);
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

// Makes a listening socket file at path; the descriptor is closed again,
// the file stays.
void make_socket_file(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  close(fd);
}

// Runs with the current directory at dir, and goes back when it ends.
class InDirectory {
 public:
  explicit InDirectory(const std::string &dir) {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir.size() << " characters";
  }
  ~InDirectory() { EXPECT_EQ(chdir(saved_), 0); }

 private:
  char saved_[PATH_MAX];
};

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

// Each kind of entry, directly and through a symbolic link: directories
// and regular files are what they are; FIFOs, sockets, devices and links
// to nothing are OTHER on POSIX, so that no caller opens a FIFO as a file
// and waits for ever (the OS/2 back end knows directories and files only).
// The types are the same where the system's listing does not give them
// and each entry is looked at on its own.
TEST_F(ZDirTest, EveryKindOfEntryHasItsType) {
  tmp.write_file("file");
  tmp.make_dir("dir");
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  make_socket_file(tmp / "socket");
  for (const char *target : {"file", "dir", "fifo", "socket"})
    ASSERT_EQ(symlink(target, (tmp / (std::string("link-to-") + target)).c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (tmp / "link-to-device").c_str()), 0);
  ASSERT_EQ(symlink("missing", (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", (tmp / "loop").c_str()), 0);

#ifdef ZTEST_BACKEND_OS2
  constexpr ZDirEntryType kSpecial = Z_DIR_ENTRY_TYPE_FILE;
#else
  constexpr ZDirEntryType kSpecial = Z_DIR_ENTRY_TYPE_OTHER;
#endif
  const Types expected = {
      {".", Z_DIR_ENTRY_TYPE_DIR},       {"..", Z_DIR_ENTRY_TYPE_DIR},   {"file", Z_DIR_ENTRY_TYPE_FILE},
      {"dir", Z_DIR_ENTRY_TYPE_DIR},     {"fifo", kSpecial},             {"socket", kSpecial},
      {"link-to-file", Z_DIR_ENTRY_TYPE_FILE}, {"link-to-dir", Z_DIR_ENTRY_TYPE_DIR},
      {"link-to-fifo", kSpecial},        {"link-to-socket", kSpecial},   {"link-to-device", kSpecial},
      {"dangling", kSpecial},            {"loop", kSpecial},
  };
  EXPECT_EQ(list(tmp.path()), expected);
  EXPECT_EQ(readdir_listing(tmp.path()), expected) << "the expectations agree with stat";

#ifndef ZTEST_BACKEND_OS2
  // A listing without d_type: each entry is looked at with fstatat.
  ZTestCallsScope saved;
  static struct dirent copy;
  ztest_calls.readdir = [](DIR *d) -> struct dirent * {
    struct dirent *entry = readdir(d);
    if (entry == nullptr)
      return nullptr;
    copy = *entry;
    copy.d_type = DT_UNKNOWN;
    return &copy;
  };
  EXPECT_EQ(list(tmp.path()), expected);
#endif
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

// Trailing slashes name the same directory; the path the stream reports
// is the one it was given. On the OS/2 back end backslashes are
// separators too, and a path of separators only is its first.
TEST_F(ZDirTest, TrailingSeparators) {
  fill();
  const auto expected = readdir_listing(tmp.path());
#ifdef ZTEST_BACKEND_OS2
  const char *const suffixes[] = {"", "/", "//", "\\", "/\\/\\"};
#else
  const char *const suffixes[] = {"", "/", "//", "/./"};
#endif
  for (const char *suffix : suffixes) {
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
  InDirectory here(tmp.path());
  for (const char *path : {".", "sub/..", "./sub/../"}) {
    SCOPED_TRACE(path);
    ZDir *dir = z_dir_new(path, nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(as_map(read_all(dir)), readdir_listing(tmp.path()));
    z_dir_free(dir);
  }
}

#ifdef ZTEST_BACKEND_OS2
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
      expect_error(error, {Z_ERROR_IO_FAILED, static_cast<zint32>(ERROR_FILENAME_EXCED_RANGE), kPathStep});
      z_error_free(error);
    }
  }
  std::string deep = ztest_make_dir_of_length(tmp, "deep", 300);
  ZError *error = nullptr;
  {
    InDirectory here(deep);
    EXPECT_EQ(z_dir_new(".", &error), nullptr);
  }
  expect_error(error, {Z_ERROR_IO_FAILED, static_cast<zint32>(ERROR_FILENAME_EXCED_RANGE), kPathStep});
  z_error_free(error);
}
#else
// Paths as long as the system takes them: 300 and 1000 characters, given
// in full or reached from a current directory that deep; a path the
// system finds too long fails with its ENAMETOOLONG.
TEST_F(ZDirTest, LongPathsUpToTheSystemsLimit) {
  for (size_t total : {size_t{300}, size_t{1000}, size_t{4000}}) {
    SCOPED_TRACE(total);
    std::string path = ztest_make_dir_of_length(tmp, std::to_string(total), total);
    ASSERT_EQ(path.size(), total);
    ASSERT_EQ(close(open((path + "/inside").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_EQ(list(path), readdir_listing(path));
    EXPECT_EQ(list(path).count("inside"), 1u);
    EXPECT_TRUE(z_dir_is_exists(path.c_str()));
    InDirectory here(path);
    EXPECT_EQ(list("."), readdir_listing(path));
  }
  std::string too_long = tmp.path() + std::string(PATH_MAX, '/') + "x";
  ZError *error = nullptr;
  EXPECT_EQ(z_dir_new(too_long.c_str(), &error), nullptr);
  expect_error(error, {Z_ERROR_IO_NAMETOOLONG, ENAMETOOLONG, kPathStep});
  z_error_free(error);
  error = nullptr;
  EXPECT_FALSE(z_dir_create(too_long.c_str(), 0755, &error));
  expect_error(error, {Z_ERROR_IO_NAMETOOLONG, ENAMETOOLONG, kCreateStep});
  z_error_free(error);
}

// A name is what the system takes: ':' and '\' are characters like any
// other (no drive, no separator), and so are a newline and bytes that are
// no UTF-8. Each such directory is made, listed on its own (not its
// parent), found in its parent under exactly its name, and removed.
TEST_F(ZDirTest, NamesAreTakenAsTheSystemTakesThem) {
  tmp.make_dir("x");
  tmp.write_file("x/in-x");
  const char *const names[] = {"d:", "x\\", "\\", "a\\b", "new\nline", "\xff\xfe\x80 latin-1 \xe9", "c:\\temp"};
  for (const char *name : names) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    const std::string path = tmp / name;
    ZError *error = nullptr;
    ASSERT_TRUE(z_dir_create(path.c_str(), 0755, &error));
    EXPECT_EQ(error, nullptr);
    ASSERT_TRUE(z_dir_is_exists(path.c_str()));
    tmp.write_file(std::string(name) + "/marker");
    const Types own = {{".", Z_DIR_ENTRY_TYPE_DIR}, {"..", Z_DIR_ENTRY_TYPE_DIR}, {"marker", Z_DIR_ENTRY_TYPE_FILE}};
    EXPECT_EQ(list(path), own);
    ZDir *dir = z_dir_new(path.c_str(), nullptr);
    ASSERT_NE(dir, nullptr);
    char *got = z_dir_get_path(dir);
    EXPECT_STREQ(got, path.c_str());
    z_free(got);
    z_dir_free(dir);
    EXPECT_EQ(list(tmp.path()).at(name), Z_DIR_ENTRY_TYPE_DIR);

    EXPECT_TRUE(z_file_remove((path + "/marker").c_str(), nullptr));
    EXPECT_TRUE(z_dir_remove(path.c_str(), &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_FALSE(z_file_is_exists(path.c_str()));
  }
  EXPECT_TRUE(z_file_is_exists((tmp / "x/in-x").c_str())) << "x\\ was not taken for x";
}
#endif

// Every way z_dir_new fails, with the step that failed and the system's
// own code.
TEST_F(ZDirTest, NewFailures) {
  std::string file = tmp.write_file("file");
  const struct {
    const char *what;
    bool null;
    std::string path;
    ExpectedError error;
  } rows[] = {
      {"NULL", true, "", kInvalid},
#ifdef ZTEST_BACKEND_OS2
      {"missing", false, tmp / "missing", {Z_ERROR_IO_NOT_EXISTS, 2, kPathStep}},
      {"missing with separator", false, tmp / "missing/", {Z_ERROR_IO_NOT_EXISTS, 2, kPathStep}},
      {"empty", false, "", {Z_ERROR_IO_NOT_EXISTS, 2, kPathStep}},
      {"a file", false, file, {Z_ERROR_IO_NOT_EXISTS, 3, kOpenStep}},
#else
      {"missing", false, tmp / "missing", {Z_ERROR_IO_NOT_EXISTS, ENOENT, kPathStep}},
      {"missing with separator", false, tmp / "missing/", {Z_ERROR_IO_NOT_EXISTS, ENOENT, kPathStep}},
      {"empty", false, "", {Z_ERROR_IO_NOT_EXISTS, ENOENT, kPathStep}},
      {"a file", false, file, {Z_ERROR_IO_NOT_DIRECTORY, ENOTDIR, kOpenStep}},
      {"a file with a separator", false, file + "/", {Z_ERROR_IO_NOT_DIRECTORY, ENOTDIR, kPathStep}},
      {"under a file", false, file + "/sub", {Z_ERROR_IO_NOT_DIRECTORY, ENOTDIR, kPathStep}},
      {"a FIFO", false, tmp / "fifo", {Z_ERROR_IO_NOT_DIRECTORY, ENOTDIR, kOpenStep}},
      {"a link that points to itself", false, tmp / "loop", {Z_ERROR_IO_NAMETOOLONG, ELOOP, kPathStep}},
      {"a dangling link", false, tmp / "dangling", {Z_ERROR_IO_NOT_EXISTS, ENOENT, kPathStep}},
#endif
  };
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("loop", (tmp / "loop").c_str()), 0);
  ASSERT_EQ(symlink("missing", (tmp / "dangling").c_str()), 0);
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

#ifndef ZTEST_BACKEND_OS2
// The system cannot make a stream of the open directory: its errno, and
// the descriptor is not left open.
TEST_F(ZDirTest, StreamTheSystemCannotMake) {
  ZTestCallsScope saved;
  static int opened = -1;
  ztest_calls.open = [](const char *path, int flags, mode_t mode) { return opened = open(path, flags, mode); };
  ztest_calls.fdopendir = [](int) -> DIR * {
    errno = EMFILE;
    return nullptr;
  };
  ZError *error = nullptr;
  EXPECT_EQ(z_dir_new(tmp.path().c_str(), &error), nullptr);
  expect_error(error, {Z_ERROR_IO_NO_RESOURCES, EMFILE, kOpenStep});
  z_error_free(error);
  ASSERT_GE(opened, 0);
  EXPECT_EQ(fcntl(opened, F_GETFD), -1) << "descriptor " << opened << " is still open";
}
#endif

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
#ifdef ZTEST_BACKEND_OS2
      // The shortened copy of a path with trailing separators.
      {&trailing, 2, "Failed to allocate memory for directory path"},
      {&trailing, 3, nullptr},
#else
      // The path goes to the system as given: no shortened copy.
      {&trailing, 2, nullptr},
#endif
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

// A directory that lists nothing opens a stream whose first read says so
// and whose second finds it closed. (Every directory here lists "." and
// "..", so the system is made to list nothing.)
TEST_F(ZDirTest, NothingFound) {
  ZError *error = nullptr;
  ZDir *dir = nullptr;
  {
    ZTestCallsScope saved;
    ztest_calls.readdir = [](DIR *) -> struct dirent * {
      errno = 0;
      return nullptr;
    };
    dir = z_dir_new(tmp.path().c_str(), &error);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(z_dir_get_next_entry(dir, &error), nullptr);
  }
  expect_error(error, kNothingFound);
  z_error_free(error);
  expect_closed(dir);
  // A rewind lists again, and finds what is there now.
  ASSERT_TRUE(z_dir_rewind(dir, nullptr));
  EXPECT_EQ(as_map(read_all(dir)), readdir_listing(tmp.path()));
  z_dir_free(dir);
}

// The system fails part-way through a listing: its error is reported and
// the stream is closed. (EIO is 5, ERROR_ACCESS_DENIED's number: it must
// not read as access denied.)
TEST_F(ZDirTest, ReadFailureClosesTheStream) {
  fill();
  const struct {
    int err;
    ExpectedError error;
  } rows[] = {
#ifdef ZTEST_BACKEND_OS2
      {ENOMEM, {Z_ERROR_IO_NO_RESOURCES, static_cast<zint32>(ERROR_NOT_ENOUGH_MEMORY), kReadStep}},
#else
      {ENOMEM, {Z_ERROR_IO_NO_RESOURCES, ENOMEM, kReadStep}},
      {EIO, {Z_ERROR_IO_FAILED, EIO, kReadStep}},
      {ENOENT, {Z_ERROR_IO_NOT_EXISTS, ENOENT, kReadStep}},
      {EOVERFLOW, {Z_ERROR_IO_FAILED, EOVERFLOW, kReadStep}},
#endif
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.err);
    ZDir *dir = z_dir_new(tmp.path().c_str(), nullptr);
    ASSERT_NE(dir, nullptr);
    z_dir_entry_free(z_dir_get_next_entry(dir, nullptr));
    static int failing_errno;
    failing_errno = row.err;
    ZError *error = nullptr;
    {
      ZTestCallsScope saved;
      ztest_calls.readdir = [](DIR *) -> struct dirent * {
        errno = failing_errno;
        return nullptr;
      };
      EXPECT_EQ(z_dir_get_next_entry(dir, &error), nullptr);
    }
    expect_error(error, row.error);
    z_error_free(error);
    expect_closed(dir);
    z_dir_free(dir);
  }
}

#ifdef ZTEST_BACKEND_OS2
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
  expect_error(error, {Z_ERROR_IO_NOT_EXISTS, 3, kOpenStep});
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
#else
// The stream holds its directory open: a rewind lists the same directory
// after the process changed its current directory, and one that was
// removed meanwhile lists nothing. Closing it at the end can fail, which
// z_dir_free says and frees the stream anyway.
TEST_F(ZDirTest, RewindListsTheDirectoryItHolds) {
  fill();
  const auto expected = readdir_listing(tmp.path());
  ZDir *dir = nullptr;
  {
    InDirectory here(tmp.path());
    dir = z_dir_new(".", nullptr);
    ASSERT_NE(dir, nullptr);
  }
  EXPECT_EQ(as_map(read_all(dir)), expected);
  ASSERT_TRUE(z_dir_rewind(dir, nullptr));
  EXPECT_EQ(as_map(read_all(dir)), expected);
  z_dir_free(dir);

  std::string path = tmp.make_dir("gone");
  dir = z_dir_new(path.c_str(), nullptr);
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  ZError *error = nullptr;
  EXPECT_TRUE(z_dir_rewind(dir, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(z_dir_get_next_entry(dir, &error), nullptr);
  expect_error(error, kNothingFound);
  z_error_free(error);
  expect_closed(dir);

  ZTestCallsScope saved;
  ztest_calls.closedir = [](DIR *d) -> int {
    closedir(d);
    errno = EBADF;
    return -1;
  };
  std::string printed = ztest_capture_stdout([](void *d) { z_dir_free(static_cast<ZDir *>(d)); }, dir);
  EXPECT_EQ(printed, "** Error: ZDir::z_dir_free: DosFindClose() failed **\n");
}
#endif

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
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("missing", (tmp / "dangling").c_str()), 0);
  const struct {
    std::string path;
    zboolean is_dir;
    zboolean is_file;
  } rows[] = {
      {tmp / "dir", TRUE, TRUE},       {tmp / "dir/", TRUE, TRUE},      {tmp / "link", TRUE, TRUE},
      {file, FALSE, TRUE},             {tmp / "missing", FALSE, FALSE}, {file + "/under", FALSE, FALSE},
      {"", FALSE, FALSE},              {tmp / "fifo", FALSE, TRUE},     {tmp / "dangling", FALSE, FALSE},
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
  tmp.make_dir("target");
  ASSERT_EQ(symlink("target", (tmp / "link-to-dir").c_str()), 0);

  auto create = [](const std::string &p, ZError **e) { return z_dir_create(p.c_str(), 0755, e); };
  auto remove_dir = [](const std::string &p, ZError **e) { return z_dir_remove(p.c_str(), e); };
  auto remove_file = [](const std::string &p, ZError **e) { return z_file_remove(p.c_str(), e); };
  const struct {
    const char *what;
    zboolean (*fn)(const std::string &, ZError **);
    std::string path;
    ExpectedError error;
  } rows[] = {
#ifdef ZTEST_BACKEND_OS2
      {"create under a missing parent", create, tmp / "no/such", {Z_ERROR_IO_NOT_EXISTS, 3, kCreateStep}},
      {"create over a file", create, inside, {Z_ERROR_IO_EXISTS, 80, kCreateStep}},
      {"remove a full directory", remove_dir, dir, {Z_ERROR_IO_ACCESS_DENIED, 5, kRemoveStep}},
#else
      {"create under a missing parent", create, tmp / "no/such", {Z_ERROR_IO_NOT_EXISTS, ENOENT, kCreateStep}},
      {"create over a file", create, inside, {Z_ERROR_IO_EXISTS, EEXIST, kCreateStep}},
      {"create under a file", create, inside + "/sub", {Z_ERROR_IO_NOT_DIRECTORY, ENOTDIR, kCreateStep}},
      {"create a name longer than the system takes", create, tmp / std::string(NAME_MAX + 1, 'n'),
       {Z_ERROR_IO_NAMETOOLONG, ENAMETOOLONG, kCreateStep}},
      {"remove a full directory", remove_dir, dir, {Z_ERROR_IO_EXISTS, ENOTEMPTY, kRemoveStep}},
      {"remove a link to a directory", remove_dir, tmp / "link-to-dir",
       {Z_ERROR_IO_NOT_DIRECTORY, ENOTDIR, kRemoveStep}},
#endif
      {"remove a file", remove_dir, inside, {Z_ERROR_IO_NOT_EXISTS, 0, "Specified directory doesn't exist"}},
      {"remove a missing directory", remove_dir, tmp / "missing",
       {Z_ERROR_IO_NOT_EXISTS, 0, "Specified directory doesn't exist"}},
      {"remove a missing file", remove_file, tmp / "missing", {Z_ERROR_IO_NOT_EXISTS, ENOENT, "Failed to remove file"}},
      {"remove a directory as a file", remove_file, dir, {Z_ERROR_IO_IS_DIRECTORY, EISDIR, "Failed to remove file"}},
      {"remove a file under a file", remove_file, inside + "/x",
       {Z_ERROR_IO_NOT_DIRECTORY, ENOTDIR, "Failed to remove file"}},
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
  EXPECT_TRUE(z_dir_is_exists((tmp / "target").c_str()));

  error = nullptr;
  ASSERT_TRUE(z_file_remove(inside.c_str(), &error));
  EXPECT_FALSE(z_file_is_exists(inside.c_str()));
  ASSERT_TRUE(z_dir_remove((dir + "/").c_str(), &error));
  EXPECT_FALSE(z_file_is_exists(dir.c_str()));
  EXPECT_EQ(error, nullptr);
}

// The mode reaches the system, less the umask: a caller can make a
// private directory. (The OS/2 back end has no permission bits to give:
// every directory gets 0777 less the umask.)
TEST_F(ZDirTest, CreateHonoursTheModeUnderTheUmask) {
  const mode_t saved = umask(022);
  const struct {
    zint32 mode;
    mode_t expected;
  } rows[] = {
#ifdef ZTEST_BACKEND_OS2
      {0700, 0755}, {0750, 0755}, {0777, 0755},
#else
      {0700, 0700}, {0750, 0750}, {0777, 0755}, {0, 0}, {01777, 01755},
#endif
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << std::oct << row.mode);
    const std::string path = tmp / ("mode-" + std::to_string(row.mode));
    ZError *error = nullptr;
    EXPECT_TRUE(z_dir_create(path.c_str(), row.mode, &error));
    EXPECT_EQ(error, nullptr);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.expected);
  }
  umask(saved);
}

#ifndef ZTEST_BACKEND_OS2
// What a second user may not do, each failure with the system's own code:
// EACCES where a permission bit is missing, EPERM where the sticky bit
// keeps another user's entry; both read as access denied.
TEST_F(ZDirTest, AnotherUsersPermissions) {
  ZTestOtherUser user;
  if (!user.made())
    GTEST_SKIP() << user.why();
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  tmp.make_dir("private");
  tmp.make_dir("private/sub");
  ASSERT_EQ(chmod((tmp / "private").c_str(), 0700), 0);
  tmp.make_dir("shut");
  tmp.make_dir("shut/sub");
  tmp.make_dir("sticky");
  ASSERT_EQ(chmod((tmp / "sticky").c_str(), 01777), 0);
  tmp.write_file("sticky/roots-file");
  tmp.make_dir("sticky/roots-dir");
  tmp.make_dir("names-only");
  tmp.write_file("names-only/file");
  ASSERT_EQ(symlink("file", (tmp / "names-only/link").c_str()), 0);
  ASSERT_EQ(chmod((tmp / "names-only").c_str(), 0744), 0);

  enum Call { kNew, kCreate, kRemoveDir, kRemoveFile };
  const struct {
    const char *what;
    Call call;
    std::string path;
    ExpectedError error;
  } rows[] = {
      {"list a directory without read permission", kNew, tmp / "private", {Z_ERROR_IO_ACCESS_DENIED, EACCES, kOpenStep}},
      {"list a directory under one without search permission", kNew, tmp / "private/sub",
       {Z_ERROR_IO_ACCESS_DENIED, EACCES, kPathStep}},
      {"create in a directory without write permission", kCreate, tmp / "shut/new",
       {Z_ERROR_IO_ACCESS_DENIED, EACCES, kCreateStep}},
      {"create under a directory without search permission", kCreate, tmp / "private/new",
       {Z_ERROR_IO_ACCESS_DENIED, EACCES, kCreateStep}},
      {"remove from a directory without write permission", kRemoveDir, tmp / "shut/sub",
       {Z_ERROR_IO_ACCESS_DENIED, EACCES, kRemoveStep}},
      {"remove another user's directory under the sticky bit", kRemoveDir, tmp / "sticky/roots-dir",
       {Z_ERROR_IO_ACCESS_DENIED, EPERM, kRemoveStep}},
      {"remove another user's file under the sticky bit", kRemoveFile, tmp / "sticky/roots-file",
       {Z_ERROR_IO_ACCESS_DENIED, EPERM, "Failed to remove file"}},
  };
  constexpr size_t kRows = sizeof rows / sizeof rows[0];
  struct Results {
    struct {
      bool succeeded;
      zint32 code, native;
      char message[100];
    } row[kRows];
    size_t names_only_entries;
    ZDirEntryType names_only_link;
  } results;
  ASSERT_TRUE(user.run(&results, [&](Results &r) {
    for (size_t i = 0; i < kRows; i++) {
      ZError *error = nullptr;
      const char *path = rows[i].path.c_str();
      bool ok = false;
      switch (rows[i].call) {
      case kNew: {
        ZDir *dir = z_dir_new(path, &error);
        ok = dir != nullptr;
        z_dir_free(dir);
        break;
      }
      case kCreate:
        ok = z_dir_create(path, 0755, &error);
        break;
      case kRemoveDir:
        ok = z_dir_remove(path, &error);
        break;
      case kRemoveFile:
        ok = z_file_remove(path, &error);
        break;
      }
      r.row[i].succeeded = ok;
      r.row[i].code = z_error_get_code(error);
      r.row[i].native = z_error_get_native_code(error);
      snprintf(r.row[i].message, sizeof r.row[i].message, "%s",
               z_error_get_message(error) != nullptr ? z_error_get_message(error) : "");
      z_error_free(error);
    }
    // The names of a directory one may read but not search are listed; a
    // link in it cannot be followed, so its type is OTHER.
    Types names = list(tmp / "names-only");
    r.names_only_entries = names.size();
    r.names_only_link = names.count("link") != 0 ? names["link"] : Z_DIR_ENTRY_TYPE_DIR;
  }));
  for (size_t i = 0; i < kRows; i++) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_FALSE(results.row[i].succeeded);
    EXPECT_EQ(results.row[i].code, rows[i].error.code);
    EXPECT_EQ(results.row[i].native, rows[i].error.native);
    EXPECT_STREQ(results.row[i].message, rows[i].error.message);
  }
  EXPECT_EQ(results.names_only_entries, 4u);
  EXPECT_EQ(results.names_only_link, Z_DIR_ENTRY_TYPE_OTHER);
  EXPECT_TRUE(z_dir_is_exists((tmp / "sticky/roots-dir").c_str()));
  EXPECT_TRUE(z_file_is_exists((tmp / "sticky/roots-file").c_str()));
  EXPECT_FALSE(z_file_is_exists((tmp / "shut/new").c_str()));
}
#endif
