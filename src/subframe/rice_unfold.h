// SPDX-License-Identifier: BSD-3-Clause
// A Rice code's folded value back to its residual: even values are the
// residuals from 0 up, odd ones those below 0 (0, -1, 1, -2, ...).
#pragma once

#include <cstdint>

#include "common/compiler.h"

namespace flacdec {

// Logical shift: folded values of 2^31 and above come from long quotients
// and are legal; they unfold to residuals of 2^30 and above, or below -2^30.
FLACDEC_WRAPS constexpr int32_t rice_unfold(uint32_t u) { return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u))); }

// The folded value a residual was coded from: rice_fold(rice_unfold(u)) == u.
FLACDEC_WRAPS constexpr uint32_t rice_fold(int32_t v) {
    const uint32_t w = static_cast<uint32_t>(v);
    return (w << 1) ^ (0u - (w >> 31));
}
static_assert(rice_fold(rice_unfold(0)) == 0 && rice_fold(rice_unfold(1)) == 1 &&
              rice_fold(rice_unfold(0xFFFFFFFEu)) == 0xFFFFFFFEu && rice_fold(rice_unfold(0xFFFFFFFFu)) == 0xFFFFFFFFu);

}  // namespace flacdec
