// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-sha-accel.cpp: the choice between the portable SHA
 * compressions and the faster ones for x86: SHA-1 and SHA-224/256 on the
 * SHA instructions, SHA-384/512 built for x86-64-v3. The processor is asked
 * once, on first use; the answer never changes within a process, so
 * threads that race on the first question store the same value. This file
 * is built for the baseline, so that asking runs on any processor.
 */
#include <atomic>

#if defined(__x86_64__)
#  include <cpuid.h>
#endif

#include "zcryptohash-md-private.h"

namespace {

/* 0: not asked yet; otherwise kAsked with the bits of what works. */
constexpr int kAsked = 1;
constexpr int kShaInstructions = 2;
constexpr int kX86_64_V3 = 4;

std::atomic<int> zz_crypto_hash_sha_accel_mode{0};
std::atomic<bool> zz_crypto_hash_sha_force_portable{false};

#ifdef ZZ_CRYPTO_HASH_SHA_X86
/* The SHA compressions also use SSSE3 and SSE4.1. Asked here, in code
 * built for the baseline, rather than in the file built with those
 * instructions allowed. */
bool zz_crypto_hash_sha_x86_probe() noexcept {
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    return false;
  if ((ecx & (bit_SSSE3 | bit_SSE4_1)) != (bit_SSSE3 | bit_SSE4_1))
    return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
    return false;
  return (ebx & bit_SHA) != 0;
}
#endif

#ifdef ZZ_CRYPTO_HASH_SHA2_512_V3
/* Every instruction set of x86-64-v3, since the compiler may use any of
 * them in code built for that level, and the system's consent to the YMM
 * registers: without it in XCR0 (bits 1 and 2, SSE and AVX state), AVX
 * instructions fault even where the processor has them. XGETBV itself
 * exists only where OSXSAVE is set. */
bool zz_crypto_hash_x86_64_v3_probe() noexcept {
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    return false;
  const unsigned int leaf1 = bit_FMA | bit_MOVBE | bit_OSXSAVE | bit_AVX | bit_F16C;
  if ((ecx & leaf1) != leaf1)
    return false;
  unsigned int xcr0_low, xcr0_high;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  (void)xcr0_high;
  if ((xcr0_low & 6) != 6)
    return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
    return false;
  const unsigned int leaf7 = bit_BMI | bit_AVX2 | bit_BMI2;
  if ((ebx & leaf7) != leaf7)
    return false;
  if (!__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
    return false;
  return (ecx & bit_LZCNT) != 0;
}
#endif

int zz_crypto_hash_sha_accel_probe() noexcept {
  int mode = zz_crypto_hash_sha_accel_mode.load(std::memory_order_relaxed);
  if (mode == 0) {
    mode = kAsked;
#ifdef ZZ_CRYPTO_HASH_SHA_X86
    if (zz_crypto_hash_sha_x86_probe())
      mode |= kShaInstructions;
#endif
#ifdef ZZ_CRYPTO_HASH_SHA2_512_V3
    if (zz_crypto_hash_x86_64_v3_probe())
      mode |= kX86_64_V3;
#endif
    zz_crypto_hash_sha_accel_mode.store(mode, std::memory_order_relaxed);
  }
  return mode;
}

bool zz_crypto_hash_sha_forced_portable() noexcept {
  return zz_crypto_hash_sha_force_portable.load(std::memory_order_relaxed);
}

} // namespace

zboolean z_crypto_hash_sha_accel_available_internal(void) noexcept {
  return (zz_crypto_hash_sha_accel_probe() & kShaInstructions) != 0 ? TRUE : FALSE;
}

zboolean z_crypto_hash_sha_accelerated_internal(void) noexcept {
  if (zz_crypto_hash_sha_forced_portable())
    return FALSE;
  return z_crypto_hash_sha_accel_available_internal();
}

zboolean z_crypto_hash_sha2_512_v3_available_internal(void) noexcept {
  return (zz_crypto_hash_sha_accel_probe() & kX86_64_V3) != 0 ? TRUE : FALSE;
}

zboolean z_crypto_hash_sha2_512_v3_internal(void) noexcept {
  if (zz_crypto_hash_sha_forced_portable())
    return FALSE;
  return z_crypto_hash_sha2_512_v3_available_internal();
}

void z_crypto_hash_sha_force_portable_internal(zboolean portable) noexcept {
  zz_crypto_hash_sha_force_portable.store(portable != FALSE, std::memory_order_relaxed);
}
