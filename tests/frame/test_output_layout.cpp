// SPDX-License-Identifier: BSD-3-Clause
// The interleaved output layout: the planar decode's values at index
// i x channels + c, for every channel assignment and container, and the
// setter's refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

// Decodes the same frame bytes through instances that differ only in their layout and compares the
// two outputs sample by sample. The instances get their stream information from setters instead of
// a stream header, and decode passes the address of this flag with every call. The planar output
// serves as the reference, both for the direct comparison and for layout_decoded, which works out
// an instance's layout from what it writes. The setter test relies on that probe to see which
// calls change the layout and which keep it.
const int kExternal = 1;

// The 99s are no valid outcome here, so a field the call leaves unwritten cannot pass for a
// success or a zero count.
struct Decoded {
    uint32_t result = 99, error = 99, consumed = 99, outSize = 0, samples = 99;
    std::vector<uint8_t> out;
};

// No channel count is set: the frames, of 1 to 6 channels, state their own.
InstancePtr external_instance(uint32_t bits, uint32_t layout) {
    auto inst = make_instance();
    FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), bits);
    FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 44100);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), 4096);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), 4096);
    EXPECT_EQ(FLACDec_SetOutputLayout(inst.get(), layout), 0u);
    return inst;
}

Decoded decode(FLACDecInstance *in, const std::vector<uint8_t> &bytes) {
    Decoded d;
    d.out.assign(kRoomForAnyFrame, 0xEE);
    // outSize goes in as the buffer's capacity and comes back as the bytes written.
    d.outSize = kRoomForAnyFrame;
    d.result = FLACDec_DecodeFrame(in, bytes.data(), static_cast<uint32_t>(bytes.size()), &d.consumed,
                                   d.out.data(), &d.outSize, &d.samples, &d.error, &kExternal);
    return d;
}

// A verbatim frame of n samples per channel; the side channel of a stereo
// assignment is a bit wider. Values span the whole width, so decorrelation
// wraps where it may.
std::vector<uint8_t> frame(uint32_t channelCode, uint32_t channels, uint32_t bits, uint32_t n) {
    const uint32_t sizeCode = bits == 8 ? 1 : bits == 16 ? 4 : 6;
    FrameHeaderFields h;
    // Block code 7 puts the block size minus one in 16 bits at the end of the header, so any n
    // from 1 to 65536 can be stated, not just the sizes that have a code.
    h.blockCode = 7;
    h.blockTail = n - 1;
    h.channelCode = channelCode;
    h.sizeCode = sizeCode;
    uint32_t x = 12345u + channelCode;
    return build_frame(h, [&](BitWriter &w) {
        for (uint32_t c = 0; c < channels; ++c) {
            unsigned width = bits;
            // A difference of two samples needs one more bit: at 16 bits, -32768 - 32767 = -65535
            // takes 17. The side channel comes second under codes 8 and 10 and first under code 9.
            if ((channelCode == 8 || channelCode == 10) && c == 1) ++width;
            if (channelCode == 9 && c == 0) ++width;
            std::vector<int32_t> s(n);
            for (auto &v : s) {
                x = x * 1664525u + 1013904223u;
                // Keeps the top width bits of x with their sign: a width of 17 shifts by 15 and
                // gives -65536 to 65535.
                v = static_cast<int32_t>(x) >> (32 - width);
            }
            verbatim_subframe(w, s, width);
        }
    });
}

TEST(OutputLayout, InterleavedHoldsThePlanarValues) {
    // Codes 0 to 7 are independent channels, one more than the code; 8 to 10 are the stereo pairs
    // with a side channel.
    struct Case {
        uint32_t channelCode, channels;
    } cases[] = {{0, 1}, {1, 2}, {8, 2}, {9, 2}, {10, 2}, {2, 3}, {5, 6}};
    for (const auto &c : cases) {
        for (uint32_t bits : {8u, 16u, 24u}) {
            // With one sample per channel both layouts put channel ch at index ch, as they do for
            // a single channel; the longer stereo and multichannel blocks are what tell them
            // apart.
            for (uint32_t n : {1u, 37u, 4096u}) {
                SCOPED_TRACE(testing::Message() << "channel code " << c.channelCode << ", " << bits << " bits, "
                                                << n << " samples");
                const auto bytes = frame(c.channelCode, c.channels, bits, n);
                auto planarInst = external_instance(bits, FLACDEC_LAYOUT_PLANAR);
                auto interInst = external_instance(bits, FLACDEC_LAYOUT_INTERLEAVED);
                const Decoded p = decode(planarInst.get(), bytes);
                const Decoded q = decode(interInst.get(), bytes);
                ASSERT_EQ(p.result, 0u);
                ASSERT_EQ(q.result, 0u);
                EXPECT_EQ(q.error, p.error);
                EXPECT_EQ(q.consumed, p.consumed);
                EXPECT_EQ(q.samples, p.samples);
                ASSERT_EQ(q.outSize, p.outSize);
                const size_t width = bits <= 16 ? 2 : 4;
                ASSERT_EQ(p.outSize, size_t{n} * c.channels * width);
                size_t mismatches = 0;
                // For 2 channels and n = 37, sample 3 of channel 1 is at index 1 x 37 + 3 = 40 in
                // planar and 3 x 2 + 1 = 7 in interleaved. Counting the mismatches gives one
                // failure per frame rather than one per sample.
                for (uint32_t ch = 0; ch < c.channels; ++ch)
                    for (uint32_t i = 0; i < n; ++i)
                        if (std::memcmp(q.out.data() + (size_t{i} * c.channels + ch) * width,
                                        p.out.data() + (size_t{ch} * n + i) * width, width) != 0)
                            ++mismatches;
                EXPECT_EQ(mismatches, 0u);
                EXPECT_EQ(q.out[q.outSize], 0xEE);  // nothing beyond the frame
            }
        }
    }
}

// The layout an instance decodes a stereo frame in, told from the bytes
// alone: planar when they are the planar decode's, interleaved when they are
// those rearranged; 99 for anything else.
uint32_t layout_decoded(FLACDecInstance *in) {
    const uint32_t n = 4;
    const auto bytes = frame(1, 2, 16, n);
    // The temporary instance lives until the end of this statement, which is enough because
    // Decoded owns its bytes.
    const Decoded planar = decode(external_instance(16, FLACDEC_LAYOUT_PLANAR).get(), bytes);
    // The same stream information as in external_instance, but no call to the layout setter, so
    // the instance's own layout is what shows.
    FLACDec_SetMetaDataStreamInfoSampleSize(in, 16);
    FLACDec_SetMetaDataStreamInfoSampleRate(in, 44100);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(in, 4096);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(in, 4096);
    const Decoded got = decode(in, bytes);
    if (planar.result != 0 || got.result != 0 || got.outSize != planar.outSize) return 99;
    std::vector<uint8_t> interleaved(planar.outSize);
    for (uint32_t ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(&interleaved[(i * 2 + ch) * 2], &planar.out[(ch * n + i) * 2], 2);
    // Compares only v.size() bytes, the frame itself, and leaves out the 0xEE fill after it.
    const auto equal = [&](const std::vector<uint8_t> &v) { return std::memcmp(got.out.data(), v.data(), v.size()) == 0; };
    if (equal(std::vector<uint8_t>(planar.out.begin(), planar.out.begin() + planar.outSize))) return FLACDEC_LAYOUT_PLANAR;
    return equal(interleaved) ? FLACDEC_LAYOUT_INTERLEAVED : 99;
}

TEST(OutputLayout, SetterRefusesAndKeepsTheLayout) {
    EXPECT_EQ(FLACDec_SetOutputLayout(nullptr, FLACDEC_LAYOUT_INTERLEAVED), 1u);
    auto inst = make_instance();
    EXPECT_EQ(layout_decoded(inst.get()), FLACDEC_LAYOUT_PLANAR);  // FLACDec_Create's choice
    uint32_t err = 99;
    ASSERT_EQ(FLACDec_Init(inst.get(), &err), 0u);
    EXPECT_EQ(FLACDec_SetOutputLayout(inst.get(), FLACDEC_LAYOUT_INTERLEAVED), 0u);
    // The two refused values follow an accepted one, so the probe below would notice if either had
    // replaced the interleaved layout or reset it.
    EXPECT_EQ(FLACDec_SetOutputLayout(inst.get(), 2u), 1u);
    EXPECT_EQ(FLACDec_SetOutputLayout(inst.get(), UINT32_MAX), 1u);
    EXPECT_EQ(layout_decoded(inst.get()), FLACDEC_LAYOUT_INTERLEAVED);
    ASSERT_EQ(FLACDec_Init(inst.get(), &err), 0u);
    EXPECT_EQ(layout_decoded(inst.get()), FLACDEC_LAYOUT_INTERLEAVED);  // kept across a restart
    // Unlike FLACDec_Init alone, FLACDec_Create puts the layout back to planar.
    ASSERT_EQ(FLACDec_Create(inst.get(), &err), 0u);
    ASSERT_EQ(FLACDec_Init(inst.get(), &err), 0u);
    EXPECT_EQ(layout_decoded(inst.get()), FLACDEC_LAYOUT_PLANAR);
    EXPECT_EQ(FLACDec_SetOutputLayout(inst.get(), FLACDEC_LAYOUT_INTERLEAVED), 0u);
    EXPECT_EQ(FLACDec_SetOutputLayout(inst.get(), FLACDEC_LAYOUT_PLANAR), 0u);
    ASSERT_EQ(FLACDec_Init(inst.get(), &err), 0u);
    EXPECT_EQ(layout_decoded(inst.get()), FLACDEC_LAYOUT_PLANAR);
}

}  // namespace
