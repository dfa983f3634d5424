// SPDX-License-Identifier: MIT
// bench/zhpp_bench.cpp: what the C++ face costs over the C calls it wraps:
// std::lock_guard<zcore::mutex> against z_mutex_lock/z_mutex_unlock, and
// zcore::hash against z_crypto_hash_* on a 64-byte and a 4 KiB message
// (new object, update, raw digest, free). The two sides should be within
// noise of each other. The "zcore-hpp" cases are ours, "c" the peer.
#include <benchmark/benchmark.h>
#include <zcore/zcore.h>
#include <zcore/zcore.hpp>

#include <mutex>
#include <vector>

namespace {

long bench_hpp_counter = 0;

void lock_guard_hpp(benchmark::State &state) {
  zcore::library lib;
  zcore::mutex m;
  for (auto _ : state) {
    std::lock_guard<zcore::mutex> guard(m);
    benchmark::DoNotOptimize(++bench_hpp_counter);
  }
}

void lock_guard_c(benchmark::State &state) {
  z_core_init();
  ZMutex *m = z_mutex_new();
  for (auto _ : state) {
    z_mutex_lock(m);
    benchmark::DoNotOptimize(++bench_hpp_counter);
    z_mutex_unlock(m);
  }
  z_mutex_free(m);
  z_core_shutdown();
}

const std::vector<unsigned char> &bench_message(std::size_t len) {
  static std::vector<unsigned char> data;
  if (data.size() < len) {
    data.resize(len);
    for (std::size_t i = 0; i < len; i++)
      data[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
  }
  return data;
}

void hash_hpp(benchmark::State &state) {
  zcore::library lib;
  const auto len = static_cast<std::size_t>(state.range(0));
  const unsigned char *data = bench_message(len).data();
  for (auto _ : state) {
    zcore::hash h(zcore::hash_type::sha2_256);
    h.update(data, len);
    zcore::digest_value d = h.digest();
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void hash_c(benchmark::State &state) {
  z_core_init();
  const auto len = static_cast<zsize>(state.range(0));
  const unsigned char *data = bench_message(len).data();
  for (auto _ : state) {
    ZCryptoHash *h = z_crypto_hash_new(Z_CRYPTO_HASH_TYPE_SHA2_256);
    z_crypto_hash_update(h, data, len);
    zuint8 out[64];
    zsize out_len = sizeof out;
    z_crypto_hash_get_digest(h, out, &out_len);
    benchmark::DoNotOptimize(out);
    z_crypto_hash_free(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

}  // namespace

BENCHMARK(lock_guard_hpp)->Name("hpp/mutex_lock_guard/zcore-hpp");
BENCHMARK(lock_guard_c)->Name("hpp/mutex_lock_guard/c");
BENCHMARK(hash_hpp)->Name("hpp/sha256/zcore-hpp")->Arg(64)->Arg(4096);
BENCHMARK(hash_c)->Name("hpp/sha256/c")->Arg(64)->Arg(4096);
