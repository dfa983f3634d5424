// SPDX-License-Identifier: MIT
// bench/zdir_bench.cpp: listing a directory of 100 000 entries (one in
// ten a symbolic link) through a directory stream (an entry and its name
// allocated per entry, the type known) against a plain opendir/readdir
// loop that learns each entry's type the same way: from d_type, and with
// fstatat where d_type does not say.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zcore/zcore.h>

#include <string>

namespace {

// Times a full listing of one temporary directory, first through ZDir and then through readdir.
// Both cases get the path from bench_dir, which creates the files on its first call, before the
// timed loop starts. Each iteration opens the directory, reads to the end, counts the
// subdirectories and closes it again.
struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

constexpr int kEntries = 100000;

// The directory is made once per run and removed when the program ends.
class BenchDir {
 public:
  BenchDir() {
    char pattern[] = "/tmp/zcore_bench_dir.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return;
    path_ = pattern;
    for (int i = 0; i < kEntries; i++) {
      std::string file = path_ + "/entry-" + std::to_string(i) + ".dat";
      if (i % 10 == 9) {
        if (symlink("entry-0.dat", file.c_str()) != 0)
          perror("symlink");
      } else if (FILE *f = fopen(file.c_str(), "w")) {
        fclose(f);
      }
    }
  }
  ~BenchDir() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char *file, const struct stat *, int, struct FTW *) { return remove(file); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

const std::string &bench_dir() {
  static BenchDir dir;
  return dir.path();
}

void dir_list_zcore(benchmark::State &state) {
  ZCoreScope core;
  const std::string &path = bench_dir();
  for (auto _ : state) {
    ZError *error = nullptr;
    ZDir *dir = z_dir_new(path.c_str(), &error);
    size_t dirs = 0;
    while (ZDirEntry *entry = z_dir_get_next_entry(dir, &error)) {
      dirs += entry->type == Z_DIR_ENTRY_TYPE_DIR;
      benchmark::DoNotOptimize(entry->name[0]);
      // Each entry is released inside the loop, so its cost is part of the measured time.
      z_dir_entry_free(entry);
    }
    z_error_free(error);
    z_dir_free(dir);
    benchmark::DoNotOptimize(dirs);
  }
  state.SetItemsProcessed(state.iterations() * (kEntries + 2));
}

void dir_list_readdir(benchmark::State &state) {
  const std::string &path = bench_dir();
  for (auto _ : state) {
    DIR *dir = opendir(path.c_str());
    size_t dirs = 0;
    while (struct dirent *entry = readdir(dir)) {
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      dirs += is_dir;
      benchmark::DoNotOptimize(entry->d_name[0]);
    }
    closedir(dir);
    benchmark::DoNotOptimize(dirs);
  }
  state.SetItemsProcessed(state.iterations() * (kEntries + 2));
}

}  // namespace

BENCHMARK(dir_list_zcore)->Name("dir/list100000/zcore")->Unit(benchmark::kMillisecond);
BENCHMARK(dir_list_readdir)->Name("dir/list100000/readdir")->Unit(benchmark::kMillisecond);
