/*
 * src/zcryptohash-sha-accel.cpp: the choice between the portable SHA-1 and
 * SHA-224/256 compression and the one on the x86 SHA instructions. The
 * processor is asked once, on first use; the answer never changes within a
 * process, so threads that race on the first question store the same value.
 */
#include <atomic>

#include "zcryptohash-md-private.h"

namespace {

/* 0: not asked yet; 1: portable only; 2: the SHA instructions work. */
std::atomic<int> zz_crypto_hash_sha_accel_mode{0};
std::atomic<bool> zz_crypto_hash_sha_force_portable{false};

int zz_crypto_hash_sha_accel_probe() noexcept {
  int mode = zz_crypto_hash_sha_accel_mode.load(std::memory_order_relaxed);
  if (mode == 0) {
#ifdef ZZ_CRYPTO_HASH_SHA_X86
    mode = z_crypto_hash_sha_x86_probe_internal() ? 2 : 1;
#else
    mode = 1;
#endif
    zz_crypto_hash_sha_accel_mode.store(mode, std::memory_order_relaxed);
  }
  return mode;
}

} // namespace

zboolean z_crypto_hash_sha_accel_available_internal(void) noexcept {
  return zz_crypto_hash_sha_accel_probe() == 2 ? TRUE : FALSE;
}

zboolean z_crypto_hash_sha_accelerated_internal(void) noexcept {
  if (zz_crypto_hash_sha_force_portable.load(std::memory_order_relaxed))
    return FALSE;
  return z_crypto_hash_sha_accel_available_internal();
}

void z_crypto_hash_sha_force_portable_internal(zboolean portable) noexcept {
  zz_crypto_hash_sha_force_portable.store(portable != FALSE, std::memory_order_relaxed);
}
