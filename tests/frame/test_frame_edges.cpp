// SPDX-License-Identifier: BSD-3-Clause
// The edges of one frame call, each on the smallest input that shows it: a
// frame cut by the end of the input whose last bytes look like a header
// start; a frame refused for running past the stated maximum frame size,
// whose consumed count stops at a following header that the input cuts; a
// single padding bit of 1.
#include <gtest/gtest.h>

#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

struct Call {
    uint32_t result = 99, error = 99, consumed = 99, samples = 0;
};

// A decoder whose stream information the host set: mono, 16 bits, 44.1 kHz,
// blocks of 4096, frames of at most `maxFrame` bytes (0: not stated).
InstancePtr host_set_decoder(uint32_t maxFrame, uint32_t channels = 1) {
    InstancePtr inst = make_instance();
    uint32_t err = 0;
    FLACDec_Create(inst.get(), &err);
    FLACDec_Init(inst.get(), &err);
    FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), channels);
    FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), 16);
    FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 44100);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), 4096);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), 4096);
    FLACDec_SetMetaDataStreamInfoMaxFrmSize(inst.get(), maxFrame);
    return inst;
}

Call decode(FLACDecInstance *in, const std::vector<uint8_t> &input) {
    static std::vector<uint8_t> out(kRoomForAnyFrame);
    Call c;
    uint32_t outSize = static_cast<uint32_t>(out.size());
    static const int stream = 1;
    c.result = FLACDec_DecodeFrame(in, input.data(), static_cast<uint32_t>(input.size()), &c.consumed, out.data(),
                                   &outSize, &c.samples, &c.error, &stream);
    return c;
}

// A mono frame of 4096 verbatim samples whose last two sample bytes are
// FF F8, a sync code's start.
std::vector<uint8_t> frame_ending_in_a_sync_start() {
    FrameHeaderFields h;
    h.channelCode = 0;
    std::vector<int32_t> s(4096);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int32_t>(i % 100) * 3;
    s.back() = static_cast<int16_t>(0xFFF8);
    return build_frame(h, [&](BitWriter &w) { verbatim_subframe(w, s, 16); });
}

TEST(EndOfInput, AFrameCutByTheInputIsCutEvenWhereItsLastBytesLookLikeAHeaderStart) {
    const std::vector<uint8_t> f = frame_ending_in_a_sync_start();
    // Cut right after the FF F8 bytes, before the footer: the frame's last
    // bytes in the input are a sync code's start.
    const std::vector<uint8_t> cut(f.begin(), f.end() - 2);
    ASSERT_EQ(cut[cut.size() - 2], 0xFF);
    ASSERT_EQ(cut[cut.size() - 1], 0xF8);
    for (const uint32_t maxFrame : {0u, static_cast<uint32_t>(f.size())}) {
        SCOPED_TRACE(maxFrame);
        InstancePtr inst = host_set_decoder(maxFrame);
        const Call c = decode(inst.get(), cut);
        EXPECT_EQ(c.result, 1u);
        EXPECT_EQ(c.consumed, 0u);
        EXPECT_EQ(c.error, FLACDEC_ERR_BUFFER);
        // With the rest the frame decodes.
        const Call whole = decode(inst.get(), f);
        EXPECT_EQ(whole.result, 0u);
        EXPECT_EQ(whole.consumed, f.size());
    }
}

TEST(EndOfInput, ARefusedFrameStopsItsConsumedCountAtAHeaderTheInputCuts) {
    // A frame that claims 4096 samples but holds 150, then the first four
    // bytes of the next frame's header, where the input ends: reading the
    // claimed samples runs off the input, which holds more after the frame's
    // start than the stated maximum frame size allows.
    FrameHeaderFields h;
    h.channelCode = 0;
    BitWriter w;
    write_frame_header(w, h);
    w.bits(0x02, 8);
    for (int i = 0; i < 150; ++i) w.sbits(i * 5, 16);
    std::vector<uint8_t> input = w.take();
    const size_t next = input.size();
    FrameHeaderFields h2 = h;
    h2.number = 1;
    BitWriter w2;
    write_frame_header(w2, h2);
    input.insert(input.end(), w2.data().begin(), w2.data().begin() + 4);
    InstancePtr inst = host_set_decoder(100);
    const Call c = decode(inst.get(), input);
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.error, FLACDEC_ERR_CORRUPT_FRAME);
    EXPECT_EQ(c.consumed, next);
}

// A stereo left/side frame of 7 verbatim samples: 8 + 7 x 16 bits for the
// left channel and 8 + 7 x 17 for the side leave one bit before the byte
// boundary.
TEST(Footer, ASinglePaddingBitOfOneIsReportedWithTheFrameDelivered) {
    FrameHeaderFields h;
    h.blockCode = 6;
    h.blockTail = 6;
    h.channelCode = 8;
    const std::vector<int32_t> left = {1, -2, 300, -4000, 5, 60, -7}, side = {-1, 2, 3, -65536, 65535, 0, 9};
    for (const unsigned fill : {0u, 1u}) {
        SCOPED_TRACE(fill);
        const std::vector<uint8_t> f = build_frame(
            h,
            [&](BitWriter &w) {
                verbatim_subframe(w, left, 16);
                verbatim_subframe(w, side, 17);
                ASSERT_EQ(w.bit_count() % 8, 7u);
            },
            0, fill);
        InstancePtr inst = host_set_decoder(0, 2);
        const Call c = decode(inst.get(), f);
        EXPECT_EQ(c.result, 0u);
        EXPECT_EQ(c.error, fill ? FLACDEC_ERR_CORRUPT_FRAME : FLACDEC_SUCCESS);
        EXPECT_EQ(c.samples, 7u);
        EXPECT_EQ(c.consumed, f.size());
    }
}

}  // namespace
