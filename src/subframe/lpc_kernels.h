// SPDX-License-Identifier: BSD-3-Clause
// The linear-prediction loops of each processor, for the one choice among
// them in lpc_prediction.cpp (lpc_restore, lpc_restore_pair). Each is
// declared on every build and defined only where it is built; the choice
// names it only behind the build's constants (common/cpu_kernels.h), so a
// loop a build lacks is never called.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/compiler.h"

namespace flacdec {

using LpcLoop = void (*)(int32_t *, const int32_t *, int32_t, uint32_t);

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

// f(j) for j = N - 1 down to 0, unrolled: the oldest sample's product first.
template <uint32_t N, class F, std::size_t... K>
FLACDEC_INLINE void newest_last(F &&f, std::index_sequence<K...>) {
    (f(static_cast<uint32_t>(N - 1 - K)), ...);
}
template <uint32_t N, class F>
FLACDEC_INLINE void newest_last(F &&f) {
    newest_last<N>(f, std::make_index_sequence<N>{});
}

// Portable (lpc_prediction.cpp): the loop of each order, the oracle of every
// other and the one that finishes their blocks; as built for this processor.
// Restores x[order ... count - 1].
void lpc_scalar(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count);

// x86-64 with AVX2 (lpc_prediction_x86.cpp), when kCpuKernels.wideLpc: four
// samples per pass, from order kMinQuadOrder; two channels in one loop, the
// lower order run as kMinPairOrder or the higher one, shifts 0-32, blocks of
// at least the order + 16 samples.
inline constexpr uint32_t kMinQuadOrder = 3;
inline constexpr uint32_t kMinPairOrder = 3;
void lpc_quad_avx2(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count);
void lpc_pair_avx2(int32_t *xa, uint32_t orderA, int32_t shiftA, const int32_t *coefsA, int32_t *xb, uint32_t orderB,
                   int32_t shiftB, const int32_t *coefsB, uint32_t count);

// The sum in 32 bits while every sample entering it lies within +-limit
// (lpc_prediction_sum32.cpp), on 32-bit processors and NEON builds: the
// limit (0 when the coefficients allow none) and its check.
uint32_t sum32_sample_limit(const int32_t *coefs, uint32_t order);
bool sum32_within(const int32_t *x, uint32_t n, uint32_t limit);
// 32-bit processors: restores from sample `order` on with the 32-bit sum and returns where it
// stopped: count, or the sample after the first one past the limit.
uint32_t lpc_sum32(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count, uint32_t limit);

// NEON (lpc_prediction_neon.cpp): four samples per pass in 32-bit lanes
// while the limit holds, the 64-bit sum in lanes otherwise; from order
// kMinNeonOrder and blocks of kMinNeonBlock samples.
inline constexpr uint32_t kMinNeonOrder = 3;
inline constexpr uint32_t kMinNeonBlock = 256;
void lpc_neon32(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count, uint32_t limit);
void lpc_neon64(uint32_t order, int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count);

}  // namespace flacdec
