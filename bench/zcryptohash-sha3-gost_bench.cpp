// bench/zcryptohash-sha3-gost_bench.cpp: SHA3-224/256/384/512 beside
// OpenSSL's EVP interface and GOST R 34.11-94 (CryptoPro table) beside
// librhash, on 64-byte and 1 MiB messages, through the public interface.
// Each side does the same work per iteration: the SHA-3 cases restart a
// reused object (reset, update, digest against EVP_DigestInit_ex, update,
// final); the GOST cases are one-shot on both sides (create, update,
// digest, free against rhash_msg, which sets up its own context per call).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <rhash.h>
#include <zcore/zcore.h>

#include <string>
#include <vector>

namespace {

// Times repeated hashing of one message by zcore and by a peer library, and reports bytes per
// second. A static initialiser calls register_all before main, which registers ten cases, each at
// two lengths, so twenty runs in all. The SHA-3 runners receive a pointer to a row of the table
// below and take their algorithm from it, while the GOST runners have theirs fixed. All four read
// their input from one shared buffer, fetched before the timed loop so that filling it is not
// measured.
struct Sha3Case {
  const char *name;
  ZCryptoHashType type;
  const EVP_MD *(*md)(void);
};

// The registered cases keep pointers to these rows until they run, so the table needs static
// storage and must stand above the initialiser that calls register_all.
const Sha3Case kSha3Cases[] = {
    {"SHA3-224", Z_CRYPTO_HASH_TYPE_SHA3_224, EVP_sha3_224},
    {"SHA3-256", Z_CRYPTO_HASH_TYPE_SHA3_256, EVP_sha3_256},
    {"SHA3-384", Z_CRYPTO_HASH_TYPE_SHA3_384, EVP_sha3_384},
    {"SHA3-512", Z_CRYPTO_HASH_TYPE_SHA3_512, EVP_sha3_512},
};

// The buffer only grows, so a 64-byte run after a 1 MiB run reads the first 64 bytes of the larger
// one. Growing may move the storage, so a data pointer must be taken again after a call with a
// larger length.
const std::vector<zuint8> &message(size_t len) {
  static std::vector<zuint8> data;
  if (data.size() < len) {
    data.resize(len);
    // The byte pattern starts 7, 138, 13 (2 * 131 + 7 = 269, cut to 8 bits) and repeats every 256
    // bytes.
    for (size_t i = 0; i < len; i++)
      data[i] = zuint8(i * 131 + 7);
  }
  return data;
}

void run_zcore_sha3(benchmark::State &state, const Sha3Case *c) {
  const size_t len = size_t(state.range(0));
  const zuint8 *data = message(len).data();
  z_core_init();
  ZCryptoHash *hash = z_crypto_hash_new(c->type);
  zuint8 digest[64];
  for (auto _ : state) {
    z_crypto_hash_reset(hash);
    z_crypto_hash_update(hash, data, zsize(len));
    // The length goes in by address, so it is set to the full buffer size again on each pass.
    zsize out = sizeof(digest);
    z_crypto_hash_get_digest(hash, digest, &out);
    benchmark::DoNotOptimize(digest);
  }
  z_crypto_hash_free(hash);
  state.SetBytesProcessed(int64_t(state.iterations() * len));
}

void run_openssl_sha3(benchmark::State &state, const Sha3Case *c) {
  const size_t len = size_t(state.range(0));
  const zuint8 *data = message(len).data();
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  const EVP_MD *md = c->md();
  zuint8 digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int out = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data, len);
    EVP_DigestFinal_ex(ctx, digest, &out);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations() * len));
}

void run_zcore_gost(benchmark::State &state) {
  const size_t len = size_t(state.range(0));
  const zuint8 *data = message(len).data();
  z_core_init();
  zuint8 digest[32];
  for (auto _ : state) {
    ZCryptoHash *hash = z_crypto_hash_new(Z_CRYPTO_HASH_TYPE_GOST);
    z_crypto_hash_update(hash, data, zsize(len));
    zsize out = sizeof(digest);
    z_crypto_hash_get_digest(hash, digest, &out);
    z_crypto_hash_free(hash);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * len));
}

void run_rhash_gost(benchmark::State &state) {
  const size_t len = size_t(state.range(0));
  const zuint8 *data = message(len).data();
  rhash_library_init();
  unsigned char digest[32];
  // The result goes straight into a 32-byte buffer, the same size that run_zcore_gost offers.
  for (auto _ : state) {
    rhash_msg(RHASH_GOST94_CRYPTOPRO, data, len, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * len));
}

int register_all() {
  std::vector<benchmark::internal::Benchmark *> cases;
  for (const Sha3Case &c : kSha3Cases) {
    const std::string base = std::string("cryptohash-sha3-gost/") + c.name + "/";
    cases.push_back(benchmark::RegisterBenchmark((base + "zcore").c_str(), run_zcore_sha3, &c));
    cases.push_back(benchmark::RegisterBenchmark((base + "openssl").c_str(), run_openssl_sha3, &c));
  }
  cases.push_back(benchmark::RegisterBenchmark("cryptohash-sha3-gost/GOST94-CryptoPro/zcore", run_zcore_gost));
  cases.push_back(benchmark::RegisterBenchmark("cryptohash-sha3-gost/GOST94-CryptoPro/rhash", run_rhash_gost));
  for (benchmark::internal::Benchmark *b : cases)
    b->Arg(64)->Arg(1 << 20);
  return 0;
}

// The value is of no interest; a namespace-scope initialiser is what makes registration happen
// before main.
const int registered = register_all();

}  // namespace
