// SPDX-License-Identifier: BSD-3-Clause
// Linear prediction of order 1-32 with a 64-bit accumulator (or a 32-bit one
// with NEON, where the sum provably fits).
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/compiler.h"
#include "flacdec.h"
#include "common/cpu_kernels.h"
#include "subframe/prediction.h"

#if defined(FLACDEC_HAVE_ISA_CLONES)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace flacdec {
namespace {

using LpcLoop = void (*)(int32_t *, const int32_t *, int32_t, uint32_t);

// One loop per order: with the order a constant the compiler unrolls the
// products and keeps the coefficients in registers.
// Not inlined: the NEON loops hand their blocks' rest to these same loops.
#if UINTPTR_MAX == 0xFFFFFFFFu
// f(j) for j = N - 1 down to 0, unrolled: the oldest sample's product first.
template <uint32_t N, class F, std::size_t... K>
FLACDEC_INLINE void newest_last(F &&f, std::index_sequence<K...>) {
    (f(static_cast<uint32_t>(N - 1 - K)), ...);
}
template <uint32_t N, class F>
FLACDEC_INLINE void newest_last(F &&f) {
    newest_last<N>(f, std::make_index_sequence<N>{});
}

// The low word of sum >> shift (0 <= shift <= 31) from the two halves: the
// shift of a 64-bit value by a variable count takes a 32-bit core twice as
// many instructions.
FLACDEC_INLINE uint32_t low_of_shifted(int64_t sum, uint32_t shift) {
    const uint64_t u = static_cast<uint64_t>(sum);
    const uint32_t lo = static_cast<uint32_t>(u), hi = static_cast<uint32_t>(u >> 32);
    return (lo >> shift) | ((hi << 1) << (31 - shift));
}

// On 32-bit processors, two samples per pass: each sample and coefficient
// loaded serves both sums (sample i - 1 - j takes c[j] in the first, c[j + 1]
// in the second), and the second sum takes the first sample last.
template <uint32_t Order>
FLACDEC_NOINLINE void lpc_loop(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
    int32_t c[Order];
    for (uint32_t j = 0; j < Order; ++j) c[j] = coefs[j];
    uint32_t i = Order;
    // From order 12 the two sums' registers no longer fit beside the rest.
    if (Order <= 11 && shift <= 31) {
        const uint32_t sh = static_cast<uint32_t>(shift);
        for (; count - i >= 2 && count > i; i += 2) {
            const int32_t *p = x + i;
            int64_t a = static_cast<int64_t>(c[Order - 1]) * p[-static_cast<int32_t>(Order)], b = 0;
            newest_last<Order - 1>([&](uint32_t j) {
                const int32_t v = p[-1 - static_cast<int32_t>(j)];
                a += static_cast<int64_t>(c[j]) * v;
                b += static_cast<int64_t>(c[j + 1]) * v;
            });
            const int32_t x0 = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + low_of_shifted(a, sh));
            x[i] = x0;
            b += static_cast<int64_t>(c[0]) * x0;
            x[i + 1] = static_cast<int32_t>(static_cast<uint32_t>(x[i + 1]) + low_of_shifted(b, sh));
        }
    }
    for (; i < count; ++i) {
        int64_t sum = 0;
        for (uint32_t j = Order; j-- > 0;) sum += static_cast<int64_t>(c[j]) * x[i - 1 - j];
        const uint32_t p = static_cast<uint32_t>(sum >> shift);
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + p);
    }
}
#else
template <uint32_t Order>
FLACDEC_INLINE void lpc_loop_body(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
    int32_t c[Order];
    for (uint32_t j = 0; j < Order; ++j) c[j] = coefs[j];
    for (uint32_t i = Order; i < count; ++i) {
        // Oldest samples first: only the newest product waits for the sample
        // just reconstructed, the others overlap with it.
        int64_t sum = 0;
        for (uint32_t j = Order; j-- > 0;) sum += static_cast<int64_t>(c[j]) * x[i - 1 - j];
        const uint32_t p = static_cast<uint32_t>(sum >> shift);
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + p);
    }
}

template <uint32_t Order>
FLACDEC_NOINLINE void lpc_loop(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
    lpc_loop_body<Order>(x, coefs, shift, count);
}
#if defined(FLACDEC_HAVE_ISA_CLONES)
// The same loop for processors with AVX2, BMI and LZCNT: shifts by a register.
template <uint32_t Order>
FLACDEC_V3 FLACDEC_NOINLINE void lpc_loop_v3(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
    lpc_loop_body<Order>(x, coefs, shift, count);
}
#endif
#endif

// A table of one loop per order from First to 32: make(order) is given each
// order as a constant and returns the loop for it.
template <uint32_t First, class Make, std::size_t... I>
constexpr auto order_table(Make make, std::index_sequence<I...>) {
    return std::array{make(std::integral_constant<uint32_t, First + I>{})...};
}
template <uint32_t First, class Make>
constexpr auto order_table(Make make) {
    return order_table<First>(make, std::make_index_sequence<33 - First>{});
}

constexpr auto kLoops = order_table<1>([](auto order) -> LpcLoop { return &lpc_loop<order()>; });
#if defined(FLACDEC_HAVE_ISA_CLONES)
constexpr auto kLoopsV3 = order_table<1>([](auto order) -> LpcLoop { return &lpc_loop_v3<order()>; });
#endif

// The scalar loop for the order, as built for this processor.
LpcLoop scalar_loop(uint32_t order) {
#if defined(FLACDEC_HAVE_ISA_CLONES)
    if (kCpuKernels.x86v3) return kLoopsV3[order - 1];
#endif
    return kLoops[order - 1];
}

#if defined(FLACDEC_HAVE_ISA_CLONES)
#define FLACDEC_AVX2_INLINE inline __attribute__((target("avx2,bmi2"), always_inline))

// Four samples per pass, lanes t = 0..3 for samples i + t. The products of
// samples three and more positions before the pass, stored at least two
// samples earlier, are taken in 64-bit lanes, one broadcast sample times a
// column of coefficients each; the two newest earlier samples and those of
// the pass stay scalar. The newest sample's product is split: a sample is
// its residual e plus its prediction q, and c0 * e is known in advance, so
// that from one prediction to the next only a multiply, an add and a shift
// remain. The split holds while e + q needs no wrapping, which every pass
// checks before it stores anything; a pass that fails it is done again by
// the plain rule. Integer sums do not depend on their order, so the result
// is the same.
template <uint32_t Order>
struct QuadChain {
    static constexpr uint32_t kColumns = Order - 2;  // samples i - 3 ... i - Order
    __m256i col[kColumns];
    __m256i c0v;
    uint64_t c0, c1, c2, c3, c4;
    uint32_t sh;
    // The sample before the pass as residual (lane 3 of ePrev) plus
    // prediction (qm1); a warm-up sample is all prediction.
    uint64_t xm2, xm1, qm1;
    __m256i ePrev;
    // A computed pass, stored by commit().
    uint64_t x0, x1, x2, x3, q3;
    __m256i e;

    FLACDEC_AVX2_INLINE void init(const int32_t *coefs, int32_t shift, const int32_t *p) {
        auto c = [&](uint32_t j) -> int64_t { return j < Order ? coefs[j] : 0; };
        for (uint32_t d = 3; d <= Order; ++d)  // lane t: the coefficient of sample i - d for sample i + t
            col[d - 3] = _mm256_set_epi64x(c(d + 2), c(d + 1), c(d), c(d - 1));
        c0v = _mm256_set1_epi64x(c(0));
        auto uc = [&](uint32_t j) { return static_cast<uint64_t>(c(j)); };
        c0 = uc(0), c1 = uc(1), c2 = uc(2), c3 = uc(3), c4 = uc(4);
        sh = static_cast<uint32_t>(shift);
        xm2 = static_cast<uint64_t>(int64_t{p[-2]});
        xm1 = static_cast<uint64_t>(int64_t{p[-1]});
        qm1 = xm1;
        ePrev = _mm256_setzero_si256();
    }

    // The pass at p; false when a sample would wrap (nothing is changed then).
    FLACDEC_AVX2_INLINE bool compute(const int32_t *p) {
        e = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        // Residuals of samples i - 1 ... i + 2: c0 times them, for lanes 0..3.
        const __m256i eShift =
            _mm256_blend_epi32(_mm256_permute4x64_epi64(e, 0x90), _mm256_permute4x64_epi64(ePrev, 0xFF), 0x03);
        __m256i acc = _mm256_mul_epi32(eShift, c0v);
        for (uint32_t d = 3; d <= Order; ++d)
            acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_set1_epi32(p[-static_cast<int32_t>(d)]), col[d - 3]));
        alignas(32) uint64_t v[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), acc);
        // Unsigned, so that the values of a pass that fails the check wrap
        // instead of overflowing; where it passes they are exact.
        const uint32_t s = sh;
        auto q_of = [s](uint64_t sum) { return static_cast<uint64_t>(static_cast<int64_t>(sum) >> s); };
        const uint64_t e0 = static_cast<uint64_t>(int64_t{p[0]}), e1 = static_cast<uint64_t>(int64_t{p[1]}),
                       e2 = static_cast<uint64_t>(int64_t{p[2]}), e3 = static_cast<uint64_t>(int64_t{p[3]});
        // The older terms are summed first (the empty asm keeps the compiler
        // from moving them after the newest product), then the newest
        // product, the shift.
        auto settle = [](uint64_t t) {
            __asm__("" : "+r"(t));
            return t;
        };
        const uint64_t q0 = q_of(settle(v[0] + c1 * xm2) + c0 * qm1);
        x0 = e0 + q0;
        const uint64_t q1 = q_of(settle(v[1] + c2 * xm2 + c1 * xm1) + c0 * q0);
        x1 = e1 + q1;
        const uint64_t q2 = q_of(settle(v[2] + c3 * xm2 + c2 * xm1 + c1 * x0) + c0 * q1);
        x2 = e2 + q2;
        q3 = q_of(settle(v[3] + c4 * xm2 + c3 * xm1 + c2 * x0 + c1 * x1) + c0 * q2);
        x3 = e3 + q3;
        // Each x + 2^31 below 2^32: no sample wrapped.
        const uint64_t bias = uint64_t{1} << 31;
        return !__builtin_expect(((x0 + bias) | (x1 + bias) | (x2 + bias) | (x3 + bias)) >> 32, 0);
    }

    FLACDEC_AVX2_INLINE void commit(int32_t *p) {
        // Four plain stores: merged into one vector store, the next pass's
        // loads of these samples could not be served from it in flight.
        p[0] = static_cast<int32_t>(x0);
        __asm__("" ::: "memory");
        p[1] = static_cast<int32_t>(x1);
        __asm__("" ::: "memory");
        p[2] = static_cast<int32_t>(x2);
        __asm__("" ::: "memory");
        p[3] = static_cast<int32_t>(x3);
        xm2 = x2;
        xm1 = x3;
        qm1 = q3;
        ePrev = e;
    }
};

// Four samples per pass by the plain rule, without the residual split and
// its check. A sample is wrap32(e + (S >> shift)) for the prediction's sum S
// and residual e, which is bits shift ... shift + 31 of S + e * 2^shift. Every
// term is taken times 2^(32 - shift), modulo 2^64: those bits become the top
// half of the sum, and one arithmetic shift by 32 gives the sample, wrapped
// and sign-extended, ready for the products it enters. So only a multiply, an
// add and a shift lie between one sample and the next. The products of
// samples three and more positions back are taken in 64-bit lanes, exactly,
// and scaled afterwards; the residuals enter the lanes too.
template <uint32_t Order>
struct ScaledQuadChain {
    static constexpr uint32_t kColumns = Order - 2;  // samples i - 3 ... i - Order
    __m256i col[kColumns];
    __m128i scale;  // 32 - shift, as a shift count
    uint64_t c0, c1, c2, c3, c4;  // times 2^(32 - shift)
    uint64_t xm2, xm1;  // the two samples before the pass, sign-extended

    FLACDEC_AVX2_INLINE void init(const int32_t *coefs, int32_t shift, const int32_t *p) {
        auto c = [&](uint32_t j) -> int64_t { return j < Order ? coefs[j] : 0; };
        for (uint32_t d = 3; d <= Order; ++d)  // lane t: the coefficient of sample i - d for sample i + t
            col[d - 3] = _mm256_set_epi64x(c(d + 2), c(d + 1), c(d), c(d - 1));
        const uint32_t up = 32 - static_cast<uint32_t>(shift);
        scale = _mm_cvtsi32_si128(static_cast<int>(up));
        auto uc = [&](uint32_t j) { return static_cast<uint64_t>(c(j)) << up; };
        c0 = uc(0), c1 = uc(1), c2 = uc(2), c3 = uc(3), c4 = uc(4);
        xm2 = static_cast<uint64_t>(int64_t{p[-2]});
        xm1 = static_cast<uint64_t>(int64_t{p[-1]});
    }

    FLACDEC_AVX2_INLINE void pass(int32_t *p) {
        __m256i acc = _mm256_mul_epi32(_mm256_set1_epi32(p[-3]), col[0]);
        for (uint32_t d = 4; d <= Order; ++d)
            acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_set1_epi32(p[-static_cast<int32_t>(d)]), col[d - 3]));
        const __m256i e = _mm256_slli_epi64(
            _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))), 32);
        acc = _mm256_add_epi64(_mm256_sll_epi64(acc, scale), e);
        alignas(32) uint64_t v[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), acc);
        auto x_of = [](uint64_t sum) { return static_cast<uint64_t>(static_cast<int64_t>(sum) >> 32); };
        // The older terms are summed first (the empty asm keeps the compiler
        // from moving them after the newest product).
        auto settle = [](uint64_t t) {
            __asm__("" : "+r"(t));
            return t;
        };
        const uint64_t x0 = x_of(settle(v[0] + c1 * xm2) + c0 * xm1);
        p[0] = static_cast<int32_t>(x0);
        __asm__("" ::: "memory");
        const uint64_t x1 = x_of(settle(v[1] + c2 * xm2 + c1 * xm1) + c0 * x0);
        p[1] = static_cast<int32_t>(x1);
        __asm__("" ::: "memory");
        const uint64_t x2 = x_of(settle(v[2] + c3 * xm2 + c2 * xm1 + c1 * x0) + c0 * x1);
        p[2] = static_cast<int32_t>(x2);
        __asm__("" ::: "memory");
        const uint64_t x3 = x_of(settle(v[3] + c4 * xm2 + c3 * xm1 + c2 * x0 + c1 * x1) + c0 * x2);
        p[3] = static_cast<int32_t>(x3);
        xm2 = x2;
        xm1 = x3;
    }
};

template <uint32_t Order>
__attribute__((target("avx2,bmi2"))) void lpc_quad_avx2(int32_t *x, const int32_t *coefs, int32_t shift,
                                                       uint32_t count) {
    int32_t *p = x + Order;
    int32_t *const end = x + count;
    // One chain alone waits on the vector terms' path through memory as
    // well; the scaled passes lengthen it, which only low orders' short sums
    // of vector terms can afford.
    if (Order <= 4 && shift <= 32) {
        ScaledQuadChain<Order> chain;
        chain.init(coefs, shift, p);
        for (; end - p >= 4; p += 4) chain.pass(p);
    } else {
        QuadChain<Order> chain;
        chain.init(coefs, shift, p);
        for (; end - p >= 4; p += 4) {
            if (!chain.compute(p)) break;
            chain.commit(p);
        }
    }
    const uint32_t sh = static_cast<uint32_t>(shift);
    for (; p < end; ++p) {
        int64_t sum = 0;
        for (uint32_t j = Order; j-- > 0;) sum += static_cast<int64_t>(coefs[j]) * p[-1 - static_cast<int32_t>(j)];
        *p = static_cast<int32_t>(static_cast<uint32_t>(*p) + static_cast<uint32_t>(sum >> sh));
    }
}

// Two blocks of the same length and order (zeros pad the lower order's
// coefficients; its samples up to the order are restored before), one pass
// of each in turn: the chains are independent, so that each one's latency is
// hidden behind the other's work. Returns the position of the first sample
// left to the one-block loops.
template <uint32_t Order>
__attribute__((target("avx2,bmi2"))) uint32_t lpc_pair_avx2(int32_t *xa, const int32_t *ca, int32_t sa, int32_t *xb,
                                                           const int32_t *cb, int32_t sb, uint32_t count) {
    ScaledQuadChain<Order> a, b;
    a.init(ca, sa, xa + Order);
    b.init(cb, sb, xb + Order);
    uint32_t i = Order;
    for (; count - i >= 4; i += 4) {
        a.pass(xa + i);
        b.pass(xb + i);
    }
    return i;
}

constexpr uint32_t kMinQuadOrder = 3;

// Below order 3 the scalar loops, whose products all stay in registers, take
// fewer instructions.
constexpr auto kQuadLoops =
    order_table<kMinQuadOrder>([](auto order) -> LpcLoop { return &lpc_quad_avx2<order()>; });

// Lower orders are run as this one, with zero coefficients.
constexpr uint32_t kMinPairOrder = 3;

using PairLoop = uint32_t (*)(int32_t *, const int32_t *, int32_t, int32_t *, const int32_t *, int32_t, uint32_t);

constexpr auto kPairLoops =
    order_table<kMinPairOrder>([](auto order) -> PairLoop { return &lpc_pair_avx2<order()>; });
#endif


#if defined(__ARM_NEON) || UINTPTR_MAX == 0xFFFFFFFFu
// A 32-bit core pays most for the 64-bit sum. While every sample that enters
// a sum lies within +-limit, with limit * sum(|c|) below 2^31, the sum fits in
// 32 bits, so 32-bit arithmetic (which may wrap on the way) gives it exactly.
// The coefficients fix the limit; every restored sample is checked against
// it, and past the first that leaves it the 64-bit loop takes over, so that
// wrapping predictions keep the plain rule's results.
uint32_t sum32_sample_limit(const int32_t *coefs, uint32_t order) {
    uint64_t c = 0;
    for (uint32_t j = 0; j < order; ++j) c += static_cast<uint64_t>(coefs[j] < 0 ? -int64_t{coefs[j]} : coefs[j]);
    // A 32-bit division: a 32-bit core has no 64-bit one.
    return c > 0x7fffffffu ? 0 : 0x7fffffffu / (c ? static_cast<uint32_t>(c) : 1u);
}

bool sum32_within(const int32_t *x, uint32_t n, uint32_t limit) {
    bool within = true;
    for (uint32_t j = 0; j < n; ++j) within &= static_cast<uint32_t>(x[j]) + limit <= 2 * limit;
    return within;
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
// The scalar loop with the 32-bit sum, two samples per pass: each sample and
// coefficient loaded serves both sums (sample i - 1 - j takes c[j] in the
// first, c[j + 1] in the second), and the second sum takes the first sample
// last. Returns where it stopped: count, or the sample after the first one
// past the limit (that one is exact: every sample in its sum was within).
template <uint32_t Order>
FLACDEC_NOINLINE uint32_t lpc_loop32(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count,
                                     uint32_t limit) {
    // A local copy: the stores into the block cannot change it.
    uint32_t c[Order];
    for (uint32_t j = 0; j < Order; ++j) c[j] = static_cast<uint32_t>(coefs[j]);
    uint32_t *u = reinterpret_cast<uint32_t *>(x);
    const uint32_t span = 2 * limit;
    auto q = [shift](uint32_t sum) { return static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift); };
    uint32_t i = Order;
    for (; count - i >= 2; i += 2) {
        const uint32_t *p = u + i;
        uint32_t a = c[Order - 1] * p[-static_cast<int32_t>(Order)], b = 0;
        newest_last<Order - 1>([&](uint32_t j) {
            const uint32_t v = p[-1 - static_cast<int32_t>(j)];
            a += c[j] * v;
            b += c[j + 1] * v;
        });
        const uint32_t x0 = u[i] + q(a);
        u[i] = x0;
        if (FLACDEC_UNLIKELY(x0 + limit > span)) return i + 1;
        const uint32_t x1 = u[i + 1] + q(b + c[0] * x0);
        u[i + 1] = x1;
        if (FLACDEC_UNLIKELY(x1 + limit > span)) return i + 2;
    }
    if (i < count) {
        uint32_t a = 0;
        newest_last<Order>([&](uint32_t j) { a += c[j] * u[i - 1 - j]; });
        u[i] += q(a);
        ++i;
    }
    return i;
}

using Sum32Loop = uint32_t (*)(int32_t *, const int32_t *, int32_t, uint32_t, uint32_t);

constexpr auto kSum32Loops = order_table<1>([](auto order) -> Sum32Loop { return &lpc_loop32<order()>; });
#endif

#if defined(__ARM_NEON)
// The products of samples before the pass at p (D positions back, D <= Order)
// for the four lanes t (sample p + t; col[D - 1] lane t holds c[t + D - 1]).
// The newest four come from `prev`, the last pass's samples, still in
// registers; the older ones, stored at least two passes ago, from memory.
template <uint32_t Order, uint32_t D>
FLACDEC_INLINE void neon_older_terms(int32x4_t &newest, int32x4_t &older, const int32x4_t *col, const int32_t *p,
                                     int32x4_t prev) {
    if constexpr (D <= Order) {
        constexpr uint32_t k = (D + 3) / 4;  // the vector of samples p - 4k ... p - 4k + 3
        constexpr uint32_t lane = 4 * k - D;
        const int32x4_t v = k == 1 ? prev : vld1q_s32(p - 4 * k);
        const int32x2_t half = lane < 2 ? vget_low_s32(v) : vget_high_s32(v);
        if constexpr (k == 1)
            newest = vmlaq_lane_s32(newest, col[D - 1], half, lane & 1);
        else
            older = vmlaq_lane_s32(older, col[D - 1], half, lane & 1);
        neon_older_terms<Order, D + 1>(newest, older, col, p, prev);
    }
}

// The 64-bit sum in NEON lanes, one sample at a time: two products per
// multiply-accumulate. The four newest samples stay in a register (a sample
// just stored is not loaded back); the older ones, stored at least four
// samples earlier, come from memory. Samples from `from` on are restored
// (those before are); up to a multiple of four they go through the scalar
// loop, so that no load reaches before the block.
template <uint32_t Order>
void lpc_neon64(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count, uint32_t from = Order) {
    constexpr uint32_t kGroups = (Order + 3) / 4;  // groups of four samples, the newest first
    constexpr uint32_t kStart = 4 * kGroups;
    uint32_t i = from;
    if (i < kStart) {
        i = kStart < count ? kStart : count;
        kLoops[Order - 1](x + from - Order, coefs, shift, i - from + Order);
    }
    if (i >= count) return;
    // Group g, lane m: the coefficient of sample i - 4g - 4 + m.
    int32x4_t col[kGroups];
    for (uint32_t g = 0; g < kGroups; ++g) {
        int32_t lanes[4];
        for (uint32_t m = 0; m < 4; ++m) {
            const uint32_t j = 4 * g + 3 - m;
            lanes[m] = j < Order ? coefs[j] : 0;
        }
        col[g] = vld1q_s32(lanes);
    }
    int32x4_t recent = vld1q_s32(x + i - 4);
#if defined(__aarch64__)
    const uint32_t sh = static_cast<uint32_t>(shift);
#else
    const int64x1_t down = vdup_n_s64(-static_cast<int64_t>(shift));
#endif
    for (; i < count; ++i) {
        int64x2_t acc = vmull_s32(vget_low_s32(recent), vget_low_s32(col[0]));
        acc = vmlal_s32(acc, vget_high_s32(recent), vget_high_s32(col[0]));
        for (uint32_t g = 1; g < kGroups; ++g) {
            const int32x4_t v = vld1q_s32(x + i - 4 * g - 4);
            acc = vmlal_s32(acc, vget_low_s32(v), vget_low_s32(col[g]));
            acc = vmlal_s32(acc, vget_high_s32(v), vget_high_s32(col[g]));
        }
#if defined(__aarch64__)
        const uint32_t p = static_cast<uint32_t>(vaddvq_s64(acc) >> sh);
#else
        const int64x1_t sum = vadd_s64(vget_low_s64(acc), vget_high_s64(acc));
        const uint32_t p = vget_lane_u32(vreinterpret_u32_s64(vshl_s64(sum, down)), 0);
#endif
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + p);
        x[i] = v;
        recent = vextq_s32(recent, vdupq_n_s32(v), 1);
    }
}

constexpr auto kNeon64Loops = order_table<1>([](auto order) -> LpcLoop {
    return [](int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
        lpc_neon64<decltype(order)::value>(x, coefs, shift, count);
    };
});

// Four samples per pass in 32-bit lanes: the products of samples before the
// pass in vectors, those of the pass's own samples (at most three per
// sample) one after another. The first samples up to a multiple of four,
// and whatever the limit refuses, go through the 64-bit loop.
template <uint32_t Order>
void lpc_neon32(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count, uint32_t limit) {
    constexpr uint32_t kStart = (Order + 3) / 4 * 4;
    auto c = [&](uint32_t j) { return j < Order ? coefs[j] : 0; };
    uint32_t i = kStart < count ? kStart : count;
    kLoops[Order - 1](x, coefs, shift, i);
    const uint32_t span = 2 * limit;
    if (sum32_within(x + Order, i - Order, limit) && count - i >= 4) {
        int32x4_t col[Order];
        for (uint32_t d = 1; d <= Order; ++d) {
            const int32_t lanes[4] = {c(d - 1), c(d), c(d + 1), c(d + 2)};
            col[d - 1] = vld1q_s32(lanes);
        }
        const uint32_t c0 = static_cast<uint32_t>(c(0)), c1 = static_cast<uint32_t>(c(1)),
                       c2 = static_cast<uint32_t>(c(2));
        const uint32x4_t limitv = vdupq_n_u32(limit), spanv = vdupq_n_u32(span);
        int32x4_t prev = vld1q_s32(x + i - 4);
        auto q = [shift](uint32_t sum) { return static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift); };
        for (; count - i >= 4; i += 4) {
            int32_t *p = x + i;
            int32x4_t newest = vdupq_n_s32(0), older = vdupq_n_s32(0);
            neon_older_terms<Order, 1>(newest, older, col, p, prev);
            const uint32x4_t v = vreinterpretq_u32_s32(vaddq_s32(older, newest));
            const uint32x4_t e = vreinterpretq_u32_s32(vld1q_s32(p));
            const uint32_t x0 = vgetq_lane_u32(e, 0) + q(vgetq_lane_u32(v, 0));
            const uint32_t x1 = vgetq_lane_u32(e, 1) + q(vgetq_lane_u32(v, 1) + c0 * x0);
            const uint32_t x2 = vgetq_lane_u32(e, 2) + q(vgetq_lane_u32(v, 2) + c1 * x0 + c0 * x1);
            const uint32_t x3 = vgetq_lane_u32(e, 3) + q(vgetq_lane_u32(v, 3) + c2 * x0 + c1 * x1 + c0 * x2);
            const uint32x4_t xv =
                vcombine_u32(vset_lane_u32(x1, vdup_n_u32(x0), 1), vset_lane_u32(x3, vdup_n_u32(x2), 1));
            // A sample past the limit may have made the later ones' sums
            // wrong: the pass is left to the 64-bit loop, residuals intact.
            const uint32x4_t out = vcgtq_u32(vaddq_u32(xv, limitv), spanv);
            const uint32x2_t any = vorr_u32(vget_low_u32(out), vget_high_u32(out));
            if (FLACDEC_UNLIKELY(vget_lane_u32(vpmax_u32(any, any), 0) != 0)) break;
            prev = vreinterpretq_s32_u32(xv);
            vst1q_s32(p, prev);
        }
    }
    if (i < count) lpc_neon64<Order>(x, coefs, shift, count, i);
}

using NeonLoop = void (*)(int32_t *, const int32_t *, int32_t, uint32_t, uint32_t);

// Below order 3 the scalar loops, with two products at most, are as fast;
// blocks shorter than 256 samples (192-sample blocks measured) do not repay
// the vector set-up.
constexpr uint32_t kMinNeonOrder = 3;
constexpr uint32_t kMinNeonBlock = 256;
// The 64-bit sum in lanes pays from order 3 too.
constexpr uint32_t kMinNeon64Order = 3;

constexpr auto kNeonLoops =
    order_table<kMinNeonOrder>([](auto order) -> NeonLoop { return &lpc_neon32<order()>; });
#endif

}  // namespace

void lpc_restore(int32_t *x, uint32_t order, int32_t shift, const int32_t *coefs, uint32_t count) {
    if (order < 1 || order > 32 || count <= order) return;
    if (shift < 0) return;  // the prediction is 0: samples are the residuals
    if (shift > 63) shift = 63;  // only a host calling the filter itself can ask for more
#if defined(FLACDEC_HAVE_ISA_CLONES)
    if (order >= kMinQuadOrder && kCpuKernels.wideLpc) {
        kQuadLoops[order - kMinQuadOrder](x, coefs, shift, count);
        return;
    }
#endif
#if defined(__ARM_NEON)
    if (order >= kMinNeonOrder && shift <= 31 && count >= kMinNeonBlock) {
        // Loud deep samples already leave the limit in the warm-up.
        const uint32_t limit = sum32_sample_limit(coefs, order);
        if (limit && sum32_within(x, order, limit)) {
            kNeonLoops[order - kMinNeonOrder](x, coefs, shift, count, limit);
            return;
        }
    }
    // The rest: loud deep samples, shifts beyond 31, short blocks.
    if (order >= kMinNeon64Order && count >= kMinNeonBlock) {
        kNeon64Loops[order - 1](x, coefs, shift, count);
        return;
    }
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
    if (shift <= 31) {
        const uint32_t limit = sum32_sample_limit(coefs, order);
        if (limit && sum32_within(x, order, limit)) {
            const uint32_t from = kSum32Loops[order - 1](x, coefs, shift, count, limit);
            if (from < count) kLoops[order - 1](x + from - order, coefs, shift, count - from + order);
            return;
        }
    }
#endif
    scalar_loop(order)(x, coefs, shift, count);
}

void lpc_restore_pair(int32_t *xa, uint32_t orderA, int32_t shiftA, const int32_t *coefsA, int32_t *xb,
                      uint32_t orderB, int32_t shiftB, const int32_t *coefsB, uint32_t count) {
#if defined(FLACDEC_HAVE_ISA_CLONES)
    const uint32_t higher = orderA > orderB ? orderA : orderB;
    const uint32_t order = higher > kMinPairOrder ? higher : kMinPairOrder;
    const bool usual = orderA >= 1 && orderB >= 1 && order <= 32 && shiftA >= 0 && shiftA <= 32 && shiftB >= 0 &&
                       shiftB <= 32;
    // A short block gains nothing from the pair.
    if (usual && count >= order + 16 && kCpuKernels.wideLpc) {
        // The lower order's coefficients padded with zeros, which add
        // nothing to a sum, and its samples up to the common order restored
        // first, one at a time.
        int32_t ca[32] = {}, cb[32] = {};
        for (uint32_t j = 0; j < orderA; ++j) ca[j] = coefsA[j];
        for (uint32_t j = 0; j < orderB; ++j) cb[j] = coefsB[j];
        if (orderA < order) kLoopsV3[orderA - 1](xa, coefsA, shiftA, order);
        if (orderB < order) kLoopsV3[orderB - 1](xb, coefsB, shiftB, order);
        const uint32_t done = kPairLoops[order - kMinPairOrder](xa, ca, shiftA, xb, cb, shiftB, count);
        if (done < count) {  // fewer than four samples
            const uint32_t from = done - order;
            kLoopsV3[order - 1](xa + from, ca, shiftA, count - from);
            kLoopsV3[order - 1](xb + from, cb, shiftB, count - from);
        }
        return;
    }
#endif
    lpc_restore(xa, orderA, shiftA, coefsA, count);
    lpc_restore(xb, orderB, shiftB, coefsB, count);
}

}  // namespace flacdec

extern "C" uint32_t FLACDec_LPCFilter(int32_t *x, uint32_t order, uint32_t shift, const int32_t *coefs,
                                      uint32_t count, uint32_t *error) {
    if (!x || !coefs) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 0;
    }
    flacdec::lpc_restore(x, order, static_cast<int32_t>(shift), coefs, count);
    return 1;
}
