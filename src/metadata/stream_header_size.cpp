// SPDX-License-Identifier: BSD-3-Clause
// How far a stream's marker and metadata reach, from the bytes alone: what a
// host needs to size its first window before it hands the decoder anything.
#include <cstring>

#include "flacdec.h"

namespace {

constexpr uint8_t kMarker[4] = {'f', 'L', 'a', 'C'};
constexpr uint32_t kBlockHeaderBytes = 4;

// Offset of the first complete marker, or size when there is none.
uint32_t find_marker(const uint8_t *p, uint32_t size) {
    for (uint32_t i = 0; i + sizeof kMarker <= size; ++i) {
        if (p[i] == kMarker[0] && std::memcmp(p + i, kMarker, sizeof kMarker) == 0) return i;
    }
    return size;
}

uint32_t fail(uint32_t *error, uint32_t code) {
    if (error) *error = code;
    return 1;
}

}  // namespace

extern "C" uint32_t FLACDec_GetStreamHeaderSize(const uint8_t *input, uint32_t size, uint32_t *needed,
                                                uint32_t *error) {
    if (!needed) return fail(error, FLACDEC_ERR_NULL_POINTER);
    *needed = 0;
    if (!input) return fail(error, FLACDEC_ERR_NO_INPUT);
    const uint32_t marker = find_marker(input, size);
    if (marker == size) return fail(error, FLACDEC_ERR_NO_STREAM_MARKER);
    // 64-bit: a chain of 24-bit lengths can pass what a 32-bit size holds.
    uint64_t pos = uint64_t{marker} + sizeof kMarker;
    uint64_t want;  // the input size that lets the walk go on
    for (;;) {
        if (pos + kBlockHeaderBytes > size) {
            want = pos + kBlockHeaderBytes;
            break;
        }
        const uint8_t *h = input + pos;
        pos += kBlockHeaderBytes + ((uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3]);
        if (h[0] & 0x80u) {  // the last block
            if (pos > size) {
                want = pos;
                break;
            }
            *needed = static_cast<uint32_t>(pos);
            if (error) *error = FLACDEC_SUCCESS;
            return 0;
        }
    }
    *needed = want > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(want);
    return fail(error, FLACDEC_ERR_BUFFER);
}
