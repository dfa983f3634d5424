// SPDX-License-Identifier: MIT
// tests/zlibraryloader_test.cpp: the library loader with a shared library
// built beside the tests (ZTEST_LOADABLE_PATH): lookups and their failure
// texts, load failures and their diagnostics, several loaders on one file,
// and unloading with the last of them.
#include <dlfcn.h>

#include <string>

#include "os2/os2.h"
#include "zlibraryloader-private.h"
#include "ztest-os2.h"
#include "ztest-support.h"
#include "ztest-tempdir.h"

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

// The text for each stored code: the two the module calls give, and any
// other.
TEST_F(ZLibraryLoaderTest, LastErrorTextPerCode) {
  ZLibraryLoader *loader = z_library_loader_new(kLibrary);
  ASSERT_NE(loader, nullptr);
  const struct {
    zuint32 code;
    const char *text;
  } rows[] = {{0, "(none)"},
              {ERROR_INVALID_HANDLE, "Invalid resource handler"},
              {ERROR_INVALID_NAME, "Invalid procedure name"},
              {ERROR_INVALID_ORDINAL, "Unknown error"},
              {ERROR_INTERRUPT, "Unknown error"},
              {0xFFFFFFFFu, "Unknown error"}};
  for (const auto &row : rows) {
    loader->last_error = row.code;
    EXPECT_EQ(last_error_of(loader), row.text) << row.code;
  }
  z_library_loader_free(loader);
}

// A module freed behind the loader's back: the lookup reports the invalid
// handle, and freeing the loader prints the failed release and still
// frees the object.
TEST_F(ZLibraryLoaderTest, StaleHandle) {
  ZLibraryLoader *loader = z_library_loader_new(kLibrary);
  ASSERT_NE(loader, nullptr);
  ASSERT_EQ(DosFreeModule(loader->handle), NO_ERROR);
  EXPECT_FALSE(is_loaded(kLibrary));
  EXPECT_EQ(ztest_output_of([&] { EXPECT_EQ(z_library_loader_get_symbol(loader, "ztest_loadable_answer"), nullptr); }),
            kLookupFailed);
  EXPECT_EQ(last_error_of(loader), "Invalid resource handler");
  EXPECT_EQ(ztest_output_of([&] { z_library_loader_free(loader); }),
            "** Error: ZLibraryLoader::zz_library_loader_clean_handle: DosFreeModule() failed **\n");
}

// Only existing files are loaded: no file (or a bare name the system would
// find) is refused silently, a file that is no library with the load line.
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
      {"bare name", "libc.so.6", ""},
      {"empty", "", ""},
      {"text file", text.c_str(), kLoadFailed},
      {"directory", tmp.path().c_str(), kLoadFailed},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    ZLibraryLoader *loader = reinterpret_cast<ZLibraryLoader *>(1);
    EXPECT_EQ(ztest_output_of([&] { loader = z_library_loader_new(row.path); }), row.printed);
    EXPECT_EQ(loader, nullptr);
  }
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
