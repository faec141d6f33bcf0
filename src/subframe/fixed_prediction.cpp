// SPDX-License-Identifier: BSD-3-Clause
// Fixed polynomial prediction of order 0-4.
#include "common/compiler.h"
#include "flacdec.h"
#include "subframe/prediction.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace flacdec {
namespace {

#if defined(__SSE2__)
// A predictor of order k makes the k-th difference of the samples equal the
// residual, so the samples are the residuals summed k times over, each sum
// starting from the warm-up's difference of that order. The sums run four
// samples at a time (a prefix sum within the vector plus the carry of the
// last sample before it); 32-bit sums wrap like the rule's arithmetic, so the
// result is the same. Returns the position of the first sample not done.
template <uint32_t Order>
FLACDEC_WRAPS uint32_t fixed_sums(uint32_t *u, uint32_t count) {
    // carry[j]: the difference of order j at the sample before the block, in
    // every lane; from the warm-up at first.
    __m128i carry[Order];
    uint32_t d[Order];
    for (uint32_t j = 0; j < Order; ++j) d[j] = u[Order - 1 - j];  // d[j] = x[k - 1 - j]
    // Differences at sample k - 1: of order j from samples k - 1 - j ... k - 1.
    uint32_t diff[Order];
    for (uint32_t j = 0; j < Order; ++j) {
        diff[j] = d[0];
        for (uint32_t m = 0; m + 1 < Order - j; ++m) d[m] = d[m] - d[m + 1];
    }
    for (uint32_t j = 0; j < Order; ++j) carry[j] = _mm_set1_epi32(static_cast<int32_t>(diff[j]));
    uint32_t i = Order;
    for (; count - i >= 4; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
        for (uint32_t j = Order; j-- > 0;) {
            v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi32(v, carry[j]);
            carry[j] = _mm_shuffle_epi32(v, 0xFF);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(u + i), v);
    }
    return i;
}
#endif

}  // namespace

FLACDEC_WRAPS void fixed_restore(int32_t *x, uint32_t order, uint32_t count) {
    if (order < 1 || order > 4 || count <= order) return;
    // int32_t and uint32_t may alias; the unsigned view makes wrapping defined.
    uint32_t *u = reinterpret_cast<uint32_t *>(x);
#if defined(__SSE2__)
    // The rest of the block, fewer than four samples, by the plain rule.
    uint32_t from = order;
    switch (order) {
    case 1: from = fixed_sums<1>(u, count); break;
    case 2: from = fixed_sums<2>(u, count); break;
    case 3: from = fixed_sums<3>(u, count); break;
    default: from = fixed_sums<4>(u, count); break;
    }
    if (from == count) return;
    u += from - order;
    count -= from - order;
#endif
    switch (order) {
    case 1: {
        uint32_t a = u[0];
        for (uint32_t i = 1; i < count; ++i) u[i] = a = u[i] + a;
        break;
    }
    case 2: {
        uint32_t a = u[1], b = u[0];
        for (uint32_t i = 2; i < count; ++i) {
            const uint32_t v = u[i] + 2 * a - b;
            b = a;
            u[i] = a = v;
        }
        break;
    }
    case 3: {
        uint32_t a = u[2], b = u[1], c = u[0];
        for (uint32_t i = 3; i < count; ++i) {
            const uint32_t v = u[i] + 3 * (a - b) + c;
            c = b;
            b = a;
            u[i] = a = v;
        }
        break;
    }
    default: {
        uint32_t a = u[3], b = u[2], c = u[1], d = u[0];
        for (uint32_t i = 4; i < count; ++i) {
            const uint32_t v = u[i] + 4 * (a + c) - 6 * b - d;
            d = c;
            c = b;
            b = a;
            u[i] = a = v;
        }
        break;
    }
    }
}

}  // namespace flacdec

extern "C" uint32_t FLACDec_FixedPrediction(int32_t *x, uint32_t order, uint32_t count, uint32_t *error) {
    if (!x) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 0;
    }
    flacdec::fixed_restore(x, order, count);
    return 1;
}
