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

// ---- The conversions as tables: a sample of the stream, what the host gets ----

// At depth 16, a frame above 16 bits becomes the 16 bits that stand at bits
// 8..23 of the decoder's 24-bit-aligned words: truncated, not rounded.
struct Narrowing {
    uint32_t bits;
    int32_t sample;
    int16_t expected;
};
const Narrowing kNarrowing[] = {
    {24, 0, 0},          {24, 255, 0},        {24, 256, 1},           {24, 65536, 256},
    {24, -1, -1},        {24, -256, -1},      {24, -257, -2},         {24, -65536, -256},
    {24, 8388607, 32767}, {24, -8388608, -32768}, {24, 4660, 18},     {24, -4660, -19},
    {24, 0x123456, 0x1234}, {24, -0x123457, -0x1235}, {24, 0x5A5A5A, 0x5A5A}, {24, -0x5A5A5B, -0x5A5B},
    {20, 0, 0},          {20, 15, 0},         {20, 16, 1},            {20, 4096, 256},
    {20, -1, -1},        {20, -16, -1},       {20, -17, -2},          {20, 524287, 32767},
    {20, -524288, -32768}, {20, 1000, 62},    {20, -1000, -63},
    {20, 0x12345, 0x1234}, {20, -0x12346, -0x1235}, {20, 0x5A5A5, 0x5A5A},  {20, -0x5A5A6, -0x5A5B},
};

// At depth 24, a frame of 16 bits or less becomes 32-bit words holding the
// decoder's 16-bit container (the sample scaled to 16 bits) at bits 8..23,
// with a zero top byte: not sign-extended.
struct Widening {
    uint32_t bits;
    int32_t sample;
    uint32_t expected;
};
const Widening kWidening[] = {
    {16, 0, 0},           {16, 1, 0x000100},    {16, -1, 0xFFFF00},   {16, -2, 0xFFFE00},
    {16, 32767, 0x7FFF00}, {16, -32768, 0x800000}, {16, 4660, 0x123400}, {16, -4660, 0xEDCC00},
    {16, 0x5A5A, 0x5A5A00}, {16, -0x5A5B, 0xA5A500},
    {12, 0, 0},           {12, 1, 0x001000},    {12, -1, 0xFFF000},   {12, 2047, 0x7FF000},
    {12, -2048, 0x800000}, {12, 291, 0x123000}, {12, 0x5A5, 0x5A5000}, {12, -0x5A6, 0xA5A000},
    {8, 0, 0},            {8, 1, 0x010000},     {8, -1, 0xFF0000},    {8, 127, 0x7F0000},
    {8, -128, 0x800000},  {8, 18, 0x120000},   {8, 0x5A, 0x5A0000},   {8, -0x5B, 0xA50000},
};

// A one-frame stream whose samples walk through the table rows of its depth
// (each channel from another row), with the output the rows expect: planar,
// `width` bytes a sample.
struct TableFrame {
    std::vector<uint8_t> stream, expected;
};

template <class Row, size_t N>
TableFrame table_frame(const Row (&table)[N], uint32_t bits, uint32_t channels, uint32_t block,
                       unsigned paddingFill = 0) {
    std::vector<const Row *> rows;
    for (const Row &r : table)
        if (r.bits == bits) rows.push_back(&r);
    std::vector<std::vector<int32_t>> samples(channels, std::vector<int32_t>(block));
    TableFrame t;
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < block; ++i) {
            const Row &r = *rows[(i + 5 * c) % rows.size()];
            samples[c][i] = r.sample;
            const auto v = r.expected;
            const auto *b = reinterpret_cast<const uint8_t *>(&v);
            t.expected.insert(t.expected.end(), b, b + sizeof v);
        }
    }
    t.stream = one_frame_stream(bits, samples, paddingFill);
    return t;
}

// Decodes `stream` through a wrapper at `depth` into a guarded buffer of
// `room` bytes: the output must be `expected`, nothing after it written, and
// the counts those of the direct decoder.
void check_wrapper_output(const std::vector<uint8_t> &stream, uint32_t depth, uint32_t room,
                          const std::vector<uint8_t> &expected) {
    std::vector<uint8_t> direct(room);
    const Outcome d = decode_direct(stream, direct, room);
    ASSERT_EQ(d.result, 0u);
    Host host(depth);
    GuardedBuffer out(room);
    const Outcome w = host.process(stream, out.data(), room);
    ASSERT_EQ(w.result, 0u);
    EXPECT_EQ(w.consumed, d.consumed);
    EXPECT_EQ(w.samples, d.samples);
    ASSERT_EQ(w.outSize, expected.size());
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), expected.size()), 0);
    EXPECT_TRUE(out.untouched_after(std::max<size_t>(d.outSize, w.outSize), room));
}

constexpr uint32_t kStereoRoom = room_for(2);
constexpr size_t kFrameStart = 4 + 4 + 34;  // after the marker and STREAMINFO

TEST(Narrowing, TwentyFourBitFrameAtDepthSixteen) {
    const TableFrame t = table_frame(kNarrowing, 24, 2, 4096);
    ASSERT_EQ(t.expected.size(), 16384u);
    check_wrapper_output(t.stream, 16, kStereoRoom, t.expected);
}

TEST(Narrowing, TwentyBitSampleAlignedByTheDecoder) {
    const TableFrame t = table_frame(kNarrowing, 20, 1, 1000);
    ASSERT_EQ(t.expected.size(), 2000u);
    check_wrapper_output(t.stream, 16, room_for(1), t.expected);
}

TEST(Widening, SixteenBitFrameAtDepthTwentyFour) {
    const TableFrame t = table_frame(kWidening, 16, 2, 4096);
    ASSERT_EQ(t.expected.size(), 32768u);
    check_wrapper_output(t.stream, 24, kStereoRoom, t.expected);
}

TEST(Widening, ShorterSampleSizesAreWidenedFromTheirScaledForm) {
    for (uint32_t bits : {8u, 12u}) {
        SCOPED_TRACE(bits);
        const TableFrame t = table_frame(kWidening, bits, 3, 577);
        check_wrapper_output(t.stream, 24, room_for(3), t.expected);
    }
}

// The widened frame fills exactly the capacity the decoder demanded.
TEST(Widening, LargestStereoFrameFillsTheDemandedCapacityExactly) {
    const TableFrame t = table_frame(kWidening, 16, 2, 65536);
    EXPECT_EQ(t.expected.size(), kStereoRoom);
    check_wrapper_output(t.stream, 24, kStereoRoom, t.expected);
}

// The depth given to Meminit, taken unchecked, decides the containers of
// every frame: 16 and 24 convert what is not already theirs, any other
// depth leaves the decoder's own.
TEST(MeminitDepth, SelectsTheContainersOfEveryFrameUnchecked) {
    const std::vector<uint8_t> stream16 = one_frame_stream(16, {filled(100, 16, 15)});
    const std::vector<uint8_t> stream24 = one_frame_stream(24, {filled(100, 24, 16)});
    struct Case {
        uint32_t depth, bytes16, bytes24;  // per sample, for a 16-bit and a 24-bit frame
    } const cases[] = {{16, 2, 2}, {24, 4, 4}, {20, 2, 4}, {0, 2, 4}, {0xFFFFFFFFu, 2, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        for (const auto &[stream, bytes] : {std::pair{&stream16, c.bytes16}, std::pair{&stream24, c.bytes24}}) {
            Host host(c.depth);
            std::vector<uint8_t> out(room_for(1));
            const Outcome w = host.process(*stream, out.data(), room_for(1));
            ASSERT_EQ(w.result, 0u);
            EXPECT_EQ(w.samples, 100u);
            EXPECT_EQ(w.outSize, 100u * bytes);
        }
    }
}

struct Unconverted {
    uint32_t bits, depth;
};

void PrintTo(const Unconverted &c, std::ostream *os) { *os << c.bits << "-bit frame at depth " << c.depth; }

class NoConversion : public ::testing::TestWithParam<Unconverted> {};

TEST_P(NoConversion, OutputIsTheDecodersUnchanged) {
    const Unconverted p = GetParam();
    const std::vector<uint8_t> stream = one_frame_stream(p.bits, {filled(1152, p.bits, 8), filled(1152, p.bits, 9)});
    std::vector<uint8_t> direct(kStereoRoom);
    const Outcome d = decode_direct(stream, direct, kStereoRoom);
    ASSERT_EQ(d.result, 0u);
    direct.resize(d.outSize);
    check_wrapper_output(stream, p.depth, kStereoRoom, direct);
}

INSTANTIATE_TEST_SUITE_P(Combinations, NoConversion,
                         ::testing::Values(Unconverted{16, 16}, Unconverted{12, 16}, Unconverted{24, 24},
                                           Unconverted{20, 24}, Unconverted{16, 20}, Unconverted{24, 20},
                                           Unconverted{16, 0}, Unconverted{24, 32}),
                         [](const auto &info) {
                             return std::to_string(info.param.bits) + "bitAtDepth" + std::to_string(info.param.depth);
                         });

// Non-zero padding bits: the decoder delivers the frame (result 0,
// FLACDEC_ERR_CORRUPT_FRAME) and the wrapper converts it like any other.
TEST(PaddingError, FrameIsConvertedAndReportedAsDecoded) {
    const TableFrame t = table_frame(kNarrowing, 20, 1, 1001, 1);
    std::vector<uint8_t> direct(kStereoRoom);
    const Outcome d = decode_direct(t.stream, direct, kStereoRoom);
    ASSERT_EQ(d.result, 0u);
    ASSERT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME);
    check_wrapper_output(t.stream, 16, kStereoRoom, t.expected);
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
        {"buffer too small", &good, frame_room(2, 4096, 16) - 1, 1},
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
    const TableFrame t = table_frame(kNarrowing, 24, 2, 2048);
    const std::vector<uint8_t> frameOnly(t.stream.begin() + kFrameStart, t.stream.end());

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
    ASSERT_EQ(w.outSize, t.expected.size());
    EXPECT_EQ(std::memcmp(out.data(), t.expected.data(), t.expected.size()), 0);
}

}  // namespace
