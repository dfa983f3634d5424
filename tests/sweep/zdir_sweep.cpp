// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zdir_sweep.cpp: the directories' and files' workload for the
 * allocation-failure sweep. A stream that was made answers fully (its path
 * included); an entry that memory ran out for is skipped with
 * Z_ERROR_IO_NO_RESOURCES and the listing goes on after it; the calls that
 * fail for other reasons fail the same way whether or not their error
 * record could be made. The directory the workload lists is removed
 * through the library, and nothing of it is left, nor any descriptor.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "zsweep-support.h"
#include "zsweep.h"

/* The error of a call that failed: when its record could be made, the
 * code it must hold. */
static void zz_dir_check_error(ZSweepRun &run, const char *what, ZError *error, zint32 code) {
  if (run.op(what, error != NULL))
    run.check(z_error_get_code(error) == code, what);
  z_error_free(error);
}

/* As zz_dir_check_error for a call that allocates before it fails: it may
 * have failed for want of memory instead. */
static void zz_dir_check_error_or_memory(ZSweepRun &run, const char *what, ZError *error, zint32 code) {
  if (run.op(what, error != NULL))
    run.check(z_error_get_code(error) == code ||
                  (run.failed_yet() && z_error_get_code(error) == Z_ERROR_IO_NO_RESOURCES),
              what);
  z_error_free(error);
}

/* Lists the stream to its end; the names with their types. The loop ends
 * by itself: every call either gives an entry, skips one or ends. */
static std::map<std::string, ZDirEntryType> zz_dir_list(ZSweepRun &run, ZDir *dir) {
  std::map<std::string, ZDirEntryType> seen;
  for (int i = 0; i < 64; i++) {
    ZError *error = NULL;
    ZDirEntry *entry = z_dir_get_next_entry(dir, &error);
    if (entry != NULL) {
      run.check(error == NULL, "an entry came with an error");
      run.check(seen.emplace(entry->name, entry->type).second, "an entry was listed twice");
      z_dir_entry_free(entry);
      z_error_free(error);
      continue;
    }
    /* Without its record, a skipped entry and the end look alike: the
     * next call tells, as the end is followed by a closed stream. */
    zint32 code = z_error_get_code(error);
    z_error_free(error);
    if (!run.op("z_dir_get_next_entry", code != 0 && code != Z_ERROR_IO_NO_RESOURCES))
      continue;
    run.check(code == Z_ERROR_IO_NO_MORE || code == Z_ERROR_IO_INVALID_ARGUMENT,
              "z_dir_get_next_entry failed with another code");
    break;
  }
  return seen;
}

ZSWEEP_WORKLOAD(directories) {
  int descriptors = zsweep_open_descriptors();
  ZSweepTempDir tmp;
  run.check(!tmp.path().empty() && tmp.write_file("f1", "1") && tmp.write_file("f2", "2") &&
                mkdir((tmp / "d").c_str(), 0755) == 0,
            "the directory to list could not be made");
  if (tmp.path().empty())
    return;

  ZError *error = NULL;
  const std::string made = tmp / "made";
  if (run.op("z_dir_create", z_dir_create(made.c_str(), 0755, &error)))
    run.check(z_dir_is_exists(made.c_str()), "z_dir_create made no directory");
  z_error_free(error);

  /* Trailing separators make the stream keep a shortened copy besides the
   * caller's text. */
  const std::string given = tmp.path() + "//";
  error = NULL;
  bool failed_before = run.failed_yet();
  ZDir *dir = z_dir_new(given.c_str(), &error);
  bool failed_in_new = !failed_before && run.failed_yet();
  if (!run.op("z_dir_new", dir != NULL))
    run.check(error == NULL || z_error_get_code(error) == Z_ERROR_IO_NO_RESOURCES, "z_dir_new gave another code");
  else
    run.check(error == NULL, "a stream came with an error");
  z_error_free(error);
  if (dir != NULL) {
    /* A stream keeps the caller's text only when its copy could be made;
     * without it, it works all the same and has no path to give. */
    char *path = z_dir_get_path(dir);
    if (failed_in_new)
      run.check(path == NULL || given == path, "z_dir_get_path gave another path");
    else if (run.op("z_dir_get_path", path != NULL))
      run.check(given == path, "z_dir_get_path gave another path");
    z_free(path);

    const std::map<std::string, ZDirEntryType> want = {{".", Z_DIR_ENTRY_TYPE_DIR},   {"..", Z_DIR_ENTRY_TYPE_DIR},
                                                       {"d", Z_DIR_ENTRY_TYPE_DIR},   {"made", Z_DIR_ENTRY_TYPE_DIR},
                                                       {"f1", Z_DIR_ENTRY_TYPE_FILE}, {"f2", Z_DIR_ENTRY_TYPE_FILE}};
    for (int pass = 0; pass < 2; pass++) {
      failed_before = run.failed_yet();
      std::map<std::string, ZDirEntryType> seen = zz_dir_list(run, dir);
      bool whole = failed_before || !run.failed_yet();
      if (z_dir_is_exists(made.c_str()))
        for (const auto &s : seen)
          run.check(want.count(s.first) == 1 && want.at(s.first) == s.second, "an entry has another name or type");
      /* One refused allocation skips one entry at most. */
      if (z_dir_is_exists(made.c_str()))
        run.check(whole ? seen == want : seen.size() + 1 >= want.size(), "the listing missed an entry");
      error = NULL;
      run.check(z_dir_rewind(dir, &error), "z_dir_rewind failed");
      z_error_free(error);
    }
    z_dir_free(dir);
  }

  /* Failures that are not memory's: the record is all they allocate. */
  error = NULL;
  run.check(z_dir_new((tmp / "absent").c_str(), &error) == NULL, "a stream was made for a missing directory");
  zz_dir_check_error_or_memory(run, "the error of z_dir_new", error, Z_ERROR_IO_NOT_EXISTS);
  error = NULL;
  run.check(!z_dir_remove((tmp / "absent").c_str(), &error), "a missing directory was removed");
  zz_dir_check_error(run, "the error of z_dir_remove", error, Z_ERROR_IO_NOT_EXISTS);
  error = NULL;
  run.check(!z_file_remove((tmp / "absent").c_str(), &error), "a missing file was removed");
  zz_dir_check_error(run, "the error of z_file_remove", error, Z_ERROR_IO_NOT_EXISTS);

  /* Successful removals allocate nothing. */
  for (const char *name : {"f1", "f2"}) {
    std::string file = tmp / name;
    run.check(z_file_remove(file.c_str(), NULL) && !z_file_is_exists(file.c_str()), "z_file_remove failed");
  }
  for (const char *name : {"d", "made"}) {
    std::string sub = tmp / name;
    if (z_dir_is_exists(sub.c_str()))
      run.check(z_dir_remove(sub.c_str(), NULL) && !z_file_is_exists(sub.c_str()), "z_dir_remove failed");
  }
  run.check(z_dir_remove(tmp.path().c_str(), NULL) && !z_file_is_exists(tmp.path().c_str()),
            "the emptied directory could not be removed");
  run.check(zsweep_open_descriptors() == descriptors, "a descriptor was left open");
}
