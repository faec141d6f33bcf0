// SPDX-License-Identifier: BSD-3-Clause
// Frames whose CRC-16 matches but whose contents cannot be decoded whole: the
// decoder refuses them as damaged, writes nothing of them into the host's
// buffer, and the frame after them decodes as usual.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/decode_once.h"
#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

// Each case puts one bad frame between two good ones in a single stream and decodes it in three
// calls, moving on by the bytes each call consumed. The damage is in the second channel, after a
// well-formed first one, so a decoder that delivered channels as it went would be caught by the
// check of the output buffer. The subframe writers put down exactly the orders, shifts and code
// counts they are given, which is how the table gets contradictions into a frame that is otherwise
// properly built.
constexpr uint32_t kOut = room_for(2);

FrameHeaderFields stereo_header(uint32_t blockSize) {
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = blockSize - 1;
    h.channelCode = 1;
    h.sizeCode = 4;
    return h;
}

// Two verbatim channels of `n` samples, from `base` on.
std::vector<uint8_t> good_frame(uint32_t n, int32_t base) {
    return build_frame(stereo_header(n), [&](BitWriter &w) {
        for (int c = 0; c < 2; ++c) {
            std::vector<int32_t> s(n);
            // The values tell frame, channel and position apart: base 300, channel 1, sample 0
            // gives 1300, the value checked at the end of the test.
            for (uint32_t i = 0; i < n; ++i) s[i] = base + static_cast<int32_t>(c * 1000 + i);
            verbatim_subframe(w, s, 16);
        }
    });
}

// A fixed-prediction subframe with a Rice-coded residual of `p` partitions'
// worth of `perPartition` codes each (all residuals 1, parameter 2).
void fixed_subframe(BitWriter &w, uint32_t order, uint32_t p, uint32_t codes) {
    // A zero bit, the type bits 001 and the order, then a clear wasted-bits flag: order 4 gives
    // 0x18.
    w.bits(0x10 | (order << 1), 8);
    for (uint32_t i = 0; i < order; ++i) w.sbits(7, 16);
    w.bits(0, 2).bits(p, 4);
    // p is an exponent: 3 writes 8 partitions and 5 writes 32. Each gets the same number of codes,
    // the first included; nothing is taken off for the warm-up samples.
    for (uint32_t part = 0; part < (1u << p); ++part) {
        w.bits(2, 4);
        for (uint32_t i = 0; i < codes; ++i) w.rice(1, 2);
    }
}

void lpc_subframe(BitWriter &w, uint32_t order, int shift, uint32_t codes) {
    w.bits(0x40 | ((order - 1) << 1), 8);
    for (uint32_t i = 0; i < order; ++i) w.sbits(7, 16);
    // The precision is stored minus one, so 11 announces the 12-bit coefficients written below.
    // The shift is a signed 5-bit field, which makes -16 its lowest value.
    w.bits(11, 4).sbits(shift, 5);
    for (uint32_t i = 0; i < order; ++i) w.sbits(1000, 12);
    w.bits(0, 2).bits(0, 4).bits(2, 4);
    for (uint32_t i = 0; i < codes; ++i) w.rice(1, 2);
}

struct BadFrame {
    const char *name;
    uint32_t blockSize;
    std::function<void(BitWriter &)> secondChannel;  // the first is verbatim
    uint32_t error;
};

// The shift rows are sound in all else: 17 samples less 2 warm-up samples leave the 15 codes
// written. The other rows contradict the block size, such as 16 samples over 1 << 5 = 32
// partitions, which leaves none for each.
const BadFrame kBadFrames[] = {
    // 17 samples in two partitions of 8: the last sample would never be written.
    {"BlockNotMultipleOfPartitions", 17, [](BitWriter &w) { fixed_subframe(w, 0, 1, 8); },
     FLACDEC_ERR_RESIDUAL_CODING},
    {"SixteenPartitionsOfNothing", 16, [](BitWriter &w) { fixed_subframe(w, 0, 5, 0); }, FLACDEC_ERR_RESIDUAL_CODING},
    // Partitions of 2 samples, the first of which would hold -2 after 4 warm-up samples.
    {"FirstPartitionBelowOrder", 16, [](BitWriter &w) { fixed_subframe(w, 4, 3, 2); }, FLACDEC_ERR_RESIDUAL_CODING},
    {"OrderAboveBlockSize", 2, [](BitWriter &w) { fixed_subframe(w, 3, 0, 0); }, FLACDEC_ERR_RESIDUAL_CODING},
    {"LpcOrderAboveBlockSize", 4, [](BitWriter &w) { lpc_subframe(w, 8, 3, 0); }, FLACDEC_ERR_RESIDUAL_CODING},
    {"NegativeLpcShift", 17, [](BitWriter &w) { lpc_subframe(w, 2, -1, 15); }, FLACDEC_ERR_CORRUPT_FRAME},
    {"MostNegativeLpcShift", 17, [](BitWriter &w) { lpc_subframe(w, 2, -16, 15); }, FLACDEC_ERR_CORRUPT_FRAME},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the
// parameter's raw bytes.
void PrintTo(const BadFrame &c, std::ostream *os) { *os << c.name; }

class RefusedFrame : public testing::TestWithParam<BadFrame> {};

TEST_P(RefusedFrame, NothingOfItIsDeliveredAndTheNextFrameDecodes) {
    const BadFrame &c = GetParam();
    const std::vector<uint8_t> first = good_frame(c.blockSize, 100);
    const std::vector<uint8_t> bad = build_frame(stereo_header(c.blockSize), [&](BitWriter &w) {
        verbatim_subframe(w, std::vector<int32_t>(c.blockSize, -5), 16);
        c.secondChannel(w);
    });
    const std::vector<uint8_t> third = good_frame(c.blockSize, 300);
    std::vector<uint8_t> stream = stream_header(16, 4096, 44100, 2, 16);
    for (const auto *f : {&first, &bad, &third}) stream.insert(stream.end(), f->begin(), f->end());

    auto inst = make_instance();
    std::vector<uint8_t> out;
    const DecodeOnce a = decode_once(inst.get(), stream.data(), stream.size(), out, kOut);
    ASSERT_EQ(a.result, 0u) << a.error;
    size_t pos = a.consumed;
    // The first call takes the stream header and the first frame together.
    ASSERT_EQ(pos, stream.size() - bad.size() - third.size());

    const DecodeOnce b = decode_once(inst.get(), stream.data() + pos, stream.size() - pos, out, kOut);
    EXPECT_EQ(b.result, 1u);
    EXPECT_EQ(b.error, c.error);
    EXPECT_EQ(b.samples, 0u);
    EXPECT_EQ(b.outSize, kOut) << "the output size of a refused frame is left alone";
    // Some progress is required, or a host would loop on the same bytes, but nothing of the third
    // frame may be used up.
    EXPECT_GT(b.consumed, 0u);
    EXPECT_LE(b.consumed, bad.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouchedByte) << "output byte " << i << " written";
    EXPECT_EQ(FLACDec_GetFrameCrcStatus(inst.get()), FLACDEC_FRAME_CRC_OK) << "the verdict of the last delivered frame";

    pos += b.consumed;
    const DecodeOnce d = decode_once(inst.get(), stream.data() + pos, stream.size() - pos, out, kOut);
    ASSERT_EQ(d.result, 0u) << d.error;
    // The refusal may have consumed only part of the bad frame, so this call has to get past any
    // remainder and still end exactly at the end of the stream.
    EXPECT_EQ(pos + d.consumed, stream.size());
    EXPECT_EQ(d.samples, c.blockSize);
    int16_t v;
    // The output is planar with 2 bytes per sample, so the second channel starts at 2 x blockSize:
    // byte 34 for 17 samples. The first frame would have 1100 there.
    std::memcpy(&v, out.data() + 2 * c.blockSize, 2);
    EXPECT_EQ(v, 1300) << "first sample of the third frame's second channel";
}

// The names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Damaged, RefusedFrame, testing::ValuesIn(kBadFrames),
                         [](const testing::TestParamInfo<BadFrame> &i) { return std::string(i.param.name); });

}  // namespace
