// SPDX-License-Identifier: BSD-3-Clause
// The output room a decode call demands is what its frame fills: channels x
// block size x container width. A buffer of exactly that is taken, one byte
// less refused before anything is written or consumed, in both layouts and
// both containers; FLACDec_GetOutputBuffSize tells the room ahead of the
// frames and after a refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "flacdec.h"
#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

constexpr uint8_t kFill = 0xEE;
constexpr uint32_t kGuard = 64;

uint32_t size_code(uint32_t bits) {
    switch (bits) {
    case 8: return 1;
    case 12: return 2;
    case 16: return 4;
    case 20: return 5;
    case 24: return 6;
    default: return 0;  // no code of its own: the stream's
    }
}

// A verbatim frame of independent channels, n samples each, frame `number`
// of a fixed-block-size stream.
std::vector<uint8_t> frame(uint32_t channels, uint32_t bits, uint32_t n, uint32_t number = 0) {
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = n - 1;
    h.channelCode = channels - 1;
    h.sizeCode = size_code(bits);
    h.number = number;
    return build_frame(h, [&](BitWriter &w) {
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<int32_t> s(n);
            for (uint32_t i = 0; i < n; ++i) {
                const int32_t span = 1 << (bits - 1);
                s[i] = static_cast<int32_t>((i * 37u + c * 1001u) % static_cast<uint32_t>(span)) - span / 2;
            }
            verbatim_subframe(w, s, bits);
        }
    });
}

InstancePtr stream_instance(uint32_t channels, uint32_t bits, uint32_t minBlock, uint32_t maxBlock,
                            uint32_t layout) {
    InstancePtr inst = make_instance();
    const std::vector<uint8_t> header = stream_header(minBlock, maxBlock, 44100, channels, bits);
    uint32_t err = 0;
    EXPECT_EQ(FLACDec_SetCodecData(inst.get(), header.data(), static_cast<uint32_t>(header.size()), &err), 0u);
    EXPECT_EQ(FLACDec_SetOutputLayout(inst.get(), layout), 0u);
    return inst;
}

uint32_t reported_room(const FLACDecInstance *in) {
    uint32_t room = 0, err = 99;
    EXPECT_EQ(FLACDec_GetOutputBuffSize(&room, in, &err), 0u);
    EXPECT_EQ(err, FLACDEC_SUCCESS);
    return room;
}

struct Call {
    uint32_t result = 99, error = 99, consumed = 99, outSize = 0, samples = 99;
    std::vector<uint8_t> out;
};

Call decode(FLACDecInstance *in, const std::vector<uint8_t> &bytes, uint32_t capacity) {
    Call c;
    c.out.assign(size_t{capacity} + kGuard, kFill);
    c.outSize = capacity;
    c.result = FLACDec_DecodeFrame(in, bytes.data(), static_cast<uint32_t>(bytes.size()), &c.consumed,
                                   c.out.data(), &c.outSize, &c.samples, &c.error, nullptr);
    return c;
}

bool untouched(const std::vector<uint8_t> &out, size_t from) {
    return std::all_of(out.begin() + static_cast<long>(from), out.end(), [](uint8_t b) { return b == kFill; });
}

struct Shape {
    uint32_t channels, bits, block;
};

TEST(OutputCapacity, ExactlyTheFrameIsTakenAndOneByteLessRefused) {
    // 17 bits, the narrowest width in 32-bit containers: 64 bytes for 16
    // mono samples.
    const Shape shapes[] = {{1, 8, 1152}, {2, 16, 4096}, {6, 12, 192}, {2, 20, 4608},
                            {8, 24, 1000}, {1, 24, 16},  {1, 17, 16}};
    for (uint32_t layout : {FLACDEC_LAYOUT_PLANAR, FLACDEC_LAYOUT_INTERLEAVED}) {
        for (const Shape &s : shapes) {
            SCOPED_TRACE(testing::Message() << s.channels << " channels, " << s.bits << " bits, block " << s.block
                                            << (layout == FLACDEC_LAYOUT_PLANAR ? ", planar" : ", interleaved"));
            const uint32_t need = frame_room(s.channels, s.block, s.bits);
            InstancePtr inst = stream_instance(s.channels, s.bits, s.block, s.block, layout);
            // Once STREAMINFO is known: its largest frame, this one.
            EXPECT_EQ(reported_room(inst.get()), need);
            const std::vector<uint8_t> f = frame(s.channels, s.bits, s.block);

            // One byte short, and room for half the frame (what 16-bit
            // containers would fill).
            for (const uint32_t capacity : {need - 1, need / 2}) {
                SCOPED_TRACE(capacity);
                const Call small = decode(inst.get(), f, capacity);
                EXPECT_EQ(small.result, 1u);
                EXPECT_EQ(small.error, FLACDEC_ERR_BUFFER);
                EXPECT_EQ(small.consumed, 0u);
                EXPECT_EQ(small.outSize, 0u);
                EXPECT_EQ(small.samples, 0u);
                EXPECT_TRUE(untouched(small.out, 0)) << "a refused call wrote output";
                EXPECT_EQ(reported_room(inst.get()), need);
            }

            // The same input again with exactly enough: the frame, and nothing past it.
            const Call exact = decode(inst.get(), f, need);
            ASSERT_EQ(exact.result, 0u) << FLACDec_ErrorString(exact.error);
            EXPECT_EQ(exact.consumed, f.size());
            EXPECT_EQ(exact.outSize, need);
            EXPECT_EQ(exact.samples, s.block);
            EXPECT_TRUE(untouched(exact.out, need));
            // The same samples as with room for any frame.
            InstancePtr other = stream_instance(s.channels, s.bits, s.block, s.block, layout);
            const Call roomy = decode(other.get(), f, kRoomForAnyFrame);
            ASSERT_EQ(roomy.result, 0u);
            EXPECT_EQ(std::memcmp(roomy.out.data(), exact.out.data(), need), 0);
        }
    }
}

// A STREAMINFO that understates the block size: the room reported from it
// is refused for the larger frame, and the room reported then takes it.
TEST(OutputCapacity, AfterARefusalTheRoomReportedIsWhatTheFrameNeeds) {
    for (uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        InstancePtr inst = stream_instance(2, bits, 1024, 1024, FLACDEC_LAYOUT_PLANAR);
        const uint32_t stated = reported_room(inst.get());
        EXPECT_EQ(stated, frame_room(2, 1024, bits));
        const std::vector<uint8_t> f = frame(2, bits, 4096);
        const Call small = decode(inst.get(), f, stated);
        ASSERT_EQ(small.result, 1u);
        EXPECT_EQ(small.error, FLACDEC_ERR_BUFFER);
        EXPECT_EQ(small.consumed, 0u);
        const uint32_t grown = reported_room(inst.get());
        EXPECT_EQ(grown, frame_room(2, 4096, bits));
        const Call retry = decode(inst.get(), f, grown);
        ASSERT_EQ(retry.result, 0u) << FLACDec_ErrorString(retry.error);
        EXPECT_EQ(retry.samples, 4096u);
        // The larger need stays reported for the frames after it.
        EXPECT_EQ(reported_room(inst.get()), grown);
        // A new stream's information starts afresh.
        uint32_t err = 0;
        const std::vector<uint8_t> header = stream_header(1024, 1024, 44100, 2, bits);
        ASSERT_EQ(FLACDec_SetCodecData(inst.get(), header.data(), static_cast<uint32_t>(header.size()), &err), 0u);
        EXPECT_EQ(reported_room(inst.get()), stated);
    }
}

// Before the stream's information is known the room is today's worst case
// for the channels known; a host passing room for any frame is never refused.
TEST(OutputCapacity, BeforeStreamInfoTheWorstCaseAndAnyFrameFitsTheLargestBuffer) {
    InstancePtr inst = make_instance();
    EXPECT_EQ(reported_room(inst.get()), kRoomForAnyFrame);
    const std::vector<uint8_t> header = stream_header(65535, 65535, 44100, 8, 24);
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_SetCodecData(inst.get(), header.data(), static_cast<uint32_t>(header.size()), &err), 0u);
    EXPECT_EQ(reported_room(inst.get()), frame_room(8, 65535, 24));
    EXPECT_LE(reported_room(inst.get()), kRoomForAnyFrame);
    const std::vector<uint8_t> f = frame(8, 24, 65535);
    const Call c = decode(inst.get(), f, kRoomForAnyFrame);
    ASSERT_EQ(c.result, 0u) << FLACDec_ErrorString(c.error);
    EXPECT_EQ(c.outSize, frame_room(8, 65535, 24));
}

// The wrapper widening 16-bit frames to 24 bits needs the frame in 32-bit
// words, and narrowing deeper ones to 16 bits only the 16-bit samples it
// gives: its query says so, and one byte less is refused before decoding.
TEST(OutputCapacity, TheWrapperAsksForTheRoomItsConversionNeeds) {
    for (uint32_t depth : {16u, 24u}) {
        for (uint32_t bits : {16u, 24u}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", " << bits << " bits");
            CFlacDecoderLibContext ctx{};
            uint32_t status = 99;
            CFlacDecoderLib_Meminit(&ctx, &status, depth);
            ASSERT_EQ(status, 0u);
            const std::vector<uint8_t> header = stream_header(2048, 2048, 44100, 2, bits);
            ASSERT_EQ(CFlacDecoderLib_SetCodecData(&ctx, header.data(), static_cast<uint32_t>(header.size())), 0u);
            // What the host gets: 32-bit words at depth 24 (widened in place),
            // 16-bit samples at depth 16 (deeper frames narrowed as written).
            const uint32_t need = depth == 24 ? 2 * 2048 * 4 : 2 * 2048 * 2;
            uint32_t room = 0;
            ASSERT_EQ(CFlacDecoderLib_GetOutputBuffSize(&ctx, &room), 0u);
            EXPECT_EQ(room, need);
            // The decoder's own query says the same, before any frame.
            uint32_t err = 0;
            ASSERT_EQ(FLACDec_GetOutputBuffSize(&room, ctx.decoderInstance, &err), 0u);
            EXPECT_EQ(room, need);
            const std::vector<uint8_t> f = frame(2, bits, 2048);
            std::vector<uint8_t> out(need + kGuard, kFill);
            uint32_t outSize = need - 1, used = 99, samples = 99;
            EXPECT_EQ(CFlacDecoderLib_Process(&ctx, f.data(), static_cast<uint32_t>(f.size()), out.data(), &outSize,
                                              &used, &samples),
                      1u);
            EXPECT_EQ(CFlacDecoderLib_GetLastError(&ctx), FLACDEC_ERR_BUFFER);
            EXPECT_EQ(used, 0u);
            EXPECT_TRUE(untouched(out, 0));
            outSize = need;
            ASSERT_EQ(CFlacDecoderLib_Process(&ctx, f.data(), static_cast<uint32_t>(f.size()), out.data(), &outSize,
                                              &used, &samples),
                      0u);
            EXPECT_EQ(CFlacDecoderLib_GetLastError(&ctx), FLACDEC_SUCCESS);
            EXPECT_EQ(used, f.size());
            EXPECT_EQ(outSize, 2u * 2048 * (depth == 24 ? 4 : 2));
            EXPECT_TRUE(untouched(out, need));
            CFlacDecoderLib_End(&ctx);
        }
    }
}

}  // namespace
