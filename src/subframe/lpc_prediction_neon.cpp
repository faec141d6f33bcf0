// SPDX-License-Identifier: BSD-3-Clause
// Linear prediction in NEON lanes, on builds for NEON (32-bit ARM built for
// it, and every arm64 build).
#include "common/cpu_kernels.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include <cstdint>

#include "subframe/lpc_kernels.h"

namespace flacdec {
namespace {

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
FLACDEC_WRAPS FLACDEC_NOINLINE void neon64_loop(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count, uint32_t from = Order) {
    constexpr uint32_t kGroups = (Order + 3) / 4;  // groups of four samples, the newest first
    constexpr uint32_t kStart = 4 * kGroups;
    uint32_t i = from;
    if (i < kStart) {
        i = kStart < count ? kStart : count;
        lpc_scalar(Order, x + from - Order, coefs, shift, i - from + Order);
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
    int32_t *const end = x + count;
    for (int32_t *p = x + i; p != end; ++p) {
        int64x2_t acc = vmull_s32(vget_low_s32(recent), vget_low_s32(col[0]));
        acc = vmlal_s32(acc, vget_high_s32(recent), vget_high_s32(col[0]));
        for (uint32_t g = 1; g < kGroups; ++g) {
            const int32x4_t v = vld1q_s32(p - 4 * g - 4);
            acc = vmlal_s32(acc, vget_low_s32(v), vget_low_s32(col[g]));
            acc = vmlal_s32(acc, vget_high_s32(v), vget_high_s32(col[g]));
        }
#if defined(__aarch64__)
        const uint32_t q = static_cast<uint32_t>(vaddvq_s64(acc) >> sh);
#else
        const int64x1_t sum = vadd_s64(vget_low_s64(acc), vget_high_s64(acc));
        const uint32_t q = vget_lane_u32(vreinterpret_u32_s64(vshl_s64(sum, down)), 0);
#endif
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(*p) + q);
        *p = v;
        recent = vextq_s32(recent, vdupq_n_s32(v), 1);
    }
}

constexpr auto kNeon64Loops = order_table<1>([](auto order) -> LpcLoop {
    return [](int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
        neon64_loop<decltype(order)::value>(x, coefs, shift, count);
    };
});

// Four samples per pass in 32-bit lanes: the products of samples before the
// pass in vectors, those of the pass's own samples (at most three per
// sample) one after another. The first samples up to a multiple of four,
// and whatever the limit refuses, go through the 64-bit loop.
template <uint32_t Order>
FLACDEC_WRAPS void neon32_loop(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count, uint32_t limit) {
    constexpr uint32_t kStart = (Order + 3) / 4 * 4;
    auto c = [&](uint32_t j) { return j < Order ? coefs[j] : 0; };
    uint32_t i = kStart < count ? kStart : count;
    lpc_scalar(Order, x, coefs, shift, i);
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
    if (i < count) neon64_loop<Order>(x, coefs, shift, count, i);
}

using NeonLoop = void (*)(int32_t *, const int32_t *, int32_t, uint32_t, uint32_t);

// Below order 3 the scalar loops, with two products at most, are as fast;
// blocks shorter than 256 samples (192-sample blocks measured) do not repay
// the vector set-up (kMinNeonOrder, kMinNeonBlock). The 64-bit sum in lanes
// pays from order 3 too.
constexpr auto kNeonLoops =
    order_table<kMinNeonOrder>([](auto order) -> NeonLoop { return &neon32_loop<order()>; });

}  // namespace

void lpc_neon32(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count, uint32_t limit) {
    kNeonLoops[order - kMinNeonOrder](x, coefs, shift, count, limit);
}

void lpc_neon64(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
    kNeon64Loops[order - 1](x, coefs, shift, count);
}

}  // namespace flacdec

#endif
