// SPDX-License-Identifier: BSD-3-Clause
// Builds FLAC frames with the test bitstream writer: a header from its codes,
// subframes written by the caller, padding and the CRC-16 footer.
#pragma once

#include <functional>
#include <vector>

#include "support/bit_writer.h"

namespace flacdec_test {

struct FrameHeaderFields {
    uint32_t blockCode = 12;   // 4096
    uint32_t rateCode = 9;     // 44.1 kHz
    uint32_t channelCode = 1;  // two independent channels
    uint32_t sizeCode = 4;     // 16 bits
    uint64_t number = 0;
    bool variable = false;
    uint32_t reservedBit = 0;
    uint32_t zeroBit = 0;
    uint32_t blockTail = 0;    // for codes 6 and 7: block size - 1
    uint32_t rateTail = 0;     // for codes 12-14
};

void write_frame_header(BitWriter &w, const FrameHeaderFields &h);

// A whole frame; `crcDelta` is added to the footer (non-zero: a bad CRC-16).
std::vector<uint8_t> build_frame(const FrameHeaderFields &h, const std::function<void(BitWriter &)> &subframes,
                                 uint32_t crcDelta = 0, unsigned paddingFill = 0);

// Subframe writers.
void verbatim_subframe(BitWriter &w, const std::vector<int32_t> &samples, unsigned width);
void constant_subframe(BitWriter &w, int32_t value, unsigned width);

// A STREAMINFO-only stream header: "fLaC" and one STREAMINFO block.
std::vector<uint8_t> stream_header(uint32_t minBlock, uint32_t maxBlock, uint32_t rate, uint32_t channels,
                                   uint32_t bits, uint64_t totalSamples = 0);

}  // namespace flacdec_test
