// SPDX-License-Identifier: MIT
// tests/os2/module_test.cpp: the layer's module calls on their own, with a
// shared library built beside the tests (ZTEST_LOADABLE_PATH).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "os2/os2.h"
#include "ztest-tempdir.h"

namespace {

// Loads one shared library through the layer, calls and reads its symbols, frees it, and asks the
// dynamic loader after each stage whether it is still there. The loader's state belongs to the
// process, so each test must free as often as it loads, or a later check that the library is gone
// fails.
const char *const kLibrary = ZTEST_LOADABLE_PATH;

// True while the dynamic loader has the library loaded (asking does not
// load it).
bool is_loaded(const char *path) {
  // With RTLD_NOLOAD, dlopen succeeds only for a library already loaded, but it still adds a
  // reference. The dlclose below gives that back; without it the library would stay loaded for
  // good.
  void *dl = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (dl == nullptr)
    return false;
  dlclose(dl);
  return true;
}

int call_answer(HMODULE module) {
  PFN fn = nullptr;
  EXPECT_EQ(DosQueryProcAddr(module, 0, "ztest_loadable_answer", &fn), NO_ERROR);
  // A failed lookup gives -1, which no caller expects, instead of a call through a null pointer.
  return fn == nullptr ? -1 : reinterpret_cast<int (*)(void)>(fn)();
}

}  // namespace

TEST(Os2Module, LoadLookUpAndFree) {
  // The checks below mean something only if nothing else has loaded the library yet.
  ASSERT_FALSE(is_loaded(kLibrary));
  HMODULE module = NULLHANDLE;
  char failed[256] = "";
  ASSERT_EQ(DosLoadModule(failed, sizeof failed, kLibrary, &module), NO_ERROR);
  EXPECT_NE(module, NULLHANDLE);
  EXPECT_TRUE(is_loaded(kLibrary));
  EXPECT_EQ(call_answer(module), 4242);
  // Data symbols come through the same call as functions, so the address has to be cast to the
  // object's type before it is read.
  PFN data = nullptr;
  ASSERT_EQ(DosQueryProcAddr(module, 0, "ztest_loadable_data", &data), NO_ERROR);
  EXPECT_EQ(*reinterpret_cast<int *>(data), 7);
  EXPECT_EQ(DosFreeModule(module), NO_ERROR);
  EXPECT_FALSE(is_loaded(kLibrary));
  EXPECT_EQ(DosFreeModule(module), ERROR_INVALID_HANDLE);
  PFN fn = nullptr;
  EXPECT_EQ(DosQueryProcAddr(module, 0, "ztest_loadable_answer", &fn), ERROR_INVALID_HANDLE);
}

// Every load of one module gives its handle and one more use; the module
// goes with the last free, not before.
TEST(Os2Module, ModuleStaysUntilEveryLoadIsFreed) {
  // The uses go 1, 2, 1, 2, 1, 0 through the loads and frees below. All three variables hold the
  // same handle, so it does not matter which one is passed to a free.
  HMODULE first = NULLHANDLE, second = NULLHANDLE, third = NULLHANDLE;
  ASSERT_EQ(DosLoadModule(nullptr, 0, kLibrary, &first), NO_ERROR);
  ASSERT_EQ(DosLoadModule(nullptr, 0, kLibrary, &second), NO_ERROR);
  EXPECT_EQ(second, first);
  EXPECT_EQ(DosFreeModule(first), NO_ERROR);
  EXPECT_TRUE(is_loaded(kLibrary));
  EXPECT_EQ(call_answer(second), 4242);
  ASSERT_EQ(DosLoadModule(nullptr, 0, kLibrary, &third), NO_ERROR);
  EXPECT_EQ(third, first);
  EXPECT_EQ(DosFreeModule(second), NO_ERROR);
  EXPECT_EQ(call_answer(third), 4242);
  EXPECT_EQ(DosFreeModule(third), NO_ERROR);
  EXPECT_FALSE(is_loaded(kLibrary));
  EXPECT_EQ(DosFreeModule(third), ERROR_INVALID_HANDLE);

  // A new load after the last free is a new handle.
  HMODULE again = NULLHANDLE;
  ASSERT_EQ(DosLoadModule(nullptr, 0, kLibrary, &again), NO_ERROR);
  // The old handle must not come back to life with the new load, or a leftover copy of it could
  // free a module it no longer owns.
  EXPECT_NE(again, first);
  EXPECT_EQ(DosFreeModule(again), NO_ERROR);
}

TEST(Os2Module, LoadFailures) {
  ZTestTempDir tmp;
  std::string text = tmp.write_file("not-a-library.so", "just some text\n");
  const struct {
    const char *what;
    std::string name;
    APIRET rc;
  } rows[] = {
      {"missing file", tmp / "missing.so", ERROR_FILE_NOT_FOUND},
      {"text file", text, ERROR_BAD_EXE_FORMAT},
      {"directory", tmp.path(), ERROR_BAD_EXE_FORMAT},
      {"bare name not found", "libzcore-no-such-module.so", ERROR_MOD_NOT_FOUND},
      {"empty name", "", ERROR_INVALID_NAME},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    char failed[256];
    memset(failed, 'x', sizeof failed);
    // An arbitrary value that shows whether a failed load wrote to the handle.
    HMODULE module = 77;
    EXPECT_EQ(DosLoadModule(failed, sizeof failed, row.name.c_str(), &module), row.rc);
    EXPECT_EQ(module, 77u) << "the handle is written on success only";
    // For an empty name the buffer is not examined, as it may still hold the fill without a NUL.
    if (row.rc != ERROR_INVALID_NAME) {
      EXPECT_LT(strlen(failed), sizeof failed);
      // The reported object must be part of the name that was asked for; an empty report also
      // passes.
      EXPECT_NE(std::string(row.name).find(failed), std::string::npos) << "failed object: " << failed;
    }
  }
  // The failed name is cut to the buffer, NUL included.
  char small[6];
  HMODULE module = NULLHANDLE;
  EXPECT_EQ(DosLoadModule(small, sizeof small, text.c_str(), &module), ERROR_BAD_EXE_FORMAT);
  // Six bytes hold the first five characters and the NUL.
  EXPECT_EQ(std::string(small), text.substr(0, 5));
  EXPECT_EQ(DosLoadModule(nullptr, 0, nullptr, &module), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosLoadModule(nullptr, 0, kLibrary, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Os2Module, LookupFailures) {
  HMODULE module = NULLHANDLE;
  ASSERT_EQ(DosLoadModule(nullptr, 0, kLibrary, &module), NO_ERROR);
  PFN fn = nullptr;
  const std::string very_long(100000, 'q');
  // A nonzero ordinal decides the result before the name does: NULL gives ERROR_INVALID_NAME with
  // ordinal 0, but ERROR_INVALID_ORDINAL with ordinal 1. The made-up handle differs from the live
  // one in a single bit above the low 16.
  const struct {
    const char *what;
    HMODULE module;
    ULONG ordinal;
    const char *name;
    APIRET rc;
  } rows[] = {
      {"not exported", module, 0, "ztest_loadable_missing", ERROR_INVALID_NAME},
      {"empty name", module, 0, "", ERROR_INVALID_NAME},
      {"very long name", module, 0, very_long.c_str(), ERROR_INVALID_NAME},
      {"NULL name", module, 0, nullptr, ERROR_INVALID_NAME},
      {"an ordinal", module, 1, nullptr, ERROR_INVALID_ORDINAL},
      {"handle 0", NULLHANDLE, 0, "ztest_loadable_answer", ERROR_INVALID_HANDLE},
      {"made-up handle", module ^ 0x10000u, 0, "ztest_loadable_answer", ERROR_INVALID_HANDLE},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // Reset for each row, so that the null check below speaks for this call alone.
    fn = nullptr;
    EXPECT_EQ(DosQueryProcAddr(row.module, row.ordinal, row.name, &fn), row.rc);
    EXPECT_EQ(fn, nullptr);
  }
  EXPECT_EQ(DosQueryProcAddr(module, 0, "ztest_loadable_answer", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosFreeModule(module), NO_ERROR);
}

// Threads loading, using and freeing one module at once keep its count
// right: every load gets the handle, every free is taken, and the module
// is gone once all are done.
TEST(Os2Module, ConcurrentLoadsAndFrees) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed; the sums are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; i++) {
        HMODULE module = NULLHANDLE;
        PFN fn = nullptr;
        // The order matters: each step runs only if the one before succeeded, so fn is called only
        // after a good lookup and before the free. Between threads the uses may drop to 0 and rise
        // again, so handles are not compared across rounds.
        if (DosLoadModule(nullptr, 0, kLibrary, &module) != NO_ERROR ||
            DosQueryProcAddr(module, 0, "ztest_loadable_answer", &fn) != NO_ERROR ||
            reinterpret_cast<int (*)(void)>(fn)() != 4242 || DosFreeModule(module) != NO_ERROR)
          failures[t]++;
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  // Holds only after the joins, when no thread can still have a use of the module.
  EXPECT_FALSE(is_loaded(kLibrary));
}
