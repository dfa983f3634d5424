// SPDX-License-Identifier: MIT
// bench/ztree_bench.cpp: insertion, lookup and removal of random integer
// keys in the AVL and red-black trees, against std::map and GLib's GTree
// given the same comparison function through a pointer.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <malloc.h>
#include <zcore/zcore.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// Times filling, searching and emptying four ordered containers loaded with identical keys. Small
// adapters give the containers a shared insert, lookup and remove, so one template per operation
// drives all four, and keys_for hands each of them the same two key orders. The containers also
// share one comparison function, reached through g_compare. In each benchmark the ZCoreScope
// object is declared first, so it outlives the tree under test.
struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

// Keys are integers carried in pointer values, so nothing is dereferenced. The result comes from
// comparing, not from subtracting, because the difference of two intptr_t values may not fit in
// zint32. For 5 and 9 it is -1.
__attribute__((noinline)) zint32 bench_compare(zconstpointer a, zconstpointer b, zpointer) {
  intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Read at run time, so that no container can inline the comparison.
zint32 (*volatile g_compare)(zconstpointer, zconstpointer, zpointer) = bench_compare;

// Turns the three-way result into the strict "less" that std::map needs. Equal keys give false
// both ways round, which is how the map recognises a key it already holds.
struct PointerLess {
  zint32 (*compare)(zconstpointer, zconstpointer, zpointer);
  bool operator()(zconstpointer a, zconstpointer b) const { return compare(a, b, nullptr) < 0; }
};

using StdMap = std::map<zconstpointer, zpointer, PointerLess>;

// Distinct random keys, and the same keys in another random order for the
// lookups and removals.
struct Keys {
  std::vector<zpointer> insert_order;
  std::vector<zpointer> other_order;
};

// Builds the keys for a size on first use and keeps them for the other benchmarks. References into
// a std::map stay valid when entries are added, so the returned one survives calls with another n.
// The fixed seed repeats the same keys from run to run.
const Keys &keys_for(size_t n) {
  static std::map<size_t, Keys> cache;
  Keys &k = cache[n];
  if (k.insert_order.empty()) {
    std::mt19937 rng(20240601u);
    std::vector<intptr_t> values;
    // Starting at 1 keeps the null pointer out of the keys. Since each key is also stored as its
    // own value, a null lookup result can only mean a miss.
    std::uniform_int_distribution<intptr_t> dist(1, INT32_MAX);
    while (values.size() < n)
      values.push_back(dist(rng));
    // std::unique drops only neighbouring duplicates, so the values have to be sorted first.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // Refills lie above the range drawn from, and the size grows with each one, so no new
    // duplicate can appear. With n = 100000 and 99998 values left, they are INT32_MAX + 99998 and
    // INT32_MAX + 99999.
    while (values.size() < n) // refill the few duplicates
      values.push_back(INT32_MAX + static_cast<intptr_t>(values.size()));
    // Undoes the sort above, which would otherwise make every insertion an ascending one.
    std::shuffle(values.begin(), values.end(), rng);
    for (intptr_t v : values)
      k.insert_order.push_back(reinterpret_cast<zpointer>(v));
    k.other_order = k.insert_order;
    // The generator carries on from its state after the first shuffle, which gives a different
    // order of the same keys.
    std::shuffle(k.other_order.begin(), k.other_order.end(), rng);
  }
  return k;
}

// Every tree is built on a heap whose free memory went back to the
// system first, so that where the nodes of one land does not depend on
// what the cases before it left behind. (GTree's nodes come from GLib's
// own slice allocator.)
void fresh_heap() { malloc_trim(0); }

// One interface over the four containers.
struct ZCoreTree {
  ZTree *tree;
  explicit ZCoreTree(ZTreeType type) : tree(z_tree_new(type, g_compare)) {}
  // The adapter owns its tree, so it must not be copied. The templates delete through the concrete
  // adapter type, so no virtual destructor is needed.
  ~ZCoreTree() { z_tree_free(tree); }
  void insert(zpointer k) { z_tree_insert(tree, k, k); }
  zpointer lookup(zconstpointer k) const { return z_tree_lookup(tree, k); }
  bool remove(zconstpointer k) { return z_tree_remove(tree, k); }
};

struct ZCoreAVL : ZCoreTree {
  ZCoreAVL() : ZCoreTree(Z_TREE_TYPE_AVL) {}
};

struct ZCoreRB : ZCoreTree {
  ZCoreRB() : ZCoreTree(Z_TREE_TYPE_RB) {}
};

struct StdMapTree {
  StdMap map{PointerLess{g_compare}};
  // Replaces the value of a key already present, as g_tree_insert does.
  void insert(zpointer k) { map.insert_or_assign(k, k); }
  zpointer lookup(zconstpointer k) const {
    auto it = map.find(k);
    return it == map.end() ? nullptr : it->second;
  }
  bool remove(zconstpointer k) { return map.erase(k) != 0; }
};

struct GTreeTree {
  // This constructor takes no destroy functions, which suits keys and values that are integers and
  // not allocated memory.
  GTree *tree = g_tree_new_with_data(reinterpret_cast<GCompareDataFunc>(g_compare), nullptr);
  ~GTreeTree() { g_tree_destroy(tree); }
  void insert(zpointer k) { g_tree_insert(tree, k, k); }
  zpointer lookup(zconstpointer k) const { return g_tree_lookup(tree, k); }
  bool remove(zconstpointer k) { return g_tree_remove(tree, k); }
};

// Each iteration fills a new tree. Creating the tree object is timed along with the insertions,
// while trimming the heap and deleting the tree are not.
template <typename Tree>
void tree_insert(benchmark::State &state) {
  ZCoreScope core;
  const Keys &keys = keys_for(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    fresh_heap();
    state.ResumeTiming();
    auto *tree = new Tree;
    for (zpointer k : keys.insert_order)
      tree->insert(k);
    state.PauseTiming();
    delete tree;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The tree is built once, before timing starts, and searched for all its keys in each iteration.
// Every lookup is a hit.
template <typename Tree>
void tree_lookup(benchmark::State &state) {
  ZCoreScope core;
  const Keys &keys = keys_for(static_cast<size_t>(state.range(0)));
  fresh_heap();
  Tree tree;
  for (zpointer k : keys.insert_order)
    tree.insert(k);
  for (auto _ : state) {
    for (zpointer k : keys.other_order)
      benchmark::DoNotOptimize(tree.lookup(k));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// An iteration leaves the tree empty, so the next one needs a full tree again. It is rebuilt while
// the clock is stopped.
template <typename Tree>
void tree_remove(benchmark::State &state) {
  ZCoreScope core;
  const Keys &keys = keys_for(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    fresh_heap();
    auto *tree = new Tree;
    for (zpointer k : keys.insert_order)
      tree->insert(k);
    state.ResumeTiming();
    for (zpointer k : keys.other_order)
      benchmark::DoNotOptimize(tree->remove(k));
    state.PauseTiming();
    delete tree;
    state.ResumeTiming();
  }
  // Counts keys, not passes, so the reported rate is per removal: 10 iterations over 100000 keys
  // make 1000000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr int kKeys = 100000;

}  // namespace

BENCHMARK(tree_insert<ZCoreAVL>)->Name("tree/insert/zcore-avl")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_insert<ZCoreRB>)->Name("tree/insert/zcore-rb")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_insert<StdMapTree>)->Name("tree/insert/std-map")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_insert<GTreeTree>)->Name("tree/insert/glib")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_lookup<ZCoreAVL>)->Name("tree/lookup/zcore-avl")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_lookup<ZCoreRB>)->Name("tree/lookup/zcore-rb")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_lookup<StdMapTree>)->Name("tree/lookup/std-map")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_lookup<GTreeTree>)->Name("tree/lookup/glib")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_remove<ZCoreAVL>)->Name("tree/remove/zcore-avl")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_remove<ZCoreRB>)->Name("tree/remove/zcore-rb")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_remove<StdMapTree>)->Name("tree/remove/std-map")->Arg(kKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_remove<GTreeTree>)->Name("tree/remove/glib")->Arg(kKeys)->Unit(benchmark::kMillisecond);
