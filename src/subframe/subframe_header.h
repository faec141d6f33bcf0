// SPDX-License-Identifier: BSD-3-Clause
// The subframe header: a padding bit, the six-bit type code and the
// wasted-bits flag, then (when flagged) the unary wasted-bits count.
#pragma once

#include <cstdint>

namespace flacdec {

// Type codes. Those not named here are reserved.
inline constexpr uint32_t kTypeConstant = 0;
inline constexpr uint32_t kTypeVerbatim = 1;
inline constexpr uint32_t kTypeFixed = 8;  // fixed predictor of order 0, up to order 4 at code 12
inline constexpr uint32_t kTypeLpc = 32;   // linear predictor of order 1, up to order 32 at code 63
inline constexpr uint32_t kMaxFixedOrder = 4;

enum class SubframeKind : uint32_t {
    constant,
    verbatim,
    fixed,
    lpc,
    refused,  // the padding bit set, or a reserved type code
};

struct SubframeHeader {
    SubframeKind kind;
    uint32_t order;  // fixed and lpc: the predictor's order, that is its warm-up samples
    uint32_t wastedBits;
};

constexpr SubframeHeader subframe_header(uint32_t headerByte, uint32_t wastedBits) {
    SubframeHeader h{SubframeKind::refused, 0, wastedBits};
    if (headerByte & 0x80u) return h;
    const uint32_t type = (headerByte >> 1) & 0x3Fu;
    if (type == kTypeConstant) {
        h.kind = SubframeKind::constant;
    } else if (type == kTypeVerbatim) {
        h.kind = SubframeKind::verbatim;
    } else if (type >= kTypeFixed && type <= kTypeFixed + kMaxFixedOrder) {
        h.kind = SubframeKind::fixed;
        h.order = type - kTypeFixed;
    } else if (type >= kTypeLpc) {
        h.kind = SubframeKind::lpc;
        h.order = type - kTypeLpc + 1;
    }
    return h;
}

}  // namespace flacdec
