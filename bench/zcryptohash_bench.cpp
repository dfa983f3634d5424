// SPDX-License-Identifier: MIT
// bench/zcryptohash_bench.cpp: digest throughput on 64-byte and 1 MiB
// messages for every algorithm, beside OpenSSL's EVP interface and GLib's
// GChecksum where they have the algorithm (and librhash for GOST R 34.11-94,
// which neither has). Each iteration hashes one whole message: reset or
// initialise, feed it in one piece, read the raw digest.
//
// "zcore" goes through the shared library and so runs on the x86 SHA
// instructions (SHA-1, SHA-256) or the x86-64-v3 build (SHA-384/512) where
// the processor has them. "zcore-portable" measures the portable SHA-1,
// SHA-256 and SHA-384/512 compression: the switch to it is internal, so
// that case drives the digest module of the static archive directly, with
// the same update and finish code the front end calls.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <openssl/evp.h>
#include <rhash.h>
#include <zcore/zcore.h>

#include <string>
#include <vector>

#include "zcryptohash-md-private.h"
#include "zcryptohash-private.h"

namespace {

// Times one whole-message digest per iteration through up to five routes, all fed from a single
// shared, growing buffer. A table row says which libraries can compute an algorithm, and a static
// initialiser turns each row into named cases before main starts. The runners share one shape: set
// up a context outside the loop, then reset, update and read the digest inside it, so allocation
// and lookup stay untimed. The scope object brackets each zcore run, and being the first local it
// is destroyed last, after the hash has been freed.
struct ZCoreScope {
  ZCoreScope() { z_core_init(); }
  ~ZCoreScope() { z_core_shutdown(); }
};

// One row per algorithm. The last three fields double as switches: register_all skips a library
// whose field holds the absent value noted beside it.
struct Algorithm {
  const char *name;
  ZCryptoHashType type;
  const char *openssl; /* NULL: OpenSSL lacks it */
  int glib;            /* -1: GLib lacks it */
  unsigned rhash;      /* 0: not measured with librhash */
};

// The registered cases keep pointers to these rows and use them only when the benchmarks run, so
// the array needs static lifetime.
const Algorithm kAlgorithms[] = {
    {"md5", Z_CRYPTO_HASH_TYPE_MD5, "MD5", G_CHECKSUM_MD5, 0},
    {"sha1", Z_CRYPTO_HASH_TYPE_SHA1, "SHA1", G_CHECKSUM_SHA1, 0},
    {"sha224", Z_CRYPTO_HASH_TYPE_SHA2_224, "SHA224", -1, 0},
    {"sha256", Z_CRYPTO_HASH_TYPE_SHA2_256, "SHA256", G_CHECKSUM_SHA256, 0},
    {"sha384", Z_CRYPTO_HASH_TYPE_SHA2_384, "SHA384", G_CHECKSUM_SHA384, 0},
    {"sha512", Z_CRYPTO_HASH_TYPE_SHA2_512, "SHA512", G_CHECKSUM_SHA512, 0},
    {"sha3-224", Z_CRYPTO_HASH_TYPE_SHA3_224, "SHA3-224", -1, 0},
    {"sha3-256", Z_CRYPTO_HASH_TYPE_SHA3_256, "SHA3-256", -1, 0},
    {"sha3-384", Z_CRYPTO_HASH_TYPE_SHA3_384, "SHA3-384", -1, 0},
    {"sha3-512", Z_CRYPTO_HASH_TYPE_SHA3_512, "SHA3-512", -1, 0},
    {"gost", Z_CRYPTO_HASH_TYPE_GOST, nullptr, -1, RHASH_GOST94_CRYPTOPRO},
};

// Returns a buffer of at least len bytes, possibly more: once 1 MiB has been asked for, a request
// for 64 bytes gets the same 1 MiB vector. Callers must therefore pass len on, not size(). Growth
// can move the storage, so a data() pointer taken before a larger request is stale; each runner
// fetches its own.
const std::vector<unsigned char> &message(size_t len) {
  static std::vector<unsigned char> data;
  if (data.size() < len) {
    data.resize(len);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 33536 + 1, which truncates to 1.
    for (size_t i = 0; i < len; i++)
      data[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
  }
  return data;
}

void run_zcore(benchmark::State &state, const Algorithm *a) {
  ZCoreScope core;
  const size_t len = static_cast<size_t>(state.range(0));
  const unsigned char *data = message(len).data();
  ZCryptoHash *hash = z_crypto_hash_new(a->type);
  // 64 bytes hold the longest digest in the table, 512 bits.
  zuint8 digest[64];
  for (auto _ : state) {
    z_crypto_hash_reset(hash);
    z_crypto_hash_update(hash, data, static_cast<zsize>(len));
    // The length goes in by address, so it is set to the full capacity again before each call.
    zsize n = sizeof(digest);
    z_crypto_hash_get_digest(hash, digest, &n);
    benchmark::DoNotOptimize(digest);
  }
  z_crypto_hash_free(hash);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

// Function table for one digest implementation working on an opaque context. The rows below fill
// it by position, so the field order matters: update, finish, digest, reset and free must all
// receive the context that create returned.
struct Module {
  void *(*create)(void) noexcept;
  void (*update)(void *, const zuint8 *, zsize) noexcept;
  void (*finish)(void *) noexcept;
  const zuint8 *(*digest)(void *) noexcept;
  void (*reset)(void *) noexcept;
  void (*free)(void *) noexcept;
};

void run_zcore_portable(benchmark::State &state, const Module *m) {
  ZCoreScope core;
  // Switched on before the context exists and off after it is freed. Left on, it would carry over
  // into zcore cases run later in the same process.
  z_crypto_hash_sha_force_portable_internal(TRUE);
  const size_t len = static_cast<size_t>(state.range(0));
  const unsigned char *data = message(len).data();
  void *ctx = m->create();
  for (auto _ : state) {
    m->reset(ctx);
    m->update(ctx, data, static_cast<zsize>(len));
    // finish returns nothing; the result is fetched separately through digest, which hands back a
    // pointer instead of filling a caller's buffer.
    m->finish(ctx);
    benchmark::DoNotOptimize(m->digest(ctx));
  }
  m->free(ctx);
  z_crypto_hash_sha_force_portable_internal(FALSE);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

const Module kSha1Module = {z_crypto_hash_sha1_new,   z_crypto_hash_sha1_update, z_crypto_hash_sha1_finish,
                            z_crypto_hash_sha1_digest, z_crypto_hash_sha1_reset,  z_crypto_hash_sha1_free};
const Module kSha256Module = {z_crypto_hash_sha2_256_new,    z_crypto_hash_sha2_256_update,
                              z_crypto_hash_sha2_256_finish, z_crypto_hash_sha2_256_digest,
                              z_crypto_hash_sha2_256_reset,  z_crypto_hash_sha2_256_free};
// Only create differs from the SHA-512 row. The remaining functions are shared, so the context
// itself has to tell them which of the two variants it holds.
const Module kSha384Module = {z_crypto_hash_sha2_384_new,    z_crypto_hash_sha2_512_update,
                              z_crypto_hash_sha2_512_finish, z_crypto_hash_sha2_512_digest,
                              z_crypto_hash_sha2_512_reset,  z_crypto_hash_sha2_512_free};
const Module kSha512Module = {z_crypto_hash_sha2_512_new,    z_crypto_hash_sha2_512_update,
                              z_crypto_hash_sha2_512_finish, z_crypto_hash_sha2_512_digest,
                              z_crypto_hash_sha2_512_reset,  z_crypto_hash_sha2_512_free};

/* The portable module of each SHA algorithm that has a faster path. */
const Module *portable_module(ZCryptoHashType type) {
  // A null result means no portable case is registered; MD5, SHA-224, SHA-3 and GOST end up there.
  switch (type) {
  case Z_CRYPTO_HASH_TYPE_SHA1:
    return &kSha1Module;
  case Z_CRYPTO_HASH_TYPE_SHA2_256:
    return &kSha256Module;
  case Z_CRYPTO_HASH_TYPE_SHA2_384:
    return &kSha384Module;
  case Z_CRYPTO_HASH_TYPE_SHA2_512:
    return &kSha512Module;
  default:
    return nullptr;
  }
}

void run_openssl(benchmark::State &state, const Algorithm *a) {
  const size_t len = static_cast<size_t>(state.range(0));
  const unsigned char *data = message(len).data();
  // Fetched once, outside the loop, so that the algorithm lookup is not part of the measured time.
  EVP_MD *md = EVP_MD_fetch(nullptr, a->openssl, nullptr);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    // Finalising ends the context's use for that message, so it has to be initialised again before
    // the next update.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data, len);
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void run_glib(benchmark::State &state, const Algorithm *a) {
  const size_t len = static_cast<size_t>(state.range(0));
  const unsigned char *data = message(len).data();
  GChecksum *sum = g_checksum_new(static_cast<GChecksumType>(a->glib));
  guint8 digest[64];
  for (auto _ : state) {
    // Reading the digest closes a GChecksum to further updates; without this reset only the first
    // iteration would hash anything.
    g_checksum_reset(sum);
    g_checksum_update(sum, data, static_cast<gssize>(len));
    gsize n = sizeof(digest);
    g_checksum_get_digest(sum, digest, &n);
    benchmark::DoNotOptimize(digest);
  }
  g_checksum_free(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void run_rhash(benchmark::State &state, const Algorithm *a) {
  const size_t len = static_cast<size_t>(state.range(0));
  const unsigned char *data = message(len).data();
  // librhash has to be initialised before a context is created.
  rhash_library_init();
  rhash ctx = rhash_init(a->rhash);
  unsigned char digest[64];
  for (auto _ : state) {
    rhash_reset(ctx);
    rhash_update(ctx, data, len);
    rhash_final(ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  rhash_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

// Builds names such as cryptohash/sha256/zcore, to which the library appends the message size.
// Rows are taken by reference, since the address handed over must be that of the table row and not
// of a loop copy.
int register_all() {
  for (const Algorithm &a : kAlgorithms) {
    const std::string base = std::string("cryptohash/") + a.name + "/";
    std::vector<benchmark::internal::Benchmark *> cases;
    cases.push_back(benchmark::RegisterBenchmark((base + "zcore").c_str(), run_zcore, &a));
    if (const Module *m = portable_module(a.type))
      cases.push_back(benchmark::RegisterBenchmark((base + "zcore-portable").c_str(), run_zcore_portable, m));
    if (a.openssl != nullptr)
      cases.push_back(benchmark::RegisterBenchmark((base + "openssl").c_str(), run_openssl, &a));
    // The test is >= 0 because G_CHECKSUM_MD5 is itself 0.
    if (a.glib >= 0)
      cases.push_back(benchmark::RegisterBenchmark((base + "glib").c_str(), run_glib, &a));
    if (a.rhash != 0)
      cases.push_back(benchmark::RegisterBenchmark((base + "rhash").c_str(), run_rhash, &a));
    // Every case gets the same two sizes, 64 and 1 << 20 = 1048576 bytes.
    for (benchmark::internal::Benchmark *b : cases)
      b->Arg(64)->Arg(1 << 20);
  }
  return 0;
}

// Exists for its initialiser, which registers the cases during static initialisation; the stored 0
// carries no meaning.
const int registered = register_all();

} // namespace
