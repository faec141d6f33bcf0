// SPDX-License-Identifier: BSD-3-Clause
// Linear prediction of order 1-32 with a 64-bit accumulator: the portable
// loops, and the one choice of the loop a block runs (the processors' own
// loops: lpc_kernels.h).
#include <cstddef>
#include <cstdint>

#include "common/compiler.h"
#include "common/cpu_kernels.h"
#include "flacdec.h"
#include "subframe/lpc_kernels.h"
#include "subframe/prediction.h"

namespace flacdec {
namespace {

// One loop per order: with the order a constant the compiler unrolls the
// products and keeps the coefficients in registers.
// Not inlined: the NEON loops hand their blocks' rest to these same loops.
#if UINTPTR_MAX == 0xFFFFFFFFu
// The low word of sum >> shift (0 <= shift <= 31) from the two halves: the
// shift of a 64-bit value by a variable count takes a 32-bit core twice as
// many instructions.
FLACDEC_INLINE uint32_t low_of_shifted(int64_t sum, uint32_t shift) {
    const uint64_t u = static_cast<uint64_t>(sum);
    const uint32_t lo = static_cast<uint32_t>(u), hi = static_cast<uint32_t>(u >> 32);
    return (lo >> shift) | ((hi << 1) << (31 - shift));
}

// One sample at a time from sample i, the products unrolled: a rolled loop
// takes five instructions a product, this one a load of each factor and a
// multiply-accumulate. The samples are loaded afresh for every sample (the
// empty asm hides where p points): carrying them over in registers, as an
// optimiser may, spills them at high orders.
template <uint32_t Order, class Shifted>
FLACDEC_INLINE void one_at_a_time(int32_t *x, const int32_t *c, uint32_t i, uint32_t count, Shifted shifted) {
    for (; i < count; ++i) {
        const int32_t *p = x + i;
        __asm__("" : "+r"(p));
        int64_t sum = 0;
        newest_last<Order>([&](uint32_t j) { sum += static_cast<int64_t>(c[j]) * p[-1 - static_cast<int32_t>(j)]; });
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + shifted(sum));
    }
}

// On 32-bit processors, two samples per pass: each sample and coefficient
// loaded serves both sums (sample i - 1 - j takes c[j] in the first, c[j + 1]
// in the second), and the second sum takes the first sample last.
template <uint32_t Order>
FLACDEC_WRAPS FLACDEC_NOINLINE void lpc_loop(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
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
    if (shift <= 31) {
        const uint32_t sh = static_cast<uint32_t>(shift);
        one_at_a_time<Order>(x, c, i, count, [sh](int64_t sum) { return low_of_shifted(sum, sh); });
    } else {
        one_at_a_time<Order>(x, c, i, count, [shift](int64_t sum) { return static_cast<uint32_t>(sum >> shift); });
    }
}
#else
template <uint32_t Order>
FLACDEC_WRAPS FLACDEC_INLINE void lpc_loop_body(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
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

constexpr auto kLoops = order_table<1>([](auto order) -> LpcLoop { return &lpc_loop<order()>; });
#if defined(FLACDEC_HAVE_ISA_CLONES)
constexpr auto kLoopsV3 = order_table<1>([](auto order) -> LpcLoop { return &lpc_loop_v3<order()>; });
#endif

LpcLoop scalar_loop(uint32_t order) {
#if defined(FLACDEC_HAVE_ISA_CLONES)
    if (kCpuKernels.x86v3) return kLoopsV3[order - 1];
#endif
    return kLoops[order - 1];
}

}  // namespace

void lpc_scalar(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
    scalar_loop(order)(x, coefs, shift, count);
}

// The choice of the loop a block runs, once per block: the processor's
// own loops where the build has them and they apply, the portable one
// otherwise.
void lpc_restore(int32_t *x, uint32_t order, int32_t shift, const int32_t *coefs, uint32_t count) {
    if (order < 1 || order > 32 || count <= order) return;
    if (shift < 0) return;  // the prediction is 0: samples are the residuals
    if (shift > 63) shift = 63;  // only a host calling the filter itself can ask for more
    if constexpr (kWideLpcBuilt) {
        if (order >= kMinQuadOrder && kCpuKernels.wideLpc) {
            lpc_quad_avx2(order, x, coefs, shift, count);
            return;
        }
    }
    if constexpr (kNeonLpc) {
        if (order >= kMinNeonOrder && count >= kMinNeonBlock) {
            // Loud deep samples already leave the limit in the warm-up.
            const uint32_t limit = shift <= 31 ? sum32_sample_limit(coefs, order) : 0;
            if (limit && sum32_within(x, order, limit)) {
                lpc_neon32(order, x, coefs, shift, count, limit);
            } else {
                // Loud deep samples, shifts beyond 31.
                lpc_neon64(order, x, coefs, shift, count);
            }
            return;
        }
    }
    if constexpr (kSum32Lpc) {
        if (shift <= 31) {
            const uint32_t limit = sum32_sample_limit(coefs, order);
            if (limit && sum32_within(x, order, limit)) {
                const uint32_t from = lpc_sum32(order, x, coefs, shift, count, limit);
                if (from < count) lpc_scalar(order, x + from - order, coefs, shift, count - from + order);
                return;
            }
        }
    }
    lpc_scalar(order, x, coefs, shift, count);
}

void lpc_restore_pair(int32_t *xa, uint32_t orderA, int32_t shiftA, const int32_t *coefsA, int32_t *xb,
                      uint32_t orderB, int32_t shiftB, const int32_t *coefsB, uint32_t count) {
    if constexpr (kWideLpcBuilt) {
        const uint32_t higher = orderA > orderB ? orderA : orderB;
        const uint32_t order = higher > kMinPairOrder ? higher : kMinPairOrder;
        const bool usual = orderA >= 1 && orderB >= 1 && order <= 32 && shiftA >= 0 && shiftA <= 32 &&
                           shiftB >= 0 && shiftB <= 32;
        // A short block gains nothing from the pair.
        if (usual && count >= order + 16 && kCpuKernels.wideLpc) {
            lpc_pair_avx2(xa, orderA, shiftA, coefsA, xb, orderB, shiftB, coefsB, count);
            return;
        }
    }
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
