// SPDX-License-Identifier: BSD-3-Clause
// Linear prediction with a 32-bit sum where it provably fits: the limit it
// holds within, for the NEON loops too, and the scalar loop of 32-bit
// processors.
#include <cstdint>

#include "common/compiler.h"
#include "common/cpu_kernels.h"
#include "subframe/lpc_kernels.h"

#if defined(__ARM_NEON) || UINTPTR_MAX == 0xFFFFFFFFu
namespace flacdec {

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

#if UINTPTR_MAX == 0xFFFFFFFFu
namespace {

// The scalar loop with the 32-bit sum, two samples per pass: each sample and
// coefficient loaded serves both sums (sample i - 1 - j takes c[j] in the
// first, c[j + 1] in the second), and the second sum takes the first sample
// last. Returns where it stopped: count, or the sample after the first one
// past the limit (that one is exact: every sample in its sum was within).
// A pass checks its two samples at once, against the largest power of two
// not above the limit, 2^m: -2^m <= x < 2^m is x ^ (x >> 31) below 2^m, and
// both are when their OR is, one test of the bits from m up. That keeps a
// single value live for the check, and the registers it frees hold the
// coefficients; the stricter bound only hands a loud block to the 64-bit
// loop a little sooner.
template <uint32_t Order>
FLACDEC_WRAPS FLACDEC_NOINLINE uint32_t lpc_loop32(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count,
                                     uint32_t limit) {
    // A local copy: the stores into the block cannot change it.
    uint32_t c[Order];
    for (uint32_t j = 0; j < Order; ++j) c[j] = static_cast<uint32_t>(coefs[j]);
    uint32_t *const u = reinterpret_cast<uint32_t *>(x);
    const uint32_t outside = 0u - (0x80000000u >> __builtin_clz(limit));  // the bits from m up; limit > 0
    auto q = [shift](uint32_t sum) { return static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift); };
    auto folded = [](uint32_t v) { return v ^ static_cast<uint32_t>(static_cast<int32_t>(v) >> 31); };
    uint32_t *p = u + Order;
    uint32_t *const end = u + count;
    for (; end - p >= 2; p += 2) {
        uint32_t a = c[Order - 1] * p[-static_cast<int32_t>(Order)], b = 0;
        newest_last<Order - 1>([&](uint32_t j) {
            const uint32_t v = p[-1 - static_cast<int32_t>(j)];
            a += c[j] * v;
            b += c[j + 1] * v;
        });
        const uint32_t x0 = p[0] + q(a);
        p[0] = x0;
        const uint32_t q1 = q(b + c[0] * x0);
        const uint32_t x1 = p[1] + q1;
        p[1] = x1;
        if (FLACDEC_UNLIKELY(((folded(x0) | folded(x1)) & outside) != 0)) {
            const uint32_t i = static_cast<uint32_t>(p - u);
            if ((folded(x0) & outside) == 0) return i + 2;
            p[1] = x1 - q1;  // its sum took a sample past the bound: the residual back
            return i + 1;
        }
    }
    uint32_t i = static_cast<uint32_t>(p - u);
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

}  // namespace

uint32_t lpc_sum32(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count, uint32_t limit) {
    return kSum32Loops[order - 1](x, coefs, shift, count, limit);
}
#endif

}  // namespace flacdec
#endif
