// SPDX-License-Identifier: MIT
// bench/zlist_bench.cpp: building and freeing a list of N elements by
// appending (each append walks the list, in both libraries) and by
// prepending, against GLib's GSList.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <zcore/zcore.h>

#include <cstdint>

namespace {

// Compares two singly linked list libraries by building a list from nothing and freeing it in
// every timed iteration. Each build starts from a null head and stores the returned pointer after
// every call, because an insertion can change the head. Items processed counts elements, so the
// rates of different lengths compare directly.
struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

// Turns the index into a pointer value that is never dereferenced. Nothing is allocated per
// element, and index 0 gives a null pointer as data.
void *element(int64_t i) { return reinterpret_cast<void *>(static_cast<uintptr_t>(i)); }

// As every append walks the list, total work grows with the square of the length: 10000 elements
// cost about 100 times as much as 1000, not 10.
void list_append_zcore(benchmark::State &state) {
  ZCoreScope core;
  for (auto _ : state) {
    ZList *list = nullptr;
    for (int64_t i = 0; i < state.range(0); i++)
      list = z_list_append(list, element(i));
    benchmark::DoNotOptimize(list);
    z_list_free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void list_append_glib(benchmark::State &state) {
  for (auto _ : state) {
    GSList *list = nullptr;
    for (int64_t i = 0; i < state.range(0); i++)
      list = g_slist_append(list, element(i));
    benchmark::DoNotOptimize(list);
    g_slist_free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void list_prepend_zcore(benchmark::State &state) {
  ZCoreScope core;
  for (auto _ : state) {
    ZList *list = nullptr;
    for (int64_t i = 0; i < state.range(0); i++)
      list = z_list_prepend(list, element(i));
    benchmark::DoNotOptimize(list);
    z_list_free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void list_prepend_glib(benchmark::State &state) {
  for (auto _ : state) {
    GSList *list = nullptr;
    for (int64_t i = 0; i < state.range(0); i++)
      list = g_slist_prepend(list, element(i));
    benchmark::DoNotOptimize(list);
    g_slist_free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(list_append_zcore)->Name("list/append/zcore")->Arg(1000)->Arg(10000);
BENCHMARK(list_append_glib)->Name("list/append/glib")->Arg(1000)->Arg(10000);
BENCHMARK(list_prepend_zcore)->Name("list/prepend/zcore")->Arg(1000)->Arg(10000);
BENCHMARK(list_prepend_glib)->Name("list/prepend/glib")->Arg(1000)->Arg(10000);
