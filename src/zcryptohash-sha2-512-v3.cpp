// SPDX-License-Identifier: MIT
/*
 * src/zcryptohash-sha2-512-v3.cpp: the SHA-384/512 compression for x86-64
 * processors with AVX2 and BMI1/BMI2, built with -march=x86-64-v3 for this
 * file alone. Nothing here runs unless the processor check in
 * src/zcryptohash-sha-accel.cpp said yes, so nothing here but the one entry
 * at the end may be visible to the linker: everything else has internal
 * linkage, and the only functions of library headers used are the vector
 * intrinsics, which are always inlined and never emitted on their own.
 *
 * Blocks go in pairs. The message schedule of both is computed at once,
 * two words of each block in every 256-bit register (the first block in
 * the low half, the second in the high half), and stored with the round
 * constants already added, so that a round takes its W + K with one load.
 * The schedule runs on the vector units, which the rounds leave idle, and
 * its work is shared out among the rounds of both blocks: the first
 * block's rounds make the last words of their own pair, the second's the
 * first words of the next pair. The rounds rotate with RORX, which leaves
 * its source intact and so needs no register copies. They are bound by
 * the number of integer operations rather than by the chain from one e to
 * the next: an order of additions with a shorter chain but more operations
 * came out slower on the processors measured. A build with AVX-512's
 * rotations in the schedule came out no faster once the schedule was
 * spread out, so there is none.
 */
#include "zcryptohash-md-private.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <zcore/ztypes.h>

#include "zcryptohash-sha2-512-private.h"

namespace {

/* Only ever called with constant n in 1..63, which becomes one RORX. */
inline zuint64 zz_crypto_hash_sha2_512_x2_rotr(zuint64 x, int n) noexcept { return (x >> n) | (x << (64 - n)); }

/* The schedule's small sigmas on four words. AVX2 has no 64-bit rotation:
 * each is two shifts, except the rotation by 8, which is a byte shuffle. */
inline __m256i zz_crypto_hash_sha2_512_x2_s0(__m256i x, __m256i rot8) noexcept {
  const __m256i r1 = _mm256_or_si256(_mm256_srli_epi64(x, 1), _mm256_slli_epi64(x, 63));
  const __m256i r8 = _mm256_shuffle_epi8(x, rot8);
  return _mm256_xor_si256(_mm256_xor_si256(r1, r8), _mm256_srli_epi64(x, 7));
}

inline __m256i zz_crypto_hash_sha2_512_x2_s1(__m256i x) noexcept {
  const __m256i r19 = _mm256_or_si256(_mm256_srli_epi64(x, 19), _mm256_slli_epi64(x, 45));
  const __m256i r61 = _mm256_or_si256(_mm256_srli_epi64(x, 61), _mm256_slli_epi64(x, 3));
  return _mm256_xor_si256(_mm256_xor_si256(r19, r61), _mm256_srli_epi64(x, 6));
}

/* The round constants as the schedule adds them: those of rounds t and
 * t + 1 at 2 * t, twice over, one for each block. A plain load of them
 * can go into the addition itself; a broadcast from the plain table would
 * be an instruction of its own, which compilers also like to hoist out of
 * the loop into registers that the schedule needs. */
struct ZZSha512KPairs {
  alignas(32) zuint64 k[160];
};

constexpr ZZSha512KPairs zz_crypto_hash_sha2_512_x2_k = [] {
  ZZSha512KPairs pairs{};
  for (int t = 0; t < 80; t += 2) {
    pairs.k[2 * t] = pairs.k[2 * t + 2] = zz_crypto_hash_sha2_512_K[t];
    pairs.k[2 * t + 1] = pairs.k[2 * t + 3] = zz_crypto_hash_sha2_512_K[t + 1];
  }
  return pairs;
}();

/* W + K of rounds t and t + 1 of both blocks are stored as four words at
 * sw + 2 * t: the first block's two, then the second's. k points at the
 * paired constants of the same round as sw. */
inline void zz_crypto_hash_sha2_512_x2_store(zuint64 *sw, const zuint64 *k, int t, __m256i w) noexcept {
  const __m256i kk = _mm256_load_si256(reinterpret_cast<const __m256i *>(k + 2 * t));
  _mm256_store_si256(reinterpret_cast<__m256i *>(sw + 2 * t), _mm256_add_epi64(w, kk));
}

/* One step of the schedule: x0 holds words t - 16 and t - 15 and becomes
 * words t and t + 1; x1, x4, x5 and x7 hold the pairs from t - 14, t - 8,
 * t - 6 and t - 2. Word t + 1 needs nothing of word t, so both are made
 * together; the pairs at odd offsets (t - 15, t - 7) are put together from
 * two registers within each half. */
#define ZZ_SHA512_PAIR_STEP(x0, x1, x4, x5, x7, t)                                                 \
  do {                                                                                             \
    x0 = _mm256_add_epi64(x0, zz_crypto_hash_sha2_512_x2_s0(_mm256_alignr_epi8(x1, x0, 8), rot8)); \
    x0 = _mm256_add_epi64(x0, _mm256_alignr_epi8(x5, x4, 8));                                      \
    x0 = _mm256_add_epi64(x0, zz_crypto_hash_sha2_512_x2_s1(x7));                                  \
    zz_crypto_hash_sha2_512_x2_store(sw, k, (t), x0);                                              \
  } while (0)

#define ZZ_SHA512_PAIR_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define ZZ_SHA512_PAIR_S0(x)                                                                       \
  (zz_crypto_hash_sha2_512_x2_rotr(x, 28) ^ zz_crypto_hash_sha2_512_x2_rotr(x, 34) ^                \
   zz_crypto_hash_sha2_512_x2_rotr(x, 39))
#define ZZ_SHA512_PAIR_S1(x)                                                                       \
  (zz_crypto_hash_sha2_512_x2_rotr(x, 14) ^ zz_crypto_hash_sha2_512_x2_rotr(x, 18) ^                \
   zz_crypto_hash_sha2_512_x2_rotr(x, 41))

/* Makes the compiler take v as freshly computed, so that it keeps the
 * order of additions written below instead of regrouping them; no code
 * results. */
#define ZZ_SHA512_PAIR_PIN(v) __asm__("" : "+r"(v))

/* One round, T1 accumulated in h. Everything but Sigma1(e) is summed
 * before it, so that the next e is two additions behind Sigma1(e); the next
 * a likewise follows Sigma0(a) by one. Maj(a, b, c) is taken as
 * b ^ ((a ^ b) & (b ^ c)): this round's a ^ b, left in ab, is the next
 * round's b ^ c, handed in as bc. wk points at the W + K of this block,
 * rounds two apart four words apart. */
#define ZZ_SHA512_PAIR_ROUND(a, b, c, d, e, f, g, h, ab, bc, i)                                    \
  do {                                                                                             \
    h += wk[2 * ((i) & ~1) + ((i) & 1)];                                                           \
    h += ZZ_SHA512_PAIR_CH(e, f, g);                                                               \
    ZZ_SHA512_PAIR_PIN(h);                                                                         \
    h += ZZ_SHA512_PAIR_S1(e);                                                                     \
    ZZ_SHA512_PAIR_PIN(h);                                                                         \
    d += h;                                                                                        \
    ab = a ^ b;                                                                                    \
    h += b ^ (ab & bc);                                                                            \
    ZZ_SHA512_PAIR_PIN(h);                                                                         \
    h += ZZ_SHA512_PAIR_S0(a);                                                                     \
  } while (0)

/* Sixteen rounds from round base of wk, with the statements S0 to S7
 * after every two. The vector work of the schedule thus stays spread among
 * the rounds, so that the processor's window always holds both; in one
 * piece it would fill the window with work that waits on its own chain. */
#define ZZ_SHA512_PAIR_SIXTEEN_ROUNDS(base, S0, S1, S2, S3, S4, S5, S6, S7)                        \
  do {                                                                                             \
    ZZ_SHA512_PAIR_ROUND(a, b, c, d, e, f, g, h, y, x, (base) + 0);                                \
    ZZ_SHA512_PAIR_ROUND(h, a, b, c, d, e, f, g, x, y, (base) + 1);                                \
    S0;                                                                                            \
    ZZ_SHA512_PAIR_ROUND(g, h, a, b, c, d, e, f, y, x, (base) + 2);                                \
    ZZ_SHA512_PAIR_ROUND(f, g, h, a, b, c, d, e, x, y, (base) + 3);                                \
    S1;                                                                                            \
    ZZ_SHA512_PAIR_ROUND(e, f, g, h, a, b, c, d, y, x, (base) + 4);                                \
    ZZ_SHA512_PAIR_ROUND(d, e, f, g, h, a, b, c, x, y, (base) + 5);                                \
    S2;                                                                                            \
    ZZ_SHA512_PAIR_ROUND(c, d, e, f, g, h, a, b, y, x, (base) + 6);                                \
    ZZ_SHA512_PAIR_ROUND(b, c, d, e, f, g, h, a, x, y, (base) + 7);                                \
    S3;                                                                                            \
    ZZ_SHA512_PAIR_ROUND(a, b, c, d, e, f, g, h, y, x, (base) + 8);                                \
    ZZ_SHA512_PAIR_ROUND(h, a, b, c, d, e, f, g, x, y, (base) + 9);                                \
    S4;                                                                                            \
    ZZ_SHA512_PAIR_ROUND(g, h, a, b, c, d, e, f, y, x, (base) + 10);                               \
    ZZ_SHA512_PAIR_ROUND(f, g, h, a, b, c, d, e, x, y, (base) + 11);                               \
    S5;                                                                                            \
    ZZ_SHA512_PAIR_ROUND(e, f, g, h, a, b, c, d, y, x, (base) + 12);                               \
    ZZ_SHA512_PAIR_ROUND(d, e, f, g, h, a, b, c, x, y, (base) + 13);                               \
    S6;                                                                                            \
    ZZ_SHA512_PAIR_ROUND(c, d, e, f, g, h, a, b, y, x, (base) + 14);                               \
    ZZ_SHA512_PAIR_ROUND(b, c, d, e, f, g, h, a, x, y, (base) + 15);                               \
    S7;                                                                                            \
  } while (0)

#define ZZ_SHA512_PAIR_NOTHING ((void)0)

/* Sixteen rounds with no schedule work. */
#define ZZ_SHA512_PAIR_PLAIN_ROUNDS(base)                                                          \
  ZZ_SHA512_PAIR_SIXTEEN_ROUNDS(base, ZZ_SHA512_PAIR_NOTHING, ZZ_SHA512_PAIR_NOTHING,              \
                                ZZ_SHA512_PAIR_NOTHING, ZZ_SHA512_PAIR_NOTHING,                    \
                                ZZ_SHA512_PAIR_NOTHING, ZZ_SHA512_PAIR_NOTHING,                    \
                                ZZ_SHA512_PAIR_NOTHING, ZZ_SHA512_PAIR_NOTHING)

/* The eight steps that make sixteen words at sw, the registers once
 * around, given to a macro M as its last eight arguments. */
#define ZZ_SHA512_PAIR_WITH_STEPS(M, ...)                                                          \
  M(__VA_ARGS__, ZZ_SHA512_PAIR_STEP(x0, x1, x4, x5, x7, 0),                                       \
    ZZ_SHA512_PAIR_STEP(x1, x2, x5, x6, x0, 2), ZZ_SHA512_PAIR_STEP(x2, x3, x6, x7, x1, 4),        \
    ZZ_SHA512_PAIR_STEP(x3, x4, x7, x0, x2, 6), ZZ_SHA512_PAIR_STEP(x4, x5, x0, x1, x3, 8),        \
    ZZ_SHA512_PAIR_STEP(x5, x6, x1, x2, x4, 10), ZZ_SHA512_PAIR_STEP(x6, x7, x2, x3, x5, 12),      \
    ZZ_SHA512_PAIR_STEP(x7, x0, x3, x4, x6, 14))

/* Sixteen rounds with the eight steps among them, one after every two. */
#define ZZ_SHA512_PAIR_DENSE ZZ_SHA512_PAIR_SIXTEEN_ROUNDS

/* Thirty-two rounds with the eight steps among them, one after every four. */
#define ZZ_SHA512_PAIR_SPARSE(base, S0, S1, S2, S3, S4, S5, S6, S7)                                \
  do {                                                                                             \
    ZZ_SHA512_PAIR_SIXTEEN_ROUNDS(base, ZZ_SHA512_PAIR_NOTHING, S0, ZZ_SHA512_PAIR_NOTHING, S1,    \
                                  ZZ_SHA512_PAIR_NOTHING, S2, ZZ_SHA512_PAIR_NOTHING, S3);         \
    ZZ_SHA512_PAIR_SIXTEEN_ROUNDS((base) + 16, ZZ_SHA512_PAIR_NOTHING, S4, ZZ_SHA512_PAIR_NOTHING, \
                                  S5, ZZ_SHA512_PAIR_NOTHING, S6, ZZ_SHA512_PAIR_NOTHING, S7);     \
  } while (0)

/* The working words, declared from the chaining state, and added back
 * into it. */
#define ZZ_SHA512_PAIR_BEGIN()                                                                     \
  zuint64 a = hash[0], b = hash[1], c = hash[2], d = hash[3];                                      \
  zuint64 e = hash[4], f = hash[5], g = hash[6], h = hash[7];                                      \
  zuint64 x = b ^ c, y
#define ZZ_SHA512_PAIR_END()                                                                       \
  do {                                                                                             \
    hash[0] += a;                                                                                  \
    hash[1] += b;                                                                                  \
    hash[2] += c;                                                                                  \
    hash[3] += d;                                                                                  \
    hash[4] += e;                                                                                  \
    hash[5] += f;                                                                                  \
    hash[6] += g;                                                                                  \
    hash[7] += h;                                                                                  \
  } while (0)

/* Words 2j and 2j + 1 of both blocks, from the standard's big-endian
 * bytes: the first block's in the low half. */
inline __m256i zz_crypto_hash_sha2_512_x2_load(const zuint8 *first, const zuint8 *second, int j,
                                               __m256i bswap) noexcept {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + 16 * j));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + 16 * j));
  return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
}

/* The first sixteen words of a pair into x0 to x7, and their W + K into
 * sw. */
#define ZZ_SHA512_PAIR_LOAD(first, second, sw)                                                     \
  do {                                                                                             \
    const zuint64 *const k0 = zz_crypto_hash_sha2_512_x2_k.k;                                      \
    x0 = zz_crypto_hash_sha2_512_x2_load(first, second, 0, bswap);                                 \
    x1 = zz_crypto_hash_sha2_512_x2_load(first, second, 1, bswap);                                 \
    x2 = zz_crypto_hash_sha2_512_x2_load(first, second, 2, bswap);                                 \
    x3 = zz_crypto_hash_sha2_512_x2_load(first, second, 3, bswap);                                 \
    x4 = zz_crypto_hash_sha2_512_x2_load(first, second, 4, bswap);                                 \
    x5 = zz_crypto_hash_sha2_512_x2_load(first, second, 5, bswap);                                 \
    x6 = zz_crypto_hash_sha2_512_x2_load(first, second, 6, bswap);                                 \
    x7 = zz_crypto_hash_sha2_512_x2_load(first, second, 7, bswap);                                 \
    zz_crypto_hash_sha2_512_x2_store(sw, k0, 0, x0);                                               \
    zz_crypto_hash_sha2_512_x2_store(sw, k0, 2, x1);                                               \
    zz_crypto_hash_sha2_512_x2_store(sw, k0, 4, x2);                                               \
    zz_crypto_hash_sha2_512_x2_store(sw, k0, 6, x3);                                               \
    zz_crypto_hash_sha2_512_x2_store(sw, k0, 8, x4);                                               \
    zz_crypto_hash_sha2_512_x2_store(sw, k0, 10, x5);                                              \
    zz_crypto_hash_sha2_512_x2_store(sw, k0, 12, x6);                                              \
    zz_crypto_hash_sha2_512_x2_store(sw, k0, 14, x7);                                              \
  } while (0)

/* Compresses blocks of 128 bytes at data into hash, two at a time. The
 * schedule work is shared out evenly: while the first block of a pair
 * runs its rounds, words 48 to 79 of the pair are made, and while the
 * second runs its rounds, words 16 to 47 of the next pair. The first block
 * of a call has no rounds before it, so it makes all of words 16 to 79 of
 * its pair, as short messages need. A block left alone at the end of a
 * longer run goes as a pair with itself, its second half unused. Both blocks of a pair run
 * the same code, kept small enough for the processor's decoded-operation
 * cache: unrolled further, the loop ran markedly slower. */
void zz_crypto_hash_sha2_512_pairs(zuint64 hash[8], const zuint8 *data, zsize blocks) noexcept {
  if (blocks == 0)
    return;
  alignas(32) zuint64 words[2][160];
  const __m256i bswap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                         0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i rot8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6, 7,
                                        0, 9, 10, 11, 12, 13, 14, 15, 8);
  zuint64 *cur = words[0];
  zuint64 *next = words[1];
  __m256i x0, x1, x2, x3, x4, x5, x6, x7;
  ZZ_SHA512_PAIR_LOAD(data, blocks >= 2 ? data + 128 : data, cur);
  /* A block alone, as the final block of most messages is: all of its
   * schedule among its own rounds. Through the loop below, with its
   * choices to make, it came out markedly slower. */
  if (blocks == 1) {
    ZZ_SHA512_PAIR_BEGIN();
    const zuint64 *wk = cur;
    zuint64 *sw = cur + 32;
    const zuint64 *k = zz_crypto_hash_sha2_512_x2_k.k + 32;
    for (int pass = 0; pass < 4; pass++, wk += 32, sw += 32, k += 32)
      ZZ_SHA512_PAIR_WITH_STEPS(ZZ_SHA512_PAIR_DENSE, 0);
    ZZ_SHA512_PAIR_PLAIN_ROUNDS(0);
    ZZ_SHA512_PAIR_END();
    return;
  }

  for (bool fresh = true, second = false;; fresh = false) {
    ZZ_SHA512_PAIR_BEGIN();
    const zuint64 *wk = second ? cur + 2 : cur;
    if (fresh) {
      zuint64 *sw = cur + 32;
      const zuint64 *k = zz_crypto_hash_sha2_512_x2_k.k + 32;
      for (int pass = 0; pass < 4; pass++, wk += 32, sw += 32, k += 32)
        ZZ_SHA512_PAIR_WITH_STEPS(ZZ_SHA512_PAIR_DENSE, 0);
    } else if (second && blocks == 2) {
      /* The last pair's second block: nothing to make ahead. */
      for (int pass = 0; pass < 4; pass++, wk += 32)
        ZZ_SHA512_PAIR_PLAIN_ROUNDS(0);
    } else {
      zuint64 *sw = cur + 96;
      const zuint64 *k = zz_crypto_hash_sha2_512_x2_k.k + 96;
      if (second) {
        const zuint8 *first = data + 256;
        ZZ_SHA512_PAIR_LOAD(first, blocks > 3 ? first + 128 : first, next);
        sw = next + 32;
        k = zz_crypto_hash_sha2_512_x2_k.k + 32;
      }
      for (int pass = 0; pass < 2; pass++, wk += 64, sw += 32, k += 32)
        ZZ_SHA512_PAIR_WITH_STEPS(ZZ_SHA512_PAIR_SPARSE, 0);
    }
    ZZ_SHA512_PAIR_PLAIN_ROUNDS(0);
    ZZ_SHA512_PAIR_END();

    if (!second) {
      if (blocks < 2)
        return;
      second = true;
    } else {
      if (blocks == 2)
        return;
      blocks -= 2;
      data += 256;
      zuint64 *const done = cur;
      cur = next;
      next = done;
      second = false;
    }
  }
}

#undef ZZ_SHA512_PAIR_LOAD
#undef ZZ_SHA512_PAIR_END
#undef ZZ_SHA512_PAIR_BEGIN
#undef ZZ_SHA512_PAIR_SPARSE
#undef ZZ_SHA512_PAIR_DENSE
#undef ZZ_SHA512_PAIR_WITH_STEPS
#undef ZZ_SHA512_PAIR_PLAIN_ROUNDS
#undef ZZ_SHA512_PAIR_NOTHING
#undef ZZ_SHA512_PAIR_SIXTEEN_ROUNDS
#undef ZZ_SHA512_PAIR_ROUND
#undef ZZ_SHA512_PAIR_PIN
#undef ZZ_SHA512_PAIR_S1
#undef ZZ_SHA512_PAIR_S0
#undef ZZ_SHA512_PAIR_CH
#undef ZZ_SHA512_PAIR_STEP

} // namespace

void z_crypto_hash_sha2_512_v3_blocks_internal(zuint64 hash[8], const zuint8 *data, zsize blocks) noexcept {
  zz_crypto_hash_sha2_512_pairs(hash, data, blocks);
}

#endif /* __x86_64__ */
