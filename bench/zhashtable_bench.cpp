// SPDX-License-Identifier: MIT
// bench/zhashtable_bench.cpp: the fixed 101-bucket pointer table against
// GLib's GHashTable with direct hashing, at 100 and 10 000 entries. Keys
// are the addresses of consecutive 8-byte words, as heap pointers would be.
// Each case reports the time of all N operations of one round.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <zcore/zcore.h>

#include <cstdint>
#include <vector>

namespace {

// Measures insert, lookup and remove on two pointer-keyed hash tables, with a matching pair of
// functions for each operation. Every function builds its keys before the timed loop and stores
// each key as its own value, so no case allocates entry data. The insert cases create a table per
// round, while lookup and remove keep one table for the whole run.
struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

// The keys are the addresses of the elements, not their contents, which stay zero. They are
// distinct and non-null, and they hold only while the vector is neither resized nor destroyed, so
// a Keys object has to outlive the use of its table.
struct Keys {
  explicit Keys(int64_t n) : words(static_cast<size_t>(n)) {}
  size_t size() const { return words.size(); }
  void *operator[](size_t i) { return &words[i]; }
  std::vector<uint64_t> words;
};

// A null equality function makes GLib compare the key pointers directly, without a call per
// comparison.
GHashTable *glib_new() { return g_hash_table_new(g_direct_hash, nullptr); }

void hashtable_insert_zcore(benchmark::State &state) {
  ZCoreScope core;
  Keys keys(state.range(0));
  for (auto _ : state) {
    ZHashTable *t = z_hash_table_new();
    for (size_t i = 0; i < keys.size(); i++)
      z_hash_table_insert(t, keys[i], keys[i]);
    benchmark::DoNotOptimize(t);
    // Freeing the filled table falls inside the timed round, as it does in the GLib case, so the
    // figure covers creation, N inserts and teardown.
    z_hash_table_free(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void hashtable_insert_glib(benchmark::State &state) {
  Keys keys(state.range(0));
  for (auto _ : state) {
    GHashTable *t = glib_new();
    for (size_t i = 0; i < keys.size(); i++)
      g_hash_table_insert(t, keys[i], keys[i]);
    benchmark::DoNotOptimize(t);
    g_hash_table_destroy(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The table is filled before timing starts and every lookup is a hit; misses are not measured.
void hashtable_lookup_zcore(benchmark::State &state) {
  ZCoreScope core;
  Keys keys(state.range(0));
  ZHashTable *t = z_hash_table_new();
  for (size_t i = 0; i < keys.size(); i++)
    z_hash_table_insert(t, keys[i], keys[i]);
  for (auto _ : state)
    for (size_t i = 0; i < keys.size(); i++)
      benchmark::DoNotOptimize(z_hash_table_lookup(t, keys[i]));
  z_hash_table_free(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void hashtable_lookup_glib(benchmark::State &state) {
  Keys keys(state.range(0));
  GHashTable *t = glib_new();
  for (size_t i = 0; i < keys.size(); i++)
    g_hash_table_insert(t, keys[i], keys[i]);
  for (auto _ : state)
    for (size_t i = 0; i < keys.size(); i++)
      benchmark::DoNotOptimize(g_hash_table_lookup(t, keys[i]));
  g_hash_table_destroy(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The refill between rounds is not timed.
void hashtable_remove_zcore(benchmark::State &state) {
  ZCoreScope core;
  Keys keys(state.range(0));
  ZHashTable *t = z_hash_table_new();
  for (auto _ : state) {
    // Each round removes every key, so the table is empty here and the refill inserts new entries
    // and never replaces old ones.
    state.PauseTiming();
    for (size_t i = 0; i < keys.size(); i++)
      z_hash_table_insert(t, keys[i], keys[i]);
    state.ResumeTiming();
    for (size_t i = 0; i < keys.size(); i++)
      z_hash_table_remove(t, keys[i]);
  }
  z_hash_table_free(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void hashtable_remove_glib(benchmark::State &state) {
  Keys keys(state.range(0));
  GHashTable *t = glib_new();
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < keys.size(); i++)
      g_hash_table_insert(t, keys[i], keys[i]);
    state.ResumeTiming();
    for (size_t i = 0; i < keys.size(); i++)
      g_hash_table_remove(t, keys[i]);
  }
  g_hash_table_destroy(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// With 101 buckets, 100 entries average about one per bucket and 10000 about 99, so the sizes show
// how cost grows with load.
BENCHMARK(hashtable_insert_zcore)->Name("hashtable/insert/zcore")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(hashtable_insert_glib)->Name("hashtable/insert/glib")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(hashtable_lookup_zcore)->Name("hashtable/lookup/zcore")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(hashtable_lookup_glib)->Name("hashtable/lookup/glib")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(hashtable_remove_zcore)->Name("hashtable/remove/zcore")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(hashtable_remove_glib)->Name("hashtable/remove/glib")->Arg(100)->Arg(1000)->Arg(10000);
