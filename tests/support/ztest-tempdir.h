/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-tempdir.h: a fresh directory under /tmp for one test,
 * removed with everything in it when the test ends, and small helpers to
 * fill it.
 */
#ifndef ZCORE_TESTS_ZTEST_TEMPDIR_H
#define ZCORE_TESTS_ZTEST_TEMPDIR_H

#include <gtest/gtest.h>

#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class ZTestTempDir {
 public:
  ZTestTempDir() {
    char pattern[] = "/tmp/zcore_test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    /* The resolved name, as the path queries report it. */
    char resolved[PATH_MAX];
    path_ = realpath(pattern, resolved) != nullptr ? resolved : pattern;
  }
  ~ZTestTempDir() {
    if (!path_.empty())
      nftw(path_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
  }
  ZTestTempDir(const ZTestTempDir &) = delete;
  ZTestTempDir &operator=(const ZTestTempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  /* Creates a file of that name (relative to the directory) holding text. */
  std::string write_file(const std::string &name, const std::string &text = "") const {
    std::string file = *this / name;
    FILE *f = fopen(file.c_str(), "w");
    EXPECT_NE(f, nullptr) << file;
    if (f != nullptr) {
      fputs(text.c_str(), f);
      fclose(f);
    }
    return file;
  }
  std::string make_dir(const std::string &name) const {
    std::string dir = *this / name;
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    return dir;
  }

 private:
  static int remove_one(const char *file, const struct stat *, int, struct FTW *) {
    return remove(file);
  }
  std::string path_;
};

/* Makes a directory under tmp whose full name is exactly total characters
 * long (at least tmp's name plus 2), nesting components below the system's
 * limit on one name; the first component starts with prefix. Returns its
 * full name. */
inline std::string ztest_make_dir_of_length(const ZTestTempDir &tmp, const std::string &prefix, size_t total) {
  std::string dir = tmp.path();
  bool first = true;
  while (dir.size() < total) {
    /* At most 200 characters a component, leaving either nothing or room
     * for a separator and one more character. */
    size_t room = total - dir.size() - 1;
    size_t length = room <= 200 ? room : (room - 200 >= 2 ? 200 : room - 2);
    std::string component = first ? prefix : std::string();
    component.resize(length, 'd');
    first = false;
    dir += "/" + component;
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir.size();
  }
  return dir;
}

#endif /* ZCORE_TESTS_ZTEST_TEMPDIR_H */
