// SPDX-License-Identifier: BSD-3-Clause
#include "support/frame_builder.h"

namespace flacdec_test {

// Writes FLAC test data bit by bit: frame headers, whole frames, two kinds of subframe and a
// stream header. build_frame writes the header, lets the callback add subframes to the same
// writer, pads to a byte and appends the CRC-16. Header codes are not checked against each other
// here, so a test can combine them freely.
void write_frame_header(BitWriter &w, const FrameHeaderFields &h) {
    const size_t start = w.size();
    w.bits(0xFF, 8).bits(0x3E, 6).bits(h.reservedBit, 1).bits(h.variable ? 1 : 0, 1);
    w.bits(h.blockCode, 4).bits(h.rateCode, 4).bits(h.channelCode, 4).bits(h.sizeCode, 3).bits(h.zeroBit, 1);
    w.utf8(h.number);
    if (h.blockCode == 6) w.bits(h.blockTail, 8);
    if (h.blockCode == 7) w.bits(h.blockTail, 16);
    if (h.rateCode == 12) w.bits(h.rateTail, 8);
    if (h.rateCode == 13 || h.rateCode == 14) w.bits(h.rateTail, 16);
    w.crc8_from(start);
}

std::vector<uint8_t> build_frame(const FrameHeaderFields &h, const std::function<void(BitWriter &)> &subframes,
                                 uint32_t crcDelta, unsigned paddingFill) {
    BitWriter w;
    write_frame_header(w, h);
    subframes(w);
    w.align(paddingFill);
    // Taken after the padding, because the footer covers every byte before it, padding included.
    const uint16_t crc = crc16_bitwise(w.data().data(), w.size());
    // The sum wraps at 16 bits: 0xFFFF with a delta of 1 writes 0.
    w.bits(static_cast<uint16_t>(crc + crcDelta), 16);
    return w.take();
}

void verbatim_subframe(BitWriter &w, const std::vector<int32_t> &samples, unsigned width) {
    w.bits(0x02, 8);
    for (int32_t s : samples) w.sbits(s, width);
}

void constant_subframe(BitWriter &w, int32_t value, unsigned width) {
    w.bits(0x00, 8);
    w.sbits(value, width);
}

std::vector<uint8_t> stream_header(uint32_t minBlock, uint32_t maxBlock, uint32_t rate, uint32_t channels,
                                   uint32_t bits, uint64_t totalSamples) {
    BitWriter w;
    w.text("fLaC");
    w.bits(1, 1).bits(0, 7).bits(34, 24);
    w.bits(minBlock, 16).bits(maxBlock, 16).bits(0, 24).bits(0, 24);
    w.bits(rate, 20).bits(channels - 1, 3).bits(bits - 1, 5).bits(totalSamples, 36);
    for (int i = 0; i < 16; ++i) w.byte(0);
    return w.take();
}

}  // namespace flacdec_test
