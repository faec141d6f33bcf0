// SPDX-License-Identifier: BSD-3-Clause
#include "bitstream/crc_fold.h"

#if defined(FLACDEC_HAVE_CRC_FOLD)
#if defined(__x86_64__)
#include <immintrin.h>
#else
#include <arm_neon.h>
#endif


namespace flacdec {
namespace {

// x^n mod P for a polynomial P of degree w (its x^w term included in `poly`).
constexpr uint64_t xpow_mod(uint32_t n, uint64_t poly, uint32_t w) {
    uint64_t r = 1;
    for (uint32_t i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> w) r ^= poly;
    }
    return r;
}

struct FoldConstants {
    uint64_t x192, x128, x64;
};

constexpr FoldConstants fold_constants(uint64_t poly, uint32_t w) {
    return {xpow_mod(192, poly, w), xpow_mod(128, poly, w), xpow_mod(64, poly, w)};
}

constexpr FoldConstants kFold8 = fold_constants(0x107, 8);
constexpr FoldConstants kFold16 = fold_constants(0x18005, 16);

// The sum of a 64-bit remainder r is r x^w mod P. Barrett's reduction gets
// it by two carry-less products, where a table lookup a byte took sixteen
// lookups for the two sums, a fixed cost of every run folded (one a
// subframe on short blocks): the quotient of r x^w by P is the top half of
// r mu, mu = x^(64+w) / P, and the sum is the low w bits of that quotient
// times P. mu has an x^64 term; `mu` here holds the terms below it.
struct Barrett {
    uint64_t mu, poly;
    uint32_t mask;
};

constexpr Barrett barrett_constants(uint64_t poly, uint32_t w) {
    // Long division of x^(64+w): the bit fed at step i enters at x^0 of the
    // running remainder, which takes P x^i out (quotient bit i) whenever its
    // x^w term is set.
    uint64_t rem = 0, mu = 0;
    for (int32_t i = 64 + static_cast<int32_t>(w); i >= 0; --i) {
        rem = (rem << 1) | (i == 64 + static_cast<int32_t>(w) ? 1u : 0u);
        if (rem >> w) {
            rem ^= poly;
            if (i < 64) mu |= uint64_t{1} << i;
        }
    }
    return {mu, poly, (1u << w) - 1};
}

constexpr Barrett kBarrett8 = barrett_constants(0x107, 8);
constexpr Barrett kBarrett16 = barrett_constants(0x18005, 16);

}  // namespace

#if defined(__x86_64__)
namespace {

#define FLACDEC_CLMUL_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

// A 128-bit value as a polynomial (bit i: coefficient of x^i), congruent
// modulo P to the 128-bit remainder a, reduced to 64 bits.
FLACDEC_CLMUL_TARGET inline uint64_t reduce_to_64(__m128i a, uint64_t x64) {
    const __m128i k = _mm_set_epi64x(0, static_cast<long long>(x64));
    __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x01), _mm_move_epi64(a));
    t = _mm_xor_si128(_mm_clmulepi64_si128(t, k, 0x01), _mm_move_epi64(t));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(t));
}

FLACDEC_CLMUL_TARGET inline uint32_t sum_of_remainder(uint64_t r, const Barrett &b) {
    const __m128i rv = _mm_cvtsi64_si128(static_cast<long long>(r));
    const __m128i t = _mm_clmulepi64_si128(rv, _mm_cvtsi64_si128(static_cast<long long>(b.mu)), 0x00);
    const uint64_t q = static_cast<uint64_t>(_mm_extract_epi64(t, 1)) ^ r;  // r's own term: mu's x^64
    const __m128i p = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(q)),
                                           _mm_cvtsi64_si128(static_cast<long long>(b.poly)), 0x00);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(p)) & b.mask;
}

}  // namespace

FLACDEC_CLMUL_TARGET CrcPair crc_fold_blocks(CrcPair sums, const uint8_t *p, uint32_t blocks) {
    // Byte-reversed, the block's first byte is the top of the register: the
    // polynomial of the stream bits, highest power first.
    const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k8 = _mm_set_epi64x(static_cast<long long>(kFold8.x192), static_cast<long long>(kFold8.x128));
    const __m128i k16 = _mm_set_epi64x(static_cast<long long>(kFold16.x192), static_cast<long long>(kFold16.x128));
    __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), rev);
    // The running value enters as if added to the first bytes.
    __m128i a8 = _mm_xor_si128(b, _mm_set_epi64x(static_cast<long long>(uint64_t{sums.crc8} << 56), 0));
    __m128i a16 = _mm_xor_si128(b, _mm_set_epi64x(static_cast<long long>(uint64_t{sums.crc16} << 48), 0));
    for (uint32_t i = 1; i < blocks; ++i) {
        b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), rev);
        a8 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a8, k8, 0x11), _mm_clmulepi64_si128(a8, k8, 0x00)), b);
        a16 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a16, k16, 0x11), _mm_clmulepi64_si128(a16, k16, 0x00)),
                            b);
    }
    return {sum_of_remainder(reduce_to_64(a8, kFold8.x64), kBarrett8),
            sum_of_remainder(reduce_to_64(a16, kFold16.x64), kBarrett16)};
}

#else  // arm64 with PMULL: the same steps in NEON registers

namespace {

#define FLACDEC_PMULL_TARGET __attribute__((target("+crypto")))

FLACDEC_PMULL_TARGET inline uint64x2_t clmul(uint64_t a, uint64_t b) {
    return vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(a), static_cast<poly64_t>(b)));
}

// a.hi * k.hi + a.lo * k.lo
FLACDEC_PMULL_TARGET inline uint64x2_t fold(uint64x2_t a, uint64x2_t k) {
    return veorq_u64(vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(k))),
                     clmul(vgetq_lane_u64(a, 0), vgetq_lane_u64(k, 0)));
}

FLACDEC_PMULL_TARGET inline uint64_t reduce_to_64(uint64x2_t a, uint64_t x64) {
    uint64x2_t t = veorq_u64(clmul(vgetq_lane_u64(a, 1), x64), vsetq_lane_u64(0, a, 1));
    t = veorq_u64(clmul(vgetq_lane_u64(t, 1), x64), vsetq_lane_u64(0, t, 1));
    return vgetq_lane_u64(t, 0);
}

FLACDEC_PMULL_TARGET inline uint32_t sum_of_remainder(uint64_t r, const Barrett &b) {
    const uint64_t q = vgetq_lane_u64(clmul(r, b.mu), 1) ^ r;  // r's own term: mu's x^64
    return static_cast<uint32_t>(vgetq_lane_u64(clmul(q, b.poly), 0)) & b.mask;
}

// Sixteen bytes with the first one on top, as the x86-64 code byte-reverses them.
FLACDEC_PMULL_TARGET inline uint64x2_t load_reversed(const uint8_t *p) {
    const uint8x16_t v = vrev64q_u8(vld1q_u8(p));
    return vreinterpretq_u64_u8(vextq_u8(v, v, 8));
}

}  // namespace

FLACDEC_PMULL_TARGET CrcPair crc_fold_blocks(CrcPair sums, const uint8_t *p, uint32_t blocks) {
    const uint64x2_t k8 = vcombine_u64(vcreate_u64(kFold8.x128), vcreate_u64(kFold8.x192));
    const uint64x2_t k16 = vcombine_u64(vcreate_u64(kFold16.x128), vcreate_u64(kFold16.x192));
    uint64x2_t b = load_reversed(p);
    uint64x2_t a8 = veorq_u64(b, vcombine_u64(vcreate_u64(0), vcreate_u64(uint64_t{sums.crc8} << 56)));
    uint64x2_t a16 = veorq_u64(b, vcombine_u64(vcreate_u64(0), vcreate_u64(uint64_t{sums.crc16} << 48)));
    for (uint32_t i = 1; i < blocks; ++i) {
        b = load_reversed(p + 16 * i);
        a8 = veorq_u64(fold(a8, k8), b);
        a16 = veorq_u64(fold(a16, k16), b);
    }
    return {sum_of_remainder(reduce_to_64(a8, kFold8.x64), kBarrett8),
            sum_of_remainder(reduce_to_64(a16, kFold16.x64), kBarrett16)};
}

#endif

}  // namespace flacdec
#endif
