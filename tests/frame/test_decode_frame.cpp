// SPDX-License-Identifier: BSD-3-Clause
// The frame driver: outcomes, planar output, decorrelation, scaling,
// padding, CRC-16 verdicts and the consumed count.
#include <gtest/gtest.h>

#include <cstring>

#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

// Size of the output buffer that decode() allocates and its default declared capacity. A test that
// wants a tighter limit passes a smaller capacity and the buffer itself stays this large.
constexpr uint32_t kOut = kRoomForAnyFrame;
// What matters is its address: passed as the last argument of FLACDec_DecodeFrame, it goes with
// stream parameters set by the host, so that bare frames decode without a stream marker or
// metadata before them.
const int kExternal = 1;

// Outcome of one call. The fields set to 99 start with a value that no test here expects, so an
// output the decoder leaves unwritten shows up as a failure. The s16 and s32 indexes count samples
// over the whole planar buffer, not within a channel: sample i of channel c is at c * samples + i.
// The copy through memcpy avoids reading a byte buffer through a pointer of another type.
struct Decoded {
    uint32_t result = 99, error = 99, consumed = 99, outSize = 0, samples = 99;
    std::vector<uint8_t> out;
    int32_t s32(uint32_t i) const {
        int32_t v;
        std::memcpy(&v, out.data() + 4 * i, 4);
        return v;
    }
    int16_t s16(uint32_t i) const {
        int16_t v;
        std::memcpy(&v, out.data() + 2 * i, 2);
        return v;
    }
};

Decoded decode(FLACDecInstance *in, const std::vector<uint8_t> &bytes, bool external = true,
               uint32_t capacity = kOut) {
    Decoded d;
    // The fill value makes stray writes visible. As the buffer is kOut bytes whatever the
    // capacity, a write beyond a smaller declared capacity still lands in owned memory, where a
    // test can look for a changed 0xEE.
    d.out.assign(kOut, 0xEE);
    d.outSize = capacity;
    d.result = FLACDec_DecodeFrame(in, bytes.data(), static_cast<uint32_t>(bytes.size()), &d.consumed,
                                   d.out.data(), &d.outSize, &d.samples, &d.error, external ? &kExternal : nullptr);
    return d;
}

// An instance told the stream's parameters by the host.
InstancePtr external_instance(uint32_t bits, uint32_t minBlock = 4096, uint32_t maxBlock = 4096) {
    auto inst = make_instance();
    // The values go straight into the instance's stream information, in place of a parsed
    // STREAMINFO. The width must agree with the size code of the frames decoded later, or their
    // headers are refused.
    inst->streamInfo.bitsPerSample = bits;
    inst->streamInfo.sampleRate = 44100;
    inst->streamInfo.minBlockSize = minBlock;
    inst->streamInfo.maxBlockSize = maxBlock;
    return inst;
}

FrameHeaderFields header(uint32_t blockSize, uint32_t channelCode, uint32_t sizeCode) {
    FrameHeaderFields h;
    // Block code 7 stores the block size minus one in 16 bits after the frame number, so sizes
    // from 1 to 65536 fit: 65536 is written as 65535. A size of 0 would wrap around.
    h.blockCode = 7;
    h.blockTail = blockSize - 1;
    h.channelCode = channelCode;
    h.sizeCode = sizeCode;
    return h;
}

// The channels hold the samples as they are coded, so for codes 8 to 10 the caller passes side or
// mid values, not left and right. All channels need the length of the first, which sets the block
// size. A crcDelta other than 0 spoils the frame's CRC-16.
std::vector<uint8_t> verbatim_frame(uint32_t channelCode, uint32_t sizeCode, uint32_t bits,
                                    const std::vector<std::vector<int32_t>> &chans, uint32_t crcDelta = 0) {
    const uint32_t n = static_cast<uint32_t>(chans[0].size());
    return build_frame(header(n, channelCode, sizeCode), [&](BitWriter &w) {
        for (size_t c = 0; c < chans.size(); ++c) {
            unsigned width = bits;
            // A difference of two samples needs one bit more than the samples. The side channel
            // comes second in left/side (8) and mid/side (10) but first in side/right (9), so at
            // 16 bits that one subframe is written with 17.
            if ((channelCode == 8 || channelCode == 10) && c == 1) ++width;
            if (channelCode == 9 && c == 0) ++width;
            verbatim_subframe(w, chans[c], width);
        }
    }, crcDelta);
}

TEST(DecodeFrame, TwoFramesInOneInput) {
    auto inst = external_instance(16, 3, 3);
    auto f1 = verbatim_frame(0, 4, 16, {{1, -2, 3}});
    auto f2 = verbatim_frame(0, 4, 16, {{7, 8, 9}});
    std::vector<uint8_t> both = f1;
    both.insert(both.end(), f2.begin(), f2.end());
    Decoded a = decode(inst.get(), both);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.consumed, f1.size());
    EXPECT_EQ(a.samples, 3u);
    EXPECT_EQ(a.outSize, 6u);
    EXPECT_EQ(a.s16(1), -2);
    // The host's part of the contract: the next call starts at the first byte not consumed, on the
    // same instance.
    std::vector<uint8_t> rest(both.begin() + a.consumed, both.end());
    Decoded b = decode(inst.get(), rest);
    ASSERT_EQ(b.result, 0u);
    EXPECT_EQ(b.consumed, f2.size());
    EXPECT_EQ(b.s16(2), 9);
    EXPECT_EQ(FLACDec_GetFrameCrcStatus(inst.get()), FLACDEC_FRAME_CRC_OK);
}

TEST(DecodeFrame, PlanarLayoutAndCapacity) {
    auto inst = external_instance(16);
    std::vector<int32_t> l(4096), r(4096);
    for (int i = 0; i < 4096; ++i) {
        l[i] = i - 2048;
        r[i] = 3 * i - 7000;
    }
    const auto frame = verbatim_frame(1, 4, 16, {l, r});
    // Room for exactly the frame: 2 channels x 4,096 samples x 2 bytes.
    Decoded small = decode(inst.get(), frame, true, 16383);
    // One byte too few refuses the whole frame. With nothing consumed, the same input can be given
    // again with more room, as the next call does on the same instance.
    EXPECT_EQ(small.result, 1u);
    EXPECT_EQ(small.error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(small.consumed, 0u);
    EXPECT_EQ(small.outSize, 0u);
    EXPECT_EQ(small.samples, 0u);
    Decoded d = decode(inst.get(), frame, true, 16384);
    ASSERT_EQ(d.result, 0u);
    EXPECT_EQ(d.outSize, 16384u);
    EXPECT_EQ(d.samples, 4096u);
    for (int i = 0; i < 4096; i += 511) {
        EXPECT_EQ(d.s16(i), l[i]);
        EXPECT_EQ(d.s16(4096 + i), r[i]);  // channel 1 starts at byte 8192
    }
    EXPECT_EQ(d.out[16384], 0xEE);  // nothing beyond the frame
}

// In mid/side the mid has lost its lowest bit, which equals the lowest bit of the side. For mid 5
// and side -3, the sum is 2 * 5 + 1 = 11, so left is (11 - 3) / 2 = 4 and right is (11 + 3) / 2 =
// 7. Code 8 gives right = 100 - 30, code 9 gives left = 30 + 70. The last case does the same at
// the negative end of the 16-bit range.
TEST(DecodeFrame, StereoDecorrelation) {
    struct Case {
        uint32_t channelCode;
        int32_t a, b, left, right;
    } cases[] = {{10, 5, -3, 4, 7}, {8, 100, 30, 100, 70}, {9, 30, 70, 100, 70}, {1, -5, 6, -5, 6},
                 {10, -32768, 1, -32767, -32768}};
    for (const auto &c : cases) {
        // The two widths cover both output formats, 16-bit and 32-bit samples. With one sample per
        // block, index 0 is left and index 1 is right.
        for (uint32_t bits : {16u, 24u}) {
            auto inst = external_instance(bits, 1, 1);
            const auto frame = verbatim_frame(c.channelCode, bits == 16 ? 4 : 6, bits, {{c.a}, {c.b}});
            Decoded d = decode(inst.get(), frame);
            ASSERT_EQ(d.result, 0u) << c.channelCode;
            if (bits == 16) {
                EXPECT_EQ(d.s16(0), static_cast<int16_t>(c.left)) << c.channelCode;
                EXPECT_EQ(d.s16(1), static_cast<int16_t>(c.right)) << c.channelCode;
            } else {
                EXPECT_EQ(d.s32(0), c.left) << c.channelCode;
                EXPECT_EQ(d.s32(1), c.right) << c.channelCode;
            }
        }
    }
}

// Widths up to 16 bits are shifted up to fill 16 bits, wider ones up to 24 bits in a 32-bit
// sample. So 12-bit 5 becomes 5 * 16 = 80 and 20-bit -1 becomes -16, while 16 and 24 bits stay as
// they are.
TEST(DecodeFrame, Scaling) {
    struct Case {
        uint32_t sizeCode, bits;
        int32_t sample;
        int64_t expect;
    } cases[] = {{1, 8, -1, -256}, {2, 12, 5, 80}, {4, 16, -1, -1}, {5, 20, -1, -16}, {6, 24, -8388608, -8388608}};
    for (const auto &c : cases) {
        auto inst = external_instance(c.bits, 1, 1);
        Decoded d = decode(inst.get(), verbatim_frame(0, c.sizeCode, c.bits, {{c.sample}}));
        ASSERT_EQ(d.result, 0u) << c.bits;
        EXPECT_EQ(c.bits <= 16 ? d.s16(0) : d.s32(0), c.expect) << c.bits;
    }
    // 17 bits come only from the stream information (size code 0).
    auto inst = external_instance(17, 1, 1);
    Decoded d = decode(inst.get(), verbatim_frame(0, 0, 17, {{1}}));
    ASSERT_EQ(d.result, 0u);
    // 17 bits are raised to 24, a shift by 7: 1 becomes 128.
    EXPECT_EQ(d.s32(0), 128);
}

TEST(DecodeFrame, PaddingBitsAndCrcVerdict) {
    auto inst = external_instance(12, 1, 1);
    EXPECT_EQ(FLACDec_GetFrameCrcStatus(inst.get()), FLACDEC_FRAME_CRC_NONE);
    EXPECT_EQ(FLACDec_GetFrameCrcStatus(nullptr), FLACDEC_FRAME_CRC_NONE);
    // A 20-bit subframe leaves four padding bits, here all ones.
    auto frame = build_frame(header(1, 0, 2), [](BitWriter &w) { constant_subframe(w, 3, 12); }, 0, 1);
    Decoded d = decode(inst.get(), frame);
    // Padding bits that are not zero are reported but cost no audio: the result is success with an
    // error code beside it, and the whole frame is consumed. The CRC-16 covers the padding as
    // written, so its verdict stays OK.
    EXPECT_EQ(d.result, 0u);
    EXPECT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME);
    EXPECT_EQ(d.s16(0), 3 << 4);
    EXPECT_EQ(d.consumed, frame.size());
    EXPECT_EQ(FLACDec_GetFrameCrcStatus(inst.get()), FLACDEC_FRAME_CRC_OK);

    // A wrong CRC-16 changes neither result nor error, and the samples are delivered. A host
    // learns of it from FLACDec_GetFrameCrcStatus, which speaks of the latest frame until
    // FLACDec_Init clears it.
    Decoded bad = decode(inst.get(), verbatim_frame(0, 2, 12, {{42}}, 1));
    EXPECT_EQ(bad.result, 0u);
    EXPECT_EQ(bad.error, 0u);
    EXPECT_EQ(bad.s16(0), 42 << 4);
    EXPECT_EQ(FLACDec_GetFrameCrcStatus(inst.get()), FLACDEC_FRAME_CRC_MISMATCH);
    uint32_t e;
    FLACDec_Init(inst.get(), &e);
    EXPECT_EQ(FLACDec_GetFrameCrcStatus(inst.get()), FLACDEC_FRAME_CRC_NONE);
}

TEST(DecodeFrame, Outcomes) {
    auto inst = external_instance(16, 1, 1);
    Decoded d;
    // Consumed and samples start at 7 so that a zero afterwards proves the call wrote it. Consumed
    // is set to 7 again before the second call for the same reason.
    uint32_t consumed = 7, outSize = kOut, samples = 7, err = 0;
    std::vector<uint8_t> out(kOut);
    const uint8_t byte = 0;
    EXPECT_EQ(FLACDec_DecodeFrame(nullptr, &byte, 1, &consumed, out.data(), &outSize, &samples, &err, nullptr), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(consumed, 0u);
    consumed = 7;
    EXPECT_EQ(FLACDec_DecodeFrame(inst.get(), nullptr, 1, &consumed, out.data(), &outSize, &samples, &err, nullptr), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NO_INPUT);
    EXPECT_EQ(consumed, 0u);

    // No sync: the bytes still in the cache word are not consumed.
    d = decode(inst.get(), std::vector<uint8_t>(10, 0x11));
    EXPECT_EQ(d.result, FLACDEC_RESULT_NO_SYNC);
    EXPECT_EQ(d.error, FLACDEC_ERR_END_OF_DATA);
    EXPECT_EQ(d.consumed, 9u);

    // A rejected header counts its bytes as consumed.
    auto frame = verbatim_frame(0, 4, 16, {{1}});
    frame[3] ^= 0x02;  // size code 5 (20 bits): differs from the stream
    d = decode(inst.get(), frame);
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME);
    EXPECT_EQ(d.samples, 0u);
    // The fourth header byte holds the size code, here changed from 0x08 to 0x0A. Reading stops
    // there, before the frame number, the block size and the CRC-8.
    EXPECT_EQ(d.consumed, 4u);

    // A reserved subframe type: its header is consumed, nothing delivered.
    auto reserved = build_frame(header(1, 0, 4), [](BitWriter &w) { w.bits(0x04, 8); });
    d = decode(inst.get(), reserved);
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME);
    EXPECT_EQ(d.samples, 0u);
    EXPECT_GT(d.consumed, 0u);

    // Input cut inside a subframe, and cut inside the footer.
    auto whole = verbatim_frame(0, 4, 16, {{1, 2, 3, 4, 5, 6, 7, 8}});
    // Takes away the two CRC-16 bytes and the last two samples. Input that ends inside a frame
    // reports nothing consumed, unlike a damaged frame, so the host can add bytes and call again
    // from the same start.
    whole.resize(whole.size() - 6);
    d = decode(inst.get(), whole);
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(d.consumed, 0u);
    auto cutFooter = verbatim_frame(0, 4, 16, {{1, 2, 3, 4, 5, 6, 7, 8}});
    cutFooter.pop_back();
    d = decode(inst.get(), cutFooter);
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(d.consumed, 0u);
    // A header cut short is input that ended inside a frame too.
    d = decode(inst.get(), std::vector<uint8_t>(whole.begin(), whole.begin() + 5));
    // Five bytes reach just past the frame number, so the block size and the CRC-8 are missing.
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(d.consumed, 0u);
}

TEST(DecodeFrame, SyncSearchGoesOnAcrossChunks) {
    auto inst = external_instance(16, 2, 2);
    std::vector<uint8_t> input(600000, 0x00);
    const auto frame = verbatim_frame(0, 4, 16, {{11, -12}});
    input.insert(input.end(), frame.begin(), frame.end());
    Decoded d = decode(inst.get(), input);
    ASSERT_EQ(d.result, 0u);
    // The 600,000 skipped bytes count as consumed together with the frame.
    EXPECT_EQ(d.consumed, input.size());
    EXPECT_EQ(d.s16(1), -12);
    // Junk alone, longer than a chunk: no sync, nothing past the input.
    Decoded none = decode(inst.get(), std::vector<uint8_t>(700001, 0x00));
    EXPECT_EQ(none.result, FLACDEC_RESULT_NO_SYNC);
    EXPECT_LE(none.consumed, 700001u);
    // The tail still held in the cache word may be left unconsumed, hence a range of up to four
    // bytes instead of an exact count.
    EXPECT_GE(none.consumed, 700001u - 4);
}

TEST(DecodeFrame, ExternalInfoWithoutWidthRejectsEveryHeader) {
    // With a stream width of 0, the header's 16 bits cannot match, so the frame is refused
    // although it is well formed.
    auto inst = external_instance(0, 1, 1);
    Decoded d = decode(inst.get(), verbatim_frame(0, 4, 16, {{1}}));
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME);
}

TEST(DecodeFrame, LargestBlockOnEightChannels) {
    auto inst = external_instance(24, 65536, 65536);
    auto frame = build_frame(header(65536, 7, 6), [](BitWriter &w) {
        for (int c = 0; c < 8; ++c) constant_subframe(w, c * 1000 - 3000, 24);
    });
    Decoded d = decode(inst.get(), frame);
    ASSERT_EQ(d.result, 0u);
    EXPECT_EQ(d.samples, 65536u);
    // 8 channels of 65,536 samples at 4 bytes each make 2,097,152 bytes. The index read next is
    // the very last sample, on channel 7: 7 * 1000 - 3000 = 4000.
    EXPECT_EQ(d.outSize, 8u * 65536 * 4);
    EXPECT_EQ(d.s32(7 * 65536 + 65535), 4000);
    EXPECT_EQ(d.s32(65536), -2000);
}

TEST(DecodeFrame, WidthBeyondThirtyTwoBitsIsRefused) {
    // Injected 32-bit stream, side channel of 33 bits.
    auto inst = external_instance(32, 1, 1);
    // Size code 0 takes the 32 bits from the stream information, and channel code 8 adds one for
    // the side channel.
    Decoded d = decode(inst.get(), build_frame(header(1, 8, 0), [](BitWriter &w) {
        verbatim_subframe(w, {1}, 32);
        verbatim_subframe(w, {1}, 32);
    }));
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME);
    // Wasted bits beyond the width.
    auto inst2 = external_instance(8, 1, 1);
    d = decode(inst2.get(), build_frame(header(1, 0, 1), [](BitWriter &w) {
        // 0x03 is a verbatim subframe with the wasted-bits flag set. The unary number holds the
        // count minus one, so 9 stands for 10.
        w.bits(0x03, 8).unary(9);  // 10 wasted bits of 8
        w.bits(0, 8);
    }));
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME);
}

}  // namespace
