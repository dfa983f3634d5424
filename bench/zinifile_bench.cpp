// SPDX-License-Identifier: MIT
// bench/zinifile_bench.cpp: parsing a generated 1 MiB INI file against
// GLib's GKeyFile and inih, and 1000 lookups in it against GKeyFile's.
// The file uses what all three read alike: [sections] of key = value lines,
// '#' comments and blank lines. Each parse case reads the file from the
// page cache into memory and frees it again; inih keeps nothing, so its
// handler only counts the parameters it is given.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <ini.h>
#include <zcore/zcore.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

constexpr int kKeysPerSection = 100;

// The file lives while the program runs and is removed at exit.
struct IniFixture {
  IniFixture() {
    char tmpl[] = "/tmp/zinifile-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
      abort();
    path = tmpl;
    std::mt19937 rng(1);
    std::string text;
    while (text.size() < (1u << 20)) {
      std::string section = "section" + std::to_string(sections);
      text += "[" + section + "]\n";
      for (int k = 0; k < kKeysPerSection; k++) {
        if (k % 10 == 0)
          text += "# keys from " + std::to_string(k) + "\n\n";
        std::string key = "key" + std::to_string(k);
        text += key + " = value " + std::to_string(rng()) + "\n";
        if (rng() % 10 == 0)
          probes.emplace_back(section, key);
      }
      sections++;
    }
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      abort();
    close(fd);
    // 1000 lookups spread over the file.
    std::shuffle(probes.begin(), probes.end(), rng);
    probes.resize(1000);
  }
  ~IniFixture() { unlink(path.c_str()); }

  std::string path;
  int sections = 0;
  std::vector<std::pair<std::string, std::string>> probes;
};

IniFixture &fixture() {
  static IniFixture f;
  return f;
}

void inifile_parse_zcore(benchmark::State &state) {
  ZCoreScope core;
  const std::string &path = fixture().path;
  for (auto _ : state) {
    ZIniFile *f = z_ini_file_new(path.c_str());
    if (!z_ini_file_parse(f, nullptr))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(f);
    z_ini_file_free(f);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}

void inifile_parse_gkeyfile(benchmark::State &state) {
  const std::string &path = fixture().path;
  for (auto _ : state) {
    GKeyFile *kf = g_key_file_new();
    if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(kf);
    g_key_file_free(kf);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}

int inih_count(void *user, const char *, const char *, const char *) {
  ++*static_cast<long *>(user);
  return 1;
}

void inifile_parse_inih(benchmark::State &state) {
  const std::string &path = fixture().path;
  for (auto _ : state) {
    long count = 0;
    if (ini_parse(path.c_str(), inih_count, &count) != 0)
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}

// Each lookup returns a copy of the value, which is freed.
void inifile_lookup_zcore(benchmark::State &state) {
  ZCoreScope core;
  IniFixture &fx = fixture();
  ZIniFile *f = z_ini_file_new(fx.path.c_str());
  z_ini_file_parse(f, nullptr);
  for (auto _ : state)
    for (const auto &probe : fx.probes) {
      char *value = z_ini_file_parameter_string(f, probe.first.c_str(), probe.second.c_str(), nullptr);
      benchmark::DoNotOptimize(value);
      z_free(value);
    }
  z_ini_file_free(f);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fx.probes.size()));
}

void inifile_lookup_gkeyfile(benchmark::State &state) {
  IniFixture &fx = fixture();
  GKeyFile *kf = g_key_file_new();
  g_key_file_load_from_file(kf, fx.path.c_str(), G_KEY_FILE_NONE, nullptr);
  for (auto _ : state)
    for (const auto &probe : fx.probes) {
      char *value = g_key_file_get_string(kf, probe.first.c_str(), probe.second.c_str(), nullptr);
      benchmark::DoNotOptimize(value);
      g_free(value);
    }
  g_key_file_free(kf);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fx.probes.size()));
}

}  // namespace

BENCHMARK(inifile_parse_zcore)->Name("inifile/parse_1MiB/zcore")->Unit(benchmark::kMillisecond);
BENCHMARK(inifile_parse_gkeyfile)->Name("inifile/parse_1MiB/gkeyfile")->Unit(benchmark::kMillisecond);
BENCHMARK(inifile_parse_inih)->Name("inifile/parse_1MiB/inih")->Unit(benchmark::kMillisecond);
BENCHMARK(inifile_lookup_zcore)->Name("inifile/lookup_1000/zcore")->Unit(benchmark::kMicrosecond);
BENCHMARK(inifile_lookup_gkeyfile)->Name("inifile/lookup_1000/gkeyfile")->Unit(benchmark::kMicrosecond);
