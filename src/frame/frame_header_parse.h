// SPDX-License-Identifier: BSD-3-Clause
// FLAC's frame header parsed from its bytes alone: no instance, no reader.
// The decoder feeds it the bytes it reads; a caller holding a buffer (a
// frame probe, a seek) hands it the bytes at a sync code.
#pragma once

#include <cstdint>

#include "bitstream/coded_number.h"
#include "common/status.h"
#include "flacdec.h"

namespace flacdec {

// The longest header: sync code, two code bytes, the longest coded number,
// two tails of two bytes and the CRC-8.
inline constexpr uint32_t kMaxFrameHeaderBytes = 2 + 2 + kMaxCodedNumberBytes + 2 + 2 + 1;
static_assert(kMaxFrameHeaderBytes == 16);

// A sync code: 0xFF, then 0xF8 to 0xFB (the low bits are the reserved bit
// and the blocking strategy).
inline constexpr uint8_t kSyncFirstByte = 0xFF;
constexpr bool is_sync_second_byte(uint32_t b) { return (b & 0xFCu) == 0xF8u; }
// Two bytes at p that begin a sync code.
constexpr bool sync_code_at(const uint8_t *p) { return p[0] == kSyncFirstByte && is_sync_second_byte(p[1]); }

struct ParsedFrameHeader {
    uint32_t blockSize;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t channelAssignment;  // a ChannelAssignment
    uint32_t bitsPerSample;
    uint32_t variableBlocking;   // the blocking-strategy bit
    uint64_t codedNumber;        // frame number, or first sample with variable blocking
    // ok: the header's bytes, sync code and CRC-8 included. cut: the fewest
    // bytes the parse must see to go on. corrupt_frame: the bytes examined.
    uint32_t length;
};

// Parses the header at bytes[0] (the 0xFF of the sync code) from `size`
// bytes: ok for a whole header whose CRC-8 matches and whose every code is
// usable; cut when the bytes end before the verdict; corrupt_frame for a
// header that is not usable. `streamInfo` is the stream's information, or null when none is
// known: it supplies rate and width codes 0, picks the 36-bit form of the
// coded number when its block sizes differ, and a header whose width differs
// from its bitsPerSample is refused. The CRC-8 covers exactly the header's
// bytes before the CRC byte. Verdicts that an early byte decides (sample-rate
// code 15, a width unlike the stream's, a coded number's bad lead byte) come
// as soon as that byte is given; everything else after the CRC-8 byte.
Status parse_frame_header_bytes(const uint8_t *bytes, uint32_t size, const FLACDecStreamInfo *streamInfo,
                                ParsedFrameHeader *header);

}  // namespace flacdec
