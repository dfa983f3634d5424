/* SPDX-License-Identifier: MIT */
/*
 * tests/sweep/zsweep-support.h: what the workloads of the file and socket
 * families share: a fresh directory per run, removed with everything in it,
 * and a count of the process's open descriptors, so that a run can tell
 * that it left none behind. Neither allocates through the library, so the
 * sweep's count does not see them.
 */
#ifndef ZCORE_TESTS_ZSWEEP_SUPPORT_H
#define ZCORE_TESTS_ZSWEEP_SUPPORT_H

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

/* A directory under /tmp named uniquely for this run; path() is empty when
 * it could not be made. */
class ZSweepTempDir {
 public:
  ZSweepTempDir() {
    char pattern[] = "/tmp/zcore_sweep.XXXXXX";
    if (mkdtemp(pattern) != nullptr)
      path_ = pattern;
  }
  ~ZSweepTempDir() {
    if (!path_.empty())
      nftw(path_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
  }
  ZSweepTempDir(const ZSweepTempDir &) = delete;
  ZSweepTempDir &operator=(const ZSweepTempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const char *name) const { return path_ + "/" + name; }

  /* Writes text into the file of that name; whether that worked. */
  bool write_file(const char *name, const char *text) const {
    FILE *f = fopen((*this / name).c_str(), "w");
    if (f == nullptr)
      return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
  }

 private:
  static int remove_one(const char *file, const struct stat *, int, struct FTW *) { return remove(file); }
  std::string path_;
};

/* How many descriptors the process has open; -1 when that cannot be read. */
inline int zsweep_open_descriptors() {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr)
    return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      n++;
  closedir(d);
  return n - 1; /* the listing's own */
}

#endif /* ZCORE_TESTS_ZSWEEP_SUPPORT_H */
