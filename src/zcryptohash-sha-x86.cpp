// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-sha-x86.cpp: SHA-1 and SHA-224/256 compression on the x86
 * SHA instructions (with SSSE3 and SSE4.1 for the shuffles and blends), and
 * the processor check that decides whether they may run. Built with -msha
 * -msse4.1 on x86-64 only; nothing here runs unless the check said yes.
 *
 * The chaining state stays in the same host-order words as on the portable
 * path; it is rearranged into the lane order the instructions want on entry
 * and back on exit, once per call, so that a long input is best given as
 * many blocks at once.
 */
#include "zcryptohash-md-private.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <utility>

namespace {

/* Input is either the standard's big-endian byte stream, swapped in
 * registers, or words the portable design has already put in host order. */
enum class ZZInput { bytes, words };

/* SHA-1 wants the first message word in the highest lane: the byte stream
 * is reversed as a whole, host-order words only in their order. */
template <ZZInput kInput>
inline __m128i zz_crypto_hash_sha1_load(const void *p) noexcept {
  const __m128i v = _mm_loadu_si128(static_cast<const __m128i *>(p));
  if constexpr (kInput == ZZInput::bytes)
    return _mm_shuffle_epi8(v, _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL));
  else
    return _mm_shuffle_epi32(v, 0x1b);
}

/* SHA-256 keeps the first word in the lowest lane: bytes are swapped within
 * each word, host-order words are taken as they are. */
template <ZZInput kInput>
inline __m128i zz_crypto_hash_sha2_256_load(const void *p) noexcept {
  const __m128i v = _mm_loadu_si128(static_cast<const __m128i *>(p));
  if constexpr (kInput == ZZInput::bytes)
    return _mm_shuffle_epi8(v, _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL));
  else
    return v;
}

/* Four steps of SHA-1 (group g covers steps 4g to 4g + 3): m[g % 4] holds
 * the group's schedule words; the schedule for later groups is advanced
 * as far as it is still needed. e_cur carries E into this group's steps,
 * e_next receives the state that becomes E four steps later. */
template <int g>
inline void zz_crypto_hash_sha1_group(__m128i &abcd, __m128i &e_cur, __m128i &e_next, __m128i (&m)[4]) noexcept {
  if constexpr (g == 0)
    e_cur = _mm_add_epi32(e_cur, m[0]);
  else
    e_cur = _mm_sha1nexte_epu32(e_cur, m[g % 4]);
  e_next = abcd;
  if constexpr (g >= 3 && g <= 18)
    m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], m[g % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, e_cur, g / 5);
  if constexpr (g >= 1 && g <= 16)
    m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], m[g % 4]);
  if constexpr (g >= 2 && g <= 17)
    m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], m[g % 4]);
}

template <int... g>
inline void zz_crypto_hash_sha1_groups(__m128i &abcd, __m128i &e0, __m128i &e1, __m128i (&m)[4],
                                       std::integer_sequence<int, g...>) noexcept {
  /* Even groups take E from e0 and leave the next one in e1, odd ones the
   * other way round. */
  ((g % 2 == 0 ? zz_crypto_hash_sha1_group<g>(abcd, e0, e1, m) : zz_crypto_hash_sha1_group<g>(abcd, e1, e0, m)),
   ...);
}

template <ZZInput kInput>
void zz_crypto_hash_sha1_compress(zuint32 hash[5], const zuint8 *data, zsize blocks) noexcept {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hash)), 0x1b);
  __m128i e0 = _mm_set_epi32(static_cast<int>(hash[4]), 0, 0, 0);
  for (; blocks != 0; blocks--, data += 64) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e0;
    __m128i e1;
    __m128i m[4] = {zz_crypto_hash_sha1_load<kInput>(data), zz_crypto_hash_sha1_load<kInput>(data + 16),
                    zz_crypto_hash_sha1_load<kInput>(data + 32), zz_crypto_hash_sha1_load<kInput>(data + 48)};
    zz_crypto_hash_sha1_groups(abcd, e0, e1, m, std::make_integer_sequence<int, 20>{});
    /* Group 19 left the state of step 76 in e0: its A, rotated, is the
     * final E. */
    e0 = _mm_sha1nexte_epu32(e0, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(hash), _mm_shuffle_epi32(abcd, 0x1b));
  hash[4] = static_cast<zuint32>(_mm_extract_epi32(e0, 3));
}

alignas(16) constexpr zuint32 zz_crypto_hash_sha2_256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

/* Four rounds of SHA-256 (group g covers rounds 4g to 4g + 3) on the
 * schedule words in m[g % 4], advancing the schedule as far as later
 * groups still need it. */
template <int g>
inline void zz_crypto_hash_sha2_256_group(__m128i &abef, __m128i &cdgh, __m128i (&m)[4]) noexcept {
  __m128i wk = _mm_add_epi32(m[g % 4], _mm_load_si128(reinterpret_cast<const __m128i *>(zz_crypto_hash_sha2_256_k + 4 * g)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  if constexpr (g >= 3 && g <= 14) {
    const __m128i w_minus_7 = _mm_alignr_epi8(m[g % 4], m[(g + 3) % 4], 4);
    m[(g + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(g + 1) % 4], w_minus_7), m[g % 4]);
  }
  wk = _mm_shuffle_epi32(wk, 0x0e);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
  if constexpr (g >= 1 && g <= 12)
    m[(g + 3) % 4] = _mm_sha256msg1_epu32(m[(g + 3) % 4], m[g % 4]);
}

template <int... g>
inline void zz_crypto_hash_sha2_256_groups(__m128i &abef, __m128i &cdgh, __m128i (&m)[4],
                                           std::integer_sequence<int, g...>) noexcept {
  (zz_crypto_hash_sha2_256_group<g>(abef, cdgh, m), ...);
}

template <ZZInput kInput>
void zz_crypto_hash_sha2_256_compress(zuint32 hash[8], const zuint8 *data, zsize blocks) noexcept {
  /* The instructions keep the state as the pairs ABEF and CDGH. */
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hash));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hash + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
  for (; blocks != 0; blocks--, data += 64) {
    const __m128i abef_saved = abef;
    const __m128i cdgh_saved = cdgh;
    __m128i m[4] = {zz_crypto_hash_sha2_256_load<kInput>(data), zz_crypto_hash_sha2_256_load<kInput>(data + 16),
                    zz_crypto_hash_sha2_256_load<kInput>(data + 32), zz_crypto_hash_sha2_256_load<kInput>(data + 48)};
    zz_crypto_hash_sha2_256_groups(abef, cdgh, m, std::make_integer_sequence<int, 16>{});
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(hash), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(hash + 4), _mm_alignr_epi8(dchg, feba, 8));
}

} // namespace

void z_crypto_hash_sha1_x86_blocks_internal(zuint32 hash[5], const zuint8 *data, zsize blocks) noexcept {
  zz_crypto_hash_sha1_compress<ZZInput::bytes>(hash, data, blocks);
}

void z_crypto_hash_sha1_x86_words_internal(zuint32 hash[5], const zuint32 *words) noexcept {
  zz_crypto_hash_sha1_compress<ZZInput::words>(hash, reinterpret_cast<const zuint8 *>(words), 1);
}

void z_crypto_hash_sha2_256_x86_blocks_internal(zuint32 hash[8], const zuint8 *data, zsize blocks) noexcept {
  zz_crypto_hash_sha2_256_compress<ZZInput::bytes>(hash, data, blocks);
}

void z_crypto_hash_sha2_256_x86_words_internal(zuint32 hash[8], const zuint32 *words) noexcept {
  zz_crypto_hash_sha2_256_compress<ZZInput::words>(hash, reinterpret_cast<const zuint8 *>(words), 1);
}

#endif /* __x86_64__ */
