// SPDX-License-Identifier: BSD-3-Clause
// Sample reconstruction in place over the residuals: the fixed polynomial
// predictors and the quantised linear predictor. Sample arithmetic wraps at
// 32 bits, so it is done on the unsigned view of the samples; the linear
// predictor's sum is accumulated in 64 bits and shifted arithmetically.
#pragma once

#include <cstdint>

#include "subframe/isa_clones.h"

namespace flacdec {

// Orders outside 1-4 leave the block alone (order 0: samples are the residuals).
void fixed_restore(int32_t *x, uint32_t order, uint32_t count);

// Order 1-32; count is the whole block, warm-up samples included. Streams
// give shifts of 0-15 (the subframe refuses a negative one); for a host's
// own call, a negative shift predicts 0 (the samples stay the residuals)
// and one above 63 acts as 63.
void lpc_restore(int32_t *x, uint32_t order, int32_t shift, const int32_t *coefs, uint32_t count);

// lpc_restore on two blocks of the same length (two channels of a frame),
// with the same results; where the processor allows, both run in one loop.
// kLpcPairLoop: builds with that loop; elsewhere a channel's restore gains
// nothing from waiting for another's.
#if defined(FLACDEC_HAVE_ISA_CLONES)
inline constexpr bool kLpcPairLoop = true;
#else
inline constexpr bool kLpcPairLoop = false;
#endif
void lpc_restore_pair(int32_t *xa, uint32_t orderA, int32_t shiftA, const int32_t *coefsA, int32_t *xb,
                      uint32_t orderB, int32_t shiftB, const int32_t *coefsB, uint32_t count);

}  // namespace flacdec
