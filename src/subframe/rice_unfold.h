// SPDX-License-Identifier: BSD-3-Clause
// A Rice code's folded value back to its residual: even values are the
// residuals from 0 up, odd ones those below 0 (0, -1, 1, -2, ...).
#pragma once

#include <cstdint>

namespace flacdec {

// Logical shift: folded values of 2^31 and above come from long quotients
// and are legal; they unfold to residuals of 2^30 and above, or below -2^30.
constexpr int32_t rice_unfold(uint32_t u) { return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u))); }

}  // namespace flacdec
