// SPDX-License-Identifier: BSD-3-Clause
// FLAC's UTF-8-like frame and sample numbers, decoded from their bytes: one
// rule for the reader's coded-number calls and for the frame header parser.
#pragma once

#include <cstdint>

namespace flacdec {

// Frame numbers have up to 31 bits (six bytes); the numbers of a frame's
// first sample, with variable block sizes, up to 36 (seven bytes).
enum class CodedNumberWidth { bits31, bits36 };

inline constexpr uint32_t kMaxCodedNumberBytes = 7;

// What the readers store for an invalid lead byte: all ones of the width,
// which no valid code yields.
constexpr uint64_t invalid_coded_number(CodedNumberWidth width) {
    return width == CodedNumberWidth::bits36 ? ~uint64_t{0} : 0xFFFFFFFFu;
}

// Continuation bytes after the lead byte, or -1 for a lead byte that no
// number of the width starts with.
constexpr int coded_number_continuation(uint32_t lead, CodedNumberWidth width) {
    if (lead < 0x80u) return 0;
    if ((lead & 0xE0u) == 0xC0u) return 1;
    if ((lead & 0xF0u) == 0xE0u) return 2;
    if ((lead & 0xF8u) == 0xF0u) return 3;
    if ((lead & 0xFCu) == 0xF8u) return 4;
    if ((lead & 0xFEu) == 0xFCu) return 5;
    if (width == CodedNumberWidth::bits36 && lead == 0xFEu) return 6;
    return -1;
}

// The value: the lead byte's value bits, then six bits from each
// continuation byte, whose top bits are not examined.
constexpr uint64_t coded_number_value(uint32_t lead, const uint8_t *continuation, int count) {
    uint64_t v = count == 0 ? lead : (lead & (0x3Fu >> count));
    for (int i = 0; i < count; ++i) v = (v << 6) | (continuation[i] & 0x3Fu);
    return v;
}

}  // namespace flacdec
