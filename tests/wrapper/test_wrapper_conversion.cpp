// SPDX-License-Identifier: BSD-3-Clause
// CFlacDecoderLib_Process on built frames: the in-place 16/24-bit
// conversions on chosen sample values, the cases left alone, and the
// decoder's failures passed through.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "flacdec.h"
#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"
#include "wrapper/wrapper_test_support.h"

using namespace flacdec_test;

namespace {

uint32_t size_code(uint32_t bits) {
    switch (bits) {
        case 8: return 1;
        case 12: return 2;
        case 16: return 4;
        case 20: return 5;
        default: return 6;
    }
}

// A stream of STREAMINFO and one frame of verbatim subframes, one vector of
// samples per channel (all the same length).
std::vector<uint8_t> one_frame_stream(uint32_t bits, const std::vector<std::vector<int32_t>> &channels,
                                      unsigned paddingFill = 0) {
    const uint32_t block = static_cast<uint32_t>(channels[0].size());
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = block - 1;
    h.channelCode = static_cast<uint32_t>(channels.size()) - 1;
    h.sizeCode = size_code(bits);
    const uint32_t declared = block > 65535 ? 65535 : block;  // STREAMINFO's field has 16 bits
    std::vector<uint8_t> s = stream_header(declared, declared, 44100, static_cast<uint32_t>(channels.size()), bits);
    const std::vector<uint8_t> f = build_frame(
        h,
        [&](BitWriter &w) {
            for (const auto &c : channels) verbatim_subframe(w, c, bits);
        },
        0, paddingFill);
    s.insert(s.end(), f.begin(), f.end());
    return s;
}

std::vector<int32_t> filled(uint32_t n, uint32_t bits, uint32_t seed) {
    std::vector<int32_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int32_t>(x) >> (32 - bits);
    }
    return v;
}

struct Outcome {
    uint32_t result = 0, consumed = 0, outSize = 0, samples = 0, error = 0;
};

// The direct decoder's output for the stream, on a fresh instance.
Outcome decode_direct(const std::vector<uint8_t> &in, std::vector<uint8_t> &out, uint32_t room) {
    InstancePtr inst = make_instance();
    Outcome o;
    o.outSize = room;
    o.result = FLACDec_DecodeFrame(inst.get(), in.data(), static_cast<uint32_t>(in.size()), &o.consumed, out.data(),
                                   &o.outSize, &o.samples, &o.error, nullptr);
    return o;
}

struct Host {
    CFlacDecoderLibContext ctx{};
    explicit Host(uint32_t depth) {
        uint32_t status = 99;
        CFlacDecoderLib_Meminit(&ctx, &status, depth);
        EXPECT_EQ(status, 0u);
    }
    ~Host() { CFlacDecoderLib_End(&ctx); }
    Outcome process(const std::vector<uint8_t> &in, uint8_t *out, uint32_t room) {
        Outcome o;
        o.outSize = room;
        o.result = CFlacDecoderLib_Process(&ctx, in.data(), static_cast<uint32_t>(in.size()), out, &o.outSize,
                                           &o.consumed, &o.samples);
        return o;
    }
};

template <class T>
T sample_at(const uint8_t *p, size_t i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}

// Decodes `stream` directly and through a wrapper at `depth` into a guarded
// buffer of `room` bytes; checks the wrapper's output against the direct
// output converted by the rules and that nothing past it was written.
void check_against_direct(const std::vector<uint8_t> &stream, uint32_t bits, uint32_t depth, uint32_t room,
                          std::vector<uint8_t> *wrapperOut = nullptr) {
    std::vector<uint8_t> direct(room);
    const Outcome d = decode_direct(stream, direct, room);
    ASSERT_EQ(d.result, 0u);
    const std::vector<uint8_t> expect = as_converted(direct.data(), d.outSize, bits, depth);

    Host host(depth);
    GuardedBuffer out(room);
    const Outcome w = host.process(stream, out.data(), room);
    ASSERT_EQ(w.result, 0u);
    EXPECT_EQ(w.consumed, d.consumed);
    EXPECT_EQ(w.samples, d.samples);
    ASSERT_EQ(w.outSize, expect.size());
    EXPECT_EQ(std::memcmp(out.data(), expect.data(), expect.size()), 0);
    EXPECT_TRUE(out.untouched_after(std::max<size_t>(d.outSize, w.outSize), room));
    if (wrapperOut) wrapperOut->assign(out.data(), out.data() + w.outSize);
}

constexpr uint32_t kStereoRoom = room_for(2);
constexpr size_t kFrameStart = 4 + 4 + 34;  // after the marker and STREAMINFO

TEST(Narrowing, TwentyFourBitFrameAtDepthSixteen) {
    std::vector<int32_t> left = filled(4096, 24, 1), right = filled(4096, 24, 2);
    left[0] = 65536;
    left[1] = -1;
    left[2] = 8388607;
    left[3] = -8388608;
    left[4] = 255;  // below bit 8: dropped, not rounded
    right[4095] = -65536;
    std::vector<uint8_t> out;
    check_against_direct(one_frame_stream(24, {left, right}), 24, 16, kStereoRoom, &out);
    ASSERT_EQ(out.size(), 16384u);
    EXPECT_EQ(sample_at<int16_t>(out.data(), 0), 256);
    EXPECT_EQ(sample_at<int16_t>(out.data(), 1), -1);
    EXPECT_EQ(sample_at<int16_t>(out.data(), 2), 32767);
    EXPECT_EQ(sample_at<int16_t>(out.data(), 3), -32768);
    EXPECT_EQ(sample_at<int16_t>(out.data(), 4), 0);
    EXPECT_EQ(sample_at<int16_t>(out.data(), 8191), -256);  // channel 1 starts at byte 8192
}

TEST(Narrowing, TwentyBitSampleAlignedByTheDecoder) {
    std::vector<int32_t> ch = filled(1000, 20, 3);
    ch[0] = 4096;  // the decoder makes it 65,536
    ch[1] = -1;    // -16
    std::vector<uint8_t> out;
    check_against_direct(one_frame_stream(20, {ch}), 20, 16, FLACDEC_OUTPUT_BYTES_PER_CHANNEL, &out);
    ASSERT_EQ(out.size(), 2000u);
    EXPECT_EQ(sample_at<int16_t>(out.data(), 0), 256);
    EXPECT_EQ(sample_at<int16_t>(out.data(), 1), -1);
}

TEST(Widening, SixteenBitFrameAtDepthTwentyFour) {
    std::vector<int32_t> left = filled(4096, 16, 4), right = filled(4096, 16, 5);
    left[0] = 1;
    left[1] = -1;
    left[2] = 32767;
    left[3] = -32768;
    right[4095] = -2;
    std::vector<uint8_t> out;
    check_against_direct(one_frame_stream(16, {left, right}), 16, 24, kStereoRoom, &out);
    ASSERT_EQ(out.size(), 32768u);
    EXPECT_EQ(sample_at<uint32_t>(out.data(), 0), 256u);
    EXPECT_EQ(sample_at<uint32_t>(out.data(), 1), 16776960u);  // top byte zero, not -256
    EXPECT_EQ(sample_at<uint32_t>(out.data(), 2), 0x7FFF00u);
    EXPECT_EQ(sample_at<uint32_t>(out.data(), 3), 0x800000u);
    EXPECT_EQ(sample_at<uint32_t>(out.data(), 4096), static_cast<uint32_t>(static_cast<uint16_t>(right[0])) << 8);
    EXPECT_EQ(sample_at<uint32_t>(out.data(), 8191), 0xFFFE00u);  // the last sample of channel 1
}

TEST(Widening, ShorterSampleSizesAreWidenedFromTheirScaledForm) {
    for (uint32_t bits : {8u, 12u}) {
        SCOPED_TRACE(bits);
        std::vector<int32_t> ch = filled(577, bits, bits);
        ch[0] = -1;  // scaled by the decoder to -(2^(16-bits))
        std::vector<uint8_t> out;
        check_against_direct(one_frame_stream(bits, {ch, ch, ch}), bits, 24, room_for(3),
                             &out);
        EXPECT_EQ(sample_at<uint32_t>(out.data(), 0), (0xFFFFu << (16 - bits) & 0xFFFFu) << 8);
    }
}

// The widened frame fills exactly the capacity the decoder demanded.
TEST(Widening, LargestStereoFrameFillsTheDemandedCapacityExactly) {
    const std::vector<int32_t> left = filled(65536, 16, 6), right = filled(65536, 16, 7);
    std::vector<uint8_t> out;
    check_against_direct(one_frame_stream(16, {left, right}), 16, 24, kStereoRoom, &out);
    EXPECT_EQ(out.size(), kStereoRoom);
    EXPECT_EQ(sample_at<uint32_t>(out.data(), 131071), static_cast<uint32_t>(static_cast<uint16_t>(right.back())) << 8);
}

struct Unconverted {
    uint32_t bits, depth;
};

void PrintTo(const Unconverted &c, std::ostream *os) { *os << c.bits << "-bit frame at depth " << c.depth; }

class NoConversion : public ::testing::TestWithParam<Unconverted> {};

TEST_P(NoConversion, OutputIsTheDecodersUnchanged) {
    const Unconverted p = GetParam();
    const std::vector<uint8_t> stream = one_frame_stream(p.bits, {filled(1152, p.bits, 8), filled(1152, p.bits, 9)});
    std::vector<uint8_t> direct(kStereoRoom), out;
    const Outcome d = decode_direct(stream, direct, kStereoRoom);
    ASSERT_EQ(d.result, 0u);
    check_against_direct(stream, p.bits, p.depth, kStereoRoom, &out);
    ASSERT_EQ(out.size(), d.outSize);
    EXPECT_EQ(std::memcmp(out.data(), direct.data(), d.outSize), 0);
}

INSTANTIATE_TEST_SUITE_P(Combinations, NoConversion,
                         ::testing::Values(Unconverted{16, 16}, Unconverted{12, 16}, Unconverted{24, 24},
                                           Unconverted{20, 24}, Unconverted{16, 20}, Unconverted{24, 20},
                                           Unconverted{16, 0}, Unconverted{24, 32}),
                         [](const auto &info) {
                             return std::to_string(info.param.bits) + "bitAtDepth" + std::to_string(info.param.depth);
                         });

// Non-zero padding bits: the decoder delivers the frame (result 0, error 15)
// and the wrapper converts it like any other.
TEST(PaddingError, FrameIsConvertedAndReportedAsDecoded) {
    const std::vector<uint8_t> stream = one_frame_stream(20, {filled(1001, 20, 10)}, 1);
    std::vector<uint8_t> direct(kStereoRoom);
    const Outcome d = decode_direct(stream, direct, kStereoRoom);
    ASSERT_EQ(d.result, 0u);
    ASSERT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME);
    check_against_direct(stream, 20, 16, kStereoRoom);
}

// Failures and "no sync" leave the output as the decoder left it.
TEST(DecoderFailures, PassThroughWithoutConversion) {
    const std::vector<uint8_t> good = one_frame_stream(16, {filled(4096, 16, 11), filled(4096, 16, 12)});
    // The channel code changed under the header's CRC-8.
    std::vector<uint8_t> corrupt = good;
    corrupt[kFrameStart + 3] ^= 0x10;
    const std::vector<uint8_t> noSync(good.begin(), good.begin() + kFrameStart);  // metadata, no frame
    const std::vector<uint8_t> noMarker(3000, 0x00);

    struct Case {
        const char *name;
        const std::vector<uint8_t> *input;
        uint32_t room, result;
    } const cases[] = {
        {"no frame sync", &noSync, kStereoRoom, FLACDEC_RESULT_NO_SYNC},
        {"no stream marker", &noMarker, kStereoRoom, 1},
        {"buffer too small", &good, kStereoRoom - 1, 1},
        {"corrupt header", &corrupt, kStereoRoom, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> direct(kStereoRoom + GuardedBuffer::kGuard, GuardedBuffer::kFill);
        const Outcome d = decode_direct(*c.input, direct, c.room);
        ASSERT_EQ(d.result, c.result);
        for (uint32_t depth : {16u, 24u}) {
            Host host(depth);
            GuardedBuffer out(kStereoRoom);
            Outcome w;
            w.consumed = 0x1111;
            w.samples = 0x2222;
            w.outSize = c.room;
            w.result = CFlacDecoderLib_Process(&host.ctx, c.input->data(), static_cast<uint32_t>(c.input->size()),
                                               out.data(), &w.outSize, &w.consumed, &w.samples);
            EXPECT_EQ(w.result, c.result);
            EXPECT_EQ(w.outSize, d.outSize);
            EXPECT_EQ(w.consumed, d.consumed);
            EXPECT_EQ(std::memcmp(out.data(), direct.data(), kStereoRoom + GuardedBuffer::kGuard), 0);
        }
    }
}

// The external-stream-info slot is handed to the decoder unchanged: with it
// set, the decoder takes the stream information the host stored.
TEST(ExternalStreamInfo, ContextSlotSelectsTheHostsStreamInformation) {
    const std::vector<uint8_t> stream = one_frame_stream(24, {filled(2048, 24, 13), filled(2048, 24, 14)});
    std::vector<uint8_t> direct(kStereoRoom);
    const Outcome d = decode_direct(stream, direct, kStereoRoom);
    ASSERT_EQ(d.result, 0u);
    const std::vector<uint8_t> frameOnly(stream.begin() + kFrameStart, stream.end());

    Host host(16);
    FLACDec_SetMetaDataStreamInfoSampleSize(host.ctx.decoderInstance, 24);
    FLACDec_SetMetaDataStreamInfoNumChannels(host.ctx.decoderInstance, 2);
    FLACDec_SetMetaDataStreamInfoSampleRate(host.ctx.decoderInstance, 44100);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(host.ctx.decoderInstance, 2048);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(host.ctx.decoderInstance, 2048);
    host.ctx.externalStreamInfo = host.ctx.streamInfoBuffer;
    std::vector<uint8_t> out(kStereoRoom);
    const Outcome w = host.process(frameOnly, out.data(), kStereoRoom);
    ASSERT_EQ(w.result, 0u);
    EXPECT_EQ(w.consumed, frameOnly.size());
    const std::vector<uint8_t> expect = narrowed(direct.data(), d.outSize);
    ASSERT_EQ(w.outSize, expect.size());
    EXPECT_EQ(std::memcmp(out.data(), expect.data(), expect.size()), 0);
}

}  // namespace
