// SPDX-License-Identifier: BSD-3-Clause
// The subframe header: a padding bit, the six-bit type code and the
// wasted-bits flag, then (when flagged) the unary wasted-bits count.
#pragma once

#include <array>
#include <cstdint>

namespace flacdec {

// Type codes. Those not named here are reserved.
inline constexpr uint32_t kTypeConstant = 0;
inline constexpr uint32_t kTypeVerbatim = 1;
inline constexpr uint32_t kTypeFixed = 8;  // fixed predictor of order 0, up to order 4 at code 12
inline constexpr uint32_t kTypeLpc = 32;   // linear predictor of order 1, up to order 32 at code 63
inline constexpr uint32_t kMaxFixedOrder = 4;

enum class SubframeKind : uint8_t {
    constant,
    verbatim,
    fixed,
    lpc,
    refused,  // the padding bit set, or a reserved type code
};

struct SubframeType {
    SubframeKind kind;
    uint8_t order;  // fixed and lpc: the predictor's order, that is its warm-up samples
};

// From the header byte's top seven bits: the padding bit (64 when set), then
// the type code.
constexpr SubframeType subframe_type(uint32_t code) {
    if (code == kTypeConstant) return {SubframeKind::constant, 0};
    if (code == kTypeVerbatim) return {SubframeKind::verbatim, 0};
    if (code >= kTypeFixed && code <= kTypeFixed + kMaxFixedOrder)
        return {SubframeKind::fixed, static_cast<uint8_t>(code - kTypeFixed)};
    if (code >= kTypeLpc && code < 64) return {SubframeKind::lpc, static_cast<uint8_t>(code - kTypeLpc + 1)};
    return {SubframeKind::refused, 0};
}

// Every header byte's type, looked up: the decoder then branches on the kind
// once, as it hands the subframe on.
inline constexpr auto kSubframeTypes = [] {
    std::array<SubframeType, 128> t{};
    for (uint32_t i = 0; i < t.size(); ++i) t[i] = subframe_type(i);
    return t;
}();

struct SubframeHeader {
    SubframeType type;
    uint32_t wastedBits;
};

constexpr SubframeHeader subframe_header(uint32_t headerByte, uint32_t wastedBits) {
    return {kSubframeTypes[(headerByte >> 1) & 0x7Fu], wastedBits};
}

}  // namespace flacdec
