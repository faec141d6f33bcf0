// SPDX-License-Identifier: BSD-3-Clause
// Linear prediction on x86-64 processors with AVX2 and BMI2, chosen when the
// library loads (kCpuKernels.wideLpc): four samples per pass, and two
// channels of a frame in one loop.
#include "common/cpu_kernels.h"

#if defined(FLACDEC_HAVE_ISA_CLONES)
#include <immintrin.h>

#include <cstdint>

#include "subframe/lpc_kernels.h"

namespace flacdec {
namespace {

#define FLACDEC_AVX2_INLINE FLACDEC_WRAPS inline __attribute__((target("avx2,bmi2"), always_inline))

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
FLACDEC_WRAPS __attribute__((target("avx2,bmi2"))) void quad_loop(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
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
FLACDEC_WRAPS __attribute__((target("avx2,bmi2"))) uint32_t pair_loop(int32_t *xa, const int32_t *ca, int32_t sa, int32_t *xb,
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

// Below order 3 the scalar loops, whose products all stay in registers, take
// fewer instructions.
constexpr auto kQuadLoops =
    order_table<kMinQuadOrder>([](auto order) -> LpcLoop { return &quad_loop<order()>; });

using PairLoop = uint32_t (*)(int32_t *, const int32_t *, int32_t, int32_t *, const int32_t *, int32_t, uint32_t);

constexpr auto kPairLoops =
    order_table<kMinPairOrder>([](auto order) -> PairLoop { return &pair_loop<order()>; });

}  // namespace

void lpc_quad_avx2(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
    kQuadLoops[order - kMinQuadOrder](x, coefs, shift, count);
}

void lpc_pair_avx2(int32_t *xa, uint32_t orderA, int32_t shiftA, const int32_t *coefsA, int32_t *xb, uint32_t orderB,
                   int32_t shiftB, const int32_t *coefsB, uint32_t count) {
    const uint32_t higher = orderA > orderB ? orderA : orderB;
    const uint32_t order = higher > kMinPairOrder ? higher : kMinPairOrder;
    // The lower order's coefficients padded with zeros, which add nothing to
    // a sum, and its samples up to the common order restored first, one at
    // a time.
    int32_t ca[32] = {}, cb[32] = {};
    for (uint32_t j = 0; j < orderA; ++j) ca[j] = coefsA[j];
    for (uint32_t j = 0; j < orderB; ++j) cb[j] = coefsB[j];
    if (orderA < order) lpc_scalar(orderA, xa, coefsA, shiftA, order);
    if (orderB < order) lpc_scalar(orderB, xb, coefsB, shiftB, order);
    const uint32_t done = kPairLoops[order - kMinPairOrder](xa, ca, shiftA, xb, cb, shiftB, count);
    if (done < count) {  // fewer than four samples
        const uint32_t from = done - order;
        lpc_scalar(order, xa + from, ca, shiftA, count - from);
        lpc_scalar(order, xb + from, cb, shiftB, count - from);
    }
}

}  // namespace flacdec

#endif
