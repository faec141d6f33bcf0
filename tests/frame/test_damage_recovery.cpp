// SPDX-License-Identifier: BSD-3-Clause
// A damaged frame whose reading runs on into the frames after it, or to the
// end of the input, costs only itself: it is refused with a consumed count
// that ends at the next frame, and a frame that is only cut still asks for
// more input.
#include <gtest/gtest.h>

#include "support/frame_builder.h"
#include "support/host_loop.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

constexpr uint32_t kBlock = 256;

FrameHeaderFields header(uint64_t number) {
    FrameHeaderFields h;
    h.blockCode = 8;  // 256
    h.channelCode = 1;
    h.number = number;
    return h;
}

size_t header_bytes(uint64_t number) {
    BitWriter w;
    write_frame_header(w, header(number));
    return w.size();
}

// Channel 0: fixed order 0 with one escaped partition (5-bit parameters,
// escape 31) of 8-bit residuals, all zero in frame `quiet`; channel 1: verbatim.
std::vector<uint8_t> frame(uint64_t number, bool quiet) {
    return build_frame(header(number), [&](BitWriter &w) {
        w.bits(0x10, 8).bits(1, 2).bits(0, 4).bits(31, 5).bits(8, 5);
        for (uint32_t i = 0; i < kBlock; ++i) w.sbits(quiet ? 0 : static_cast<int32_t>((i * 7 + number) % 200) - 100, 8);
        std::vector<int32_t> s(kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) s[i] = static_cast<int32_t>(i * 100 + number);
        verbatim_subframe(w, s, 16);
    });
}

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> start;  // of each frame
};

Stream make_stream(size_t frames, size_t quiet, uint32_t maxFrameSize) {
    Stream s;
    s.bytes = stream_header(kBlock, kBlock, 44100, 2, 16);
    // STREAMINFO's maximum frame size: bytes 8 + 7 to 8 + 9.
    s.bytes[15] = static_cast<uint8_t>(maxFrameSize >> 16);
    s.bytes[16] = static_cast<uint8_t>(maxFrameSize >> 8);
    s.bytes[17] = static_cast<uint8_t>(maxFrameSize);
    for (size_t k = 0; k < frames; ++k) {
        s.start.push_back(s.bytes.size());
        const auto f = frame(k, k == quiet);
        s.bytes.insert(s.bytes.end(), f.begin(), f.end());
    }
    return s;
}

// The escape code's last bit in frame k: 31 becomes Rice parameter 30, the
// zero residuals one long unary run, and the codes after it run on far
// beyond the frame.
size_t escape_bit(const Stream &s, size_t k) { return (s.start[k] + header_bytes(k) + 1) * 8 + 2 + 4 + 4; }

void flip(std::vector<uint8_t> &b, size_t bit) { b[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8)); }

void expect_all_but(const HostLoopResult &good, const HostLoopResult &r, size_t damaged) {
    std::vector<std::pair<size_t, std::string>> want, got;
    for (size_t k = 0; k < good.frames.size(); ++k)
        if (k != damaged) want.push_back({good.frames[k].end, good.frames[k].md5});
    for (const DeliveredFrame &f : r.frames) {
        if (f.crcStatus == FLACDEC_FRAME_CRC_OK) got.push_back({f.end, f.md5});
    }
    EXPECT_EQ(got, want) << r.summary();
}

TEST(DamageRecovery, LongUnaryRunIntoTheNextFramesTakesNoneOfThem) {
    for (uint32_t maxFrame : {0u, 900u}) {
        const Stream s = make_stream(8, 3, maxFrame);
        const HostLoopResult good = run_host_loop(s.bytes);
        ASSERT_EQ(good.frames.size(), 8u) << good.summary();
        std::vector<uint8_t> damaged = s.bytes;
        flip(damaged, escape_bit(s, 3));
        const HostLoopResult r = run_host_loop(damaged);
        expect_all_but(good, r, 3);
        EXPECT_EQ(r.end, LoopEnd::EndOfInput) << r.summary();
    }
}

TEST(DamageRecovery, DamagedFrameReadingToTheEndOfTheInputIsNotTakenForACut) {
    // The damaged frame is the last but one: its reading runs over the last
    // frame and off the end of the input.
    for (uint32_t maxFrame : {0u, 900u}) {
        const Stream s = make_stream(5, 3, maxFrame);
        const HostLoopResult good = run_host_loop(s.bytes);
        ASSERT_EQ(good.frames.size(), 5u);
        std::vector<uint8_t> damaged = s.bytes;
        flip(damaged, escape_bit(s, 3));
        const HostLoopResult r = run_host_loop(damaged);
        expect_all_but(good, r, 3);
        ASSERT_FALSE(r.failures.empty());
        EXPECT_EQ(r.failures[0].error, FLACDEC_ERR_CORRUPT_FRAME);
        EXPECT_EQ(r.failures[0].consumed, s.start[4] - s.start[3]) << "the search goes on at the last frame";
    }
}

struct TailCase {
    const char *name;
    uint32_t maxFrameSize;
    size_t zeros;      // bytes after the damaged frame, none of them a frame
    bool damaged;      // refused as damaged; otherwise taken for a cut
};

TEST(DamageRecovery, WhatFollowsDecidesBetweenDamageAndCut) {
    const TailCase cases[] = {
        // More than twice a verbatim frame of 256 x 2 x 16 bits after its start.
        {"BeyondTwiceVerbatim", 0, 5000, true},
        {"WithinTwiceVerbatim", 0, 1000, false},
        {"BeyondMaximumFrameSize", 900, 1000, true},
        {"WithinMaximumFrameSize", 4000, 1000, false},
    };
    for (const TailCase &c : cases) {
        SCOPED_TRACE(c.name);
        Stream s = make_stream(2, 1, c.maxFrameSize);
        flip(s.bytes, escape_bit(s, 1));
        s.bytes.resize(s.bytes.size() + c.zeros, 0);
        auto inst = make_instance();
        std::vector<uint8_t> out(room_for(2));
        uint32_t consumed = 0, outSize = static_cast<uint32_t>(out.size()), samples = 0, err = 0;
        ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), &consumed,
                                      out.data(), &outSize, &samples, &err, nullptr),
                  0u);
        const uint8_t *rest = s.bytes.data() + consumed;
        const uint32_t restSize = static_cast<uint32_t>(s.bytes.size() - consumed);
        outSize = static_cast<uint32_t>(out.size());
        const uint32_t result =
            FLACDec_DecodeFrame(inst.get(), rest, restSize, &consumed, out.data(), &outSize, &samples, &err, nullptr);
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(samples, 0u);
        if (c.damaged) {
            EXPECT_EQ(err, FLACDEC_ERR_CORRUPT_FRAME);
            EXPECT_EQ(consumed, restSize) << "no header follows: every byte read is passed over";
        } else {
            EXPECT_EQ(err, FLACDEC_ERR_BUFFER);
            EXPECT_EQ(consumed, 0u);
        }
    }
}

}  // namespace
