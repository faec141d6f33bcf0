// SPDX-License-Identifier: BSD-3-Clause
// Frame headers that a 16-bit stereo stream at 44.1 kHz with block sizes of
// 4096 accepts, each with the values it codes: one table for the byte-level
// parser and for the header decoder on the reader.
#pragma once

#include <vector>

#include "subframe/channel_assignment.h"
#include "support/frame_builder.h"

namespace flacdec_test {

// The format's example header: the defaults of FrameHeaderFields, the
// table's first row.
inline const std::vector<uint8_t> kReferenceHeader = {0xFF, 0xF8, 0xC9, 0x18, 0x00, 0xC2};

// Every row codes frame number 0 in a fixed-block-size stream.
struct HeaderFieldCase {
    const char *name;
    // Raw header codes and tails as written to the stream, not the values they stand for: a block
    // tail holds the block size less one, so 999 means 1000.
    FrameHeaderFields fields;
    // The values expected after decoding. All five share one type and the rows fill them by
    // position, so a swapped pair still compiles.
    uint32_t blockSize, sampleRate, channels, assignment, bits;
};

// Starts from the default fields on each call, so a row names only what it changes and no change
// leaks into another row. The parameter is a plain function pointer: the lambdas passed here must
// capture nothing.
inline FrameHeaderFields with(void (*mutate)(FrameHeaderFields &)) {
    FrameHeaderFields f;
    mutate(f);
    return f;
}

// Builds a new table on every call. The rows with rate code 0 or size code 0 expect 44100 and 16
// because those codes defer to the stream's own values; with another stream these expectations
// would not hold.
inline std::vector<HeaderFieldCase> accepted_header_cases() {
    using enum flacdec::ChannelAssignment;
    // Rate codes 12, 13 and 14 scale their tail by 1000, 1 and 10: 48 gives 48000, 4410 gives
    // 44100. Block tails are tested at both ends: 0 gives 1, and 0xFFFF gives 65536, which no
    // longer fits in 16 bits. Channel codes up to 7 mean one channel more than the code; 8 to 10
    // are always two channels and differ only in assignment.
    return {
        {"defaults", {}, 4096, 44100, 2, kIndependent, 16},
        {"block 192", with([](auto &f) { f.blockCode = 1; }), 192, 44100, 2, kIndependent, 16},
        {"block 576", with([](auto &f) { f.blockCode = 2; }), 576, 44100, 2, kIndependent, 16},
        {"block 4608", with([](auto &f) { f.blockCode = 5; }), 4608, 44100, 2, kIndependent, 16},
        {"block 32768", with([](auto &f) { f.blockCode = 15; }), 32768, 44100, 2, kIndependent, 16},
        {"block tail 8, 0", with([](auto &f) { f.blockCode = 6; f.blockTail = 0; }), 1, 44100, 2, kIndependent, 16},
        {"block tail 8", with([](auto &f) { f.blockCode = 6; f.blockTail = 16; }), 17, 44100, 2, kIndependent, 16},
        {"block tail 16", with([](auto &f) { f.blockCode = 7; f.blockTail = 0xFFFF; }),
         65536, 44100, 2, kIndependent, 16},
        {"rate kHz", with([](auto &f) { f.rateCode = 12; f.rateTail = 48; }), 4096, 48000, 2, kIndependent, 16},
        {"rate Hz", with([](auto &f) { f.rateCode = 13; f.rateTail = 39000; }), 4096, 39000, 2, kIndependent, 16},
        {"rate Hz 44100", with([](auto &f) { f.rateCode = 13; f.rateTail = 0xAC44; }),
         4096, 44100, 2, kIndependent, 16},
        {"rate 10 Hz", with([](auto &f) { f.rateCode = 14; f.rateTail = 4410; }), 4096, 44100, 2, kIndependent, 16},
        {"both tails", with([](auto &f) { f.blockCode = 7; f.blockTail = 999; f.rateCode = 13; f.rateTail = 8000; }),
         1000, 8000, 2, kIndependent, 16},
        {"rate from stream", with([](auto &f) { f.rateCode = 0; }), 4096, 44100, 2, kIndependent, 16},
        {"rate 88.2k", with([](auto &f) { f.rateCode = 1; }), 4096, 88200, 2, kIndependent, 16},
        {"rate 192k", with([](auto &f) { f.rateCode = 3; }), 4096, 192000, 2, kIndependent, 16},
        {"rate 96k", with([](auto &f) { f.rateCode = 11; }), 4096, 96000, 2, kIndependent, 16},
        {"mono", with([](auto &f) { f.channelCode = 0; }), 4096, 44100, 1, kIndependent, 16},
        {"eight", with([](auto &f) { f.channelCode = 7; }), 4096, 44100, 8, kIndependent, 16},
        {"left/side", with([](auto &f) { f.channelCode = 8; }), 4096, 44100, 2, kLeftSide, 16},
        {"right/side", with([](auto &f) { f.channelCode = 9; }), 4096, 44100, 2, kSideRight, 16},
        {"mid/side", with([](auto &f) { f.channelCode = 10; }), 4096, 44100, 2, kMidSide, 16},
        {"width from stream", with([](auto &f) { f.sizeCode = 0; }), 4096, 44100, 2, kIndependent, 16},
    };
}

}  // namespace flacdec_test
