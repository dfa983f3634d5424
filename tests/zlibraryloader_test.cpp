// SPDX-License-Identifier: MIT
// tests/zlibraryloader_test.cpp: the library loader with shared libraries
// built beside the tests (ZTEST_LOADABLE_PATH, and ZTEST_UNRESOLVED_PATH,
// which needs a symbol no library has): lookups and their failure texts,
// which file a name loads, load failures and their diagnostics, several
// loaders on one file, unloading with the last of them, and a library
// another user may not read.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "zlibraryloader-private.h"
#include "ztest-calls.h"
#include "ztest-os2.h"
#include "ztest-support.h"
#include "ztest-tempdir.h"
#include "ztest-user.h"

namespace {

const char *const kLibrary = ZTEST_LOADABLE_PATH;
const char kLookupFailed[] = "** Error: ZLibraryLoader::z_library_loader_get_symbol: DosQueryProcAddr() failed **\n";
const char kLoadFailed[] = "** Error: ZLibraryLoader::z_library_loader_new: DosLoadModule() failed **\n";

bool is_loaded(const char *path) {
  void *dl = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (dl == nullptr)
    return false;
  dlclose(dl);
  return true;
}

int call_answer(ZFuncPtr fn) { return reinterpret_cast<int (*)(void)>(fn)(); }

std::string last_error_of(const ZLibraryLoader *loader) {
  char *text = z_library_loader_get_last_error(loader);
  std::string out = text == nullptr ? "(none)" : text;
  z_free(text);
  return out;
}

class ZLibraryLoaderTest : public ZCoreTest {};

// Copies the file at from to to; TRUE when all of it was copied.
bool copy_file(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

// Runs with the current directory at dir, and goes back when it ends.
class InDirectory {
 public:
  explicit InDirectory(const std::string &dir) {
    EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~InDirectory() { EXPECT_EQ(chdir(saved_), 0); }

 private:
  char saved_[PATH_MAX];
};

}  // namespace

TEST_F(ZLibraryLoaderTest, LoadsAndFindsAKnownFunction) {
  ASSERT_FALSE(is_loaded(kLibrary));
  ZLibraryLoader *loader = nullptr;
  EXPECT_EQ(ztest_output_of([&] { loader = z_library_loader_new(kLibrary); }), "");
  ASSERT_NE(loader, nullptr);
  EXPECT_TRUE(is_loaded(kLibrary));
  EXPECT_EQ(last_error_of(loader), "(none)");
  ZFuncPtr fn = z_library_loader_get_symbol(loader, "ztest_loadable_answer");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(call_answer(fn), 4242);
  EXPECT_EQ(*reinterpret_cast<int *>(z_library_loader_get_symbol(loader, "ztest_loadable_data")), 7);
  EXPECT_TRUE(z_library_loader_is_ref_counted());
  z_library_loader_free(loader);
  EXPECT_FALSE(is_loaded(kLibrary));
}

// A failed lookup prints its line and keeps its reason, as a fresh text per
// call, until a lookup succeeds; lookups the loader refuses at once (a
// NULL name) leave the reason alone.
TEST_F(ZLibraryLoaderTest, LookupFailuresAndTheirTexts) {
  ZLibraryLoader *loader = z_library_loader_new(kLibrary);
  ASSERT_NE(loader, nullptr);
  const std::string very_long(100000, 's');
  for (const std::string &name : {std::string("ztest_loadable_missing"), std::string(), very_long}) {
    SCOPED_TRACE(name.substr(0, 30));
    ZFuncPtr fn = reinterpret_cast<ZFuncPtr>(1);
    EXPECT_EQ(ztest_output_of([&] { fn = z_library_loader_get_symbol(loader, name.c_str()); }), kLookupFailed);
    EXPECT_EQ(fn, nullptr);
    char *first = z_library_loader_get_last_error(loader);
    char *second = z_library_loader_get_last_error(loader);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, "Invalid procedure name");
    EXPECT_STREQ(second, first);
    EXPECT_NE(second, first) << "each call returns its own copy";
    z_free(first);
    z_free(second);

    EXPECT_EQ(ztest_output_of([&] { fn = z_library_loader_get_symbol(loader, nullptr); }), "");
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(last_error_of(loader), "Invalid procedure name");

    EXPECT_NE(z_library_loader_get_symbol(loader, "ztest_loadable_answer"), nullptr);
    EXPECT_EQ(last_error_of(loader), "(none)");
  }
  z_library_loader_free(loader);
}

// The text for each stored code: the two reasons the back end knows, and
// any other.
TEST_F(ZLibraryLoaderTest, LastErrorTextPerCode) {
  ZLibraryLoader *loader = z_library_loader_new(kLibrary);
  ASSERT_NE(loader, nullptr);
  const struct {
    zuint32 code;
    const char *text;
#ifdef ZTEST_BACKEND_OS2
  } rows[] = {{0, "(none)"},
              {ERROR_INVALID_HANDLE, "Invalid resource handler"},
              {ERROR_INVALID_NAME, "Invalid procedure name"},
              {ERROR_INVALID_ORDINAL, "Unknown error"},
              {ERROR_INTERRUPT, "Unknown error"},
              {0xFFFFFFFFu, "Unknown error"}};
#else
  } rows[] = {{0, "(none)"},
              {EBADF, "Invalid resource handler"},
              {ENOENT, "Invalid procedure name"},
              {EINVAL, "Unknown error"},
              {123, "Unknown error"}, /* the OS/2 code of an invalid name */
              {0xFFFFFFFFu, "Unknown error"}};
#endif
  for (const auto &row : rows) {
    loader->last_error = row.code;
    EXPECT_EQ(last_error_of(loader), row.text) << row.code;
  }
  z_library_loader_free(loader);
}

#ifdef ZTEST_BACKEND_OS2
// A module freed behind the loader's back: the lookup reports the invalid
// handle, and freeing the loader prints the failed release and still
// frees the object.
TEST_F(ZLibraryLoaderTest, StaleHandle) {
  ZLibraryLoader *loader = z_library_loader_new(kLibrary);
  ASSERT_NE(loader, nullptr);
  ASSERT_EQ(DosFreeModule(static_cast<HMODULE>(reinterpret_cast<uintptr_t>(loader->handle))), NO_ERROR);
  EXPECT_FALSE(is_loaded(kLibrary));
  EXPECT_EQ(ztest_output_of([&] { EXPECT_EQ(z_library_loader_get_symbol(loader, "ztest_loadable_answer"), nullptr); }),
            kLookupFailed);
  EXPECT_EQ(last_error_of(loader), "Invalid resource handler");
  EXPECT_EQ(ztest_output_of([&] { z_library_loader_free(loader); }),
            "** Error: ZLibraryLoader::zz_library_loader_clean_handle: DosFreeModule() failed **\n");
}
#else
// dlclose refusing: freeing the loader prints the failed release and still
// frees the object.
TEST_F(ZLibraryLoaderTest, FailedUnloadIsReported) {
  ZLibraryLoader *loader = z_library_loader_new(kLibrary);
  ASSERT_NE(loader, nullptr);
  void *handle = loader->handle;
  {
    ZTestCallsScope saved;
    ztest_calls.dlclose = [](void *) { return -1; };
    EXPECT_EQ(ztest_output_of([&] { z_library_loader_free(loader); }),
              "** Error: ZLibraryLoader::zz_library_loader_clean_handle: DosFreeModule() failed **\n");
  }
  EXPECT_TRUE(is_loaded(kLibrary));
  EXPECT_EQ(dlclose(handle), 0);
  EXPECT_FALSE(is_loaded(kLibrary));
}
#endif

// Only existing files are loaded: no file is refused silently, a file that
// is no library with the load line.
TEST_F(ZLibraryLoaderTest, LoadFailures) {
  ZTestTempDir tmp;
  const std::string text = tmp.write_file("text.so", "not a library\n");
  const struct {
    const char *what;
    const char *path;
    const char *printed;
  } rows[] = {
      {"NULL", nullptr, ""},
      {"missing", "/nonexistent/libnothing.so", ""},
      {"a bare name found only on the library path", "libc.so.6", ""},
      {"empty", "", ""},
      {"text file", text.c_str(), kLoadFailed},
      {"directory", tmp.path().c_str(), kLoadFailed},
      {"a library that needs a symbol no library has", ZTEST_UNRESOLVED_PATH, kLoadFailed},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    ZLibraryLoader *loader = reinterpret_cast<ZLibraryLoader *>(1);
    EXPECT_EQ(ztest_output_of([&] { loader = z_library_loader_new(row.path); }), row.printed);
    EXPECT_EQ(loader, nullptr);
  }
  EXPECT_FALSE(is_loaded(ZTEST_UNRESOLVED_PATH));
}

// A bare name is the file of that name in the current directory, and no
// other: a real library there loads, and a text file there that has the
// name of a library on the system's library path fails to load instead of
// loading the system's. (The OS/2 back end hands bare names to the
// module call, which searches the library path.)
TEST_F(ZLibraryLoaderTest, BareNamesAreFilesInTheCurrentDirectory) {
  ZTestTempDir tmp;
  const std::string own = "libztest-own-" + std::to_string(getpid()) + ".so";
  ASSERT_TRUE(copy_file(kLibrary, tmp / own));
  tmp.write_file("libc.so.6", "not the C library\n");
  InDirectory here(tmp.path());

  ZLibraryLoader *loader = nullptr;
  std::string printed = ztest_output_of([&] { loader = z_library_loader_new(own.c_str()); });
#ifdef ZTEST_BACKEND_OS2
  EXPECT_EQ(printed, kLoadFailed);
  EXPECT_EQ(loader, nullptr);
#else
  EXPECT_EQ(printed, "");
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(call_answer(z_library_loader_get_symbol(loader, "ztest_loadable_answer")), 4242);
  EXPECT_TRUE(is_loaded((tmp / own).c_str()));
  z_library_loader_free(loader);
  EXPECT_FALSE(is_loaded((tmp / own).c_str()));
#endif

  loader = reinterpret_cast<ZLibraryLoader *>(1);
  printed = ztest_output_of([&] { loader = z_library_loader_new("libc.so.6"); });
#ifdef ZTEST_BACKEND_OS2
  EXPECT_EQ(printed, "");
  EXPECT_NE(loader, nullptr);
  z_library_loader_free(loader);
#else
  EXPECT_EQ(printed, kLoadFailed);
  EXPECT_EQ(loader, nullptr);
#endif
}

// A library the caller may not read is not loaded; one it may read is,
// for another user as for its owner.
TEST_F(ZLibraryLoaderTest, ALibraryAnotherUserMayNotRead) {
  ZTestOtherUser user;
  if (!user.made())
    GTEST_SKIP() << user.why();
  ZTestTempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const std::string readable = tmp / "libreadable.so", secret = tmp / "libsecret.so";
  ASSERT_TRUE(copy_file(kLibrary, readable));
  ASSERT_TRUE(copy_file(kLibrary, secret));
  ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  struct Results {
    bool readable_loaded = false;
    int answer = 0;
    bool secret_loaded = true;
    char printed[200] = "";
  } results;
  ASSERT_TRUE(user.run(&results, [&](Results &r) {
    ZLibraryLoader *loader = z_library_loader_new(readable.c_str());
    r.readable_loaded = loader != nullptr;
    if (loader != nullptr)
      r.answer = call_answer(z_library_loader_get_symbol(loader, "ztest_loadable_answer"));
    z_library_loader_free(loader);
    ZLibraryLoader *refused = nullptr;
    std::string printed = ztest_output_of([&] { refused = z_library_loader_new(secret.c_str()); });
    snprintf(r.printed, sizeof r.printed, "%s", printed.c_str());
    r.secret_loaded = refused != nullptr;
    z_library_loader_free(refused);
  }));
  EXPECT_TRUE(results.readable_loaded);
  EXPECT_EQ(results.answer, 4242);
  EXPECT_FALSE(results.secret_loaded);
  EXPECT_STREQ(results.printed, kLoadFailed);
}

TEST_F(ZLibraryLoaderTest, AllocationFailureReleasesTheModule) {
  ZLibraryLoader *loader = reinterpret_cast<ZLibraryLoader *>(1);
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(ztest_output_of([&] { loader = z_library_loader_new(kLibrary); }),
            "** Error: ZLibraryLoader::z_library_loader_new: failed to allocate memory **\n");
  EXPECT_EQ(loader, nullptr);
  EXPECT_FALSE(is_loaded(kLibrary));
}

// Loaders on one file are independent: freeing one leaves what was found
// through another usable, and the library goes with the last.
TEST_F(ZLibraryLoaderTest, TwoLoadersOnOneFile) {
  ZLibraryLoader *first = z_library_loader_new(kLibrary);
  ZLibraryLoader *second = z_library_loader_new(kLibrary);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ZFuncPtr fn = z_library_loader_get_symbol(second, "ztest_loadable_answer");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(z_library_loader_get_symbol(first, "nope"), nullptr);
  EXPECT_EQ(last_error_of(first), "Invalid procedure name");
  EXPECT_EQ(last_error_of(second), "(none)") << "a reason belongs to its loader";
  z_library_loader_free(first);
  EXPECT_TRUE(is_loaded(kLibrary));
  EXPECT_EQ(call_answer(fn), 4242);
  EXPECT_EQ(call_answer(z_library_loader_get_symbol(second, "ztest_loadable_answer")), 4242);
  z_library_loader_free(second);
  EXPECT_FALSE(is_loaded(kLibrary));
}

TEST_F(ZLibraryLoaderTest, NullArguments) {
  EXPECT_EQ(ztest_output_of([] {
              EXPECT_EQ(z_library_loader_get_symbol(nullptr, "ztest_loadable_answer"), nullptr);
              EXPECT_EQ(z_library_loader_get_last_error(nullptr), nullptr);
              z_library_loader_free(nullptr);
            }),
            "");
}
