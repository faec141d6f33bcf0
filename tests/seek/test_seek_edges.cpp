// SPDX-License-Identifier: BSD-3-Clause
// The edges of the seeking calls, each on the smallest input that shows it:
// what the probe refuses and where it says to resume, the seek table's last
// point, bisection with windows below twice the largest frame and past a
// planted copy of a header, and a restart of an instance that knows its
// stream only from the setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "seek/seek_support.h"
#include "support/frame_builder.h"

using namespace flacdec_test;

namespace {

// "fLaC" and a STREAMINFO block that states every field, last.
std::vector<uint8_t> stream_header_stating(uint32_t block, uint32_t maxFrame, uint32_t channels, uint64_t total) {
    BitWriter w;
    w.text("fLaC");
    w.bits(1, 1).bits(0, 7).bits(34, 24);
    w.bits(block, 16).bits(block, 16).bits(0, 24).bits(maxFrame, 24);
    w.bits(44100, 20).bits(channels - 1, 3).bits(15, 5).bits(total, 36);
    for (int i = 0; i < 16; ++i) w.byte(0);
    return w.take();
}

// An instance that read `header` and was then repositioned.
InstancePtr instance_after(const std::vector<uint8_t> &header) {
    InstancePtr inst = make_instance();
    uint32_t err = 0, used = 0, samples = 0;
    FLACDec_Create(inst.get(), &err);
    FLACDec_Init(inst.get(), &err);
    std::vector<uint8_t> out(kRoomForAnyFrame);
    uint32_t outSize = static_cast<uint32_t>(out.size());
    FLACDec_DecodeFrame(inst.get(), header.data(), static_cast<uint32_t>(header.size()), &used, out.data(), &outSize,
                        &samples, &err, nullptr);
    EXPECT_EQ(FLACDec_Reposition(inst.get(), &err), 0u);
    return inst;
}

std::vector<uint8_t> mono_frame(uint32_t blockCode, uint32_t blockTail, uint64_t number, uint32_t samples,
                                uint32_t channelCode = 0) {
    FrameHeaderFields h;
    h.blockCode = blockCode;
    h.blockTail = blockTail;
    h.channelCode = channelCode;
    h.number = number;
    const uint32_t channels = channelCode < 8 ? channelCode + 1 : 2;
    return build_frame(h, [&](BitWriter &w) {
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<int32_t> s(samples);
            for (uint32_t i = 0; i < samples; ++i) s[i] = static_cast<int32_t>((number * samples + i) * 13 % 20000);
            verbatim_subframe(w, s, 16);
        }
    });
}

uint32_t probe(FLACDecInstance *in, const std::vector<uint8_t> &b, FLACDecFrameLocation *loc, uint32_t *err) {
    return FLACDec_ProbeFrame(in, b.data(), static_cast<uint32_t>(b.size()), loc, err);
}

TEST(Probe, RefusesAFrameThatStartsAtTheStatedTotal) {
    // Mono, 16 bits, blocks of 192, 192 samples in all: frame 1 would start
    // at 192, where the stream has ended.
    InstancePtr inst = instance_after(stream_header_stating(192, 0, 1, 192));
    FLACDecFrameLocation loc{};
    uint32_t err = 0;
    EXPECT_EQ(probe(inst.get(), mono_frame(1, 0, 1, 192), &loc, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_END_OF_DATA);
    EXPECT_EQ(probe(inst.get(), mono_frame(1, 0, 0, 192), &loc, &err), 0u);
    EXPECT_EQ(loc.offset, 0u);
    EXPECT_EQ(loc.firstSample, 0u);
}

TEST(Probe, RefusesAFrameWhoseChannelCountDiffersFromTheStreams) {
    InstancePtr inst = instance_after(stream_header_stating(192, 0, 1, 0));
    FLACDecFrameLocation loc{};
    uint32_t err = 0;
    EXPECT_EQ(probe(inst.get(), mono_frame(1, 0, 3, 192, 1), &loc, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_END_OF_DATA);
    EXPECT_EQ(probe(inst.get(), mono_frame(1, 0, 3, 192, 0), &loc, &err), 0u);
    EXPECT_EQ(loc.firstSample, 3u * 192);
}

// With no candidate, a header could still begin in the last 15 bytes (a
// header is at most 16): the resume offset is size - 15, or 0 for shorter
// buffers.
TEST(Probe, WithoutACandidateResumesWhereAHeaderCouldStillBegin) {
    InstancePtr inst = instance_after(stream_header_stating(192, 0, 1, 0));
    for (const auto &[size, resume] : std::initializer_list<std::pair<uint32_t, uint64_t>>{
             {20, 5}, {17, 2}, {16, 0}, {5, 0}, {0, 0}}) {
        const std::vector<uint8_t> zeros(size + 1, 0);
        FLACDecFrameLocation loc{};
        uint32_t err = 0;
        EXPECT_EQ(FLACDec_ProbeFrame(inst.get(), zeros.data(), size, &loc, &err), 1u);
        EXPECT_EQ(err, FLACDEC_ERR_END_OF_DATA);
        EXPECT_EQ(loc.offset, resume) << size << " bytes";
    }
}

TEST(SeekPoint, TheTablesLastPointIsUsed) {
    BitWriter w;
    w.text("fLaC");
    w.bits(0, 1).bits(0, 7).bits(34, 24);
    for (int i = 0; i < 34; ++i) w.byte(static_cast<uint8_t>(i));
    w.bits(1, 1).bits(3, 7).bits(3 * 18, 24);
    for (const auto &[sample, offset] : {std::pair<uint64_t, uint64_t>{0, 0}, {192, 11}, {384, 22}})
        w.bits(sample, 64).bits(offset, 64).bits(192, 16);
    const std::vector<uint8_t> h = w.take();
    for (const auto &[target, sample, offset] :
         std::initializer_list<std::tuple<uint64_t, uint64_t, uint64_t>>{{400, 384, 22}, {384, 384, 22}, {383, 192, 11},
                                                                          {191, 0, 0}}) {
        FLACDecSeekPoint p{};
        uint64_t at = 0;
        uint32_t err = 99;
        ASSERT_EQ(FLACDec_FindSeekPoint(h.data(), static_cast<uint32_t>(h.size()), target, &p, &at, &err), 0u);
        EXPECT_EQ(p.sampleNumber, sample) << "target " << target;
        EXPECT_EQ(at, h.size() + offset) << "target " << target;
    }
}

struct SmallStream {
    std::vector<uint8_t> flac;
    std::vector<FrameSpan> frames;
    size_t firstFrame = 0;
};

// `count` mono verbatim frames of `block` samples behind a STREAMINFO that
// states the largest frame exactly.
SmallStream small_stream(size_t count, uint32_t block) {
    SmallStream s;
    std::vector<std::vector<uint8_t>> frames;
    uint32_t largest = 0;
    for (size_t k = 0; k < count; ++k) {
        frames.push_back(mono_frame(6, block - 1, k, block));
        largest = std::max(largest, static_cast<uint32_t>(frames.back().size()));
    }
    s.flac = stream_header_stating(block, largest, 1, uint64_t{count} * block);
    s.firstFrame = s.flac.size();
    for (size_t k = 0; k < count; ++k) {
        s.frames.push_back({s.flac.size(), s.flac.size() + frames[k].size(), uint64_t{k} * block, block});
        s.flac.insert(s.flac.end(), frames[k].begin(), frames[k].end());
    }
    return s;
}

const FrameSpan *frame_at(const SmallStream &s, uint64_t offset) {
    for (const FrameSpan &f : s.frames)
        if (f.start == offset) return &f;
    return nullptr;
}

// 300 frames of 16 samples (about 42 bytes each), windows of 64 and 80
// bytes, below twice the largest frame plus 16: every target still lands in
// the frame that holds it.
TEST(Bisection, WindowsBelowTwoFramesStillLandEveryTarget) {
    const SmallStream s = small_stream(300, 16);
    ASSERT_GT(2 * (s.frames[200].end - s.frames[200].start) + 16, 80u);
    InstancePtr inst = instance_after(std::vector<uint8_t>(s.flac.begin(), s.flac.begin() + s.firstFrame));
    for (const uint32_t windowSize : {64u, 80u}) {
        std::vector<uint8_t> window(windowSize);
        for (uint64_t target = 0; target < 300 * 16; ++target) {
            CountingReader reader{&s.flac};
            FLACDecFrameLocation loc{};
            uint32_t err = 0;
            ASSERT_EQ(FLACDec_BisectFrame(inst.get(), &CountingReader::read, &reader, s.firstFrame, s.flac.size(),
                                          target, window.data(), windowSize, &loc, nullptr, &err),
                      0u)
                << "window " << windowSize << ", target " << target;
            const FrameSpan *f = frame_at(s, loc.offset);
            ASSERT_NE(f, nullptr) << "window " << windowSize << ", target " << target;
            ASSERT_EQ(f->firstSample, target / 16 * 16) << "window " << windowSize << ", target " << target;
        }
    }
}

// A byte-exact copy of frame 12's header inside frame 10's audio is
// continued by frame 13 only across more than the stated maximum frame size:
// it is never confirmed, and the real frame 12 is returned.
TEST(Bisection, ACandidateIsNotConfirmedByASuccessorBeyondTheLargestFrame) {
    SmallStream s = small_stream(30, 64);
    const FrameSpan &ten = s.frames[10], &twelve = s.frames[12];
    const std::vector<uint8_t> header(s.flac.begin() + static_cast<std::ptrdiff_t>(twelve.start),
                                      s.flac.begin() + static_cast<std::ptrdiff_t>(twelve.start + 8));
    const size_t planted = ten.start + 60;
    std::copy(header.begin(), header.end(), s.flac.begin() + static_cast<std::ptrdiff_t>(planted));
    InstancePtr inst = instance_after(std::vector<uint8_t>(s.flac.begin(), s.flac.begin() + s.firstFrame));
    FLACDecFrameLocation loc{};
    uint32_t err = 0;
    // The probe itself reports the copy.
    const std::vector<uint8_t> inTen(s.flac.begin() + static_cast<std::ptrdiff_t>(ten.start + 1),
                                     s.flac.begin() + static_cast<std::ptrdiff_t>(ten.end));
    ASSERT_EQ(probe(inst.get(), inTen, &loc, &err), 0u);
    ASSERT_EQ(ten.start + 1 + loc.offset, planted);
    // The first look halfway between low and high: every place in frame 10
    // before the copy, so that the copy is the look's first candidate.
    const uint64_t low = s.firstFrame;
    for (const uint32_t windowSize : {600u, 1000u}) {
        std::vector<uint8_t> window(windowSize);
        for (uint64_t mid = ten.start + 1; mid <= planted; ++mid) {
            for (uint64_t target : {twelve.firstSample, twelve.firstSample + 63}) {
                CountingReader reader{&s.flac};
                ASSERT_EQ(FLACDec_BisectFrame(inst.get(), &CountingReader::read, &reader, low, low + 2 * (mid - low),
                                              target, window.data(), windowSize, &loc, nullptr, &err),
                          0u);
                EXPECT_EQ(loc.offset, twelve.start) << "window " << windowSize << ", first look at " << mid;
            }
        }
    }
}

// The setters alone, no decode: a frame whose rate and width codes say
// "from STREAMINFO" decodes after a restart.
TEST(Reposition, AFrameTakingRateAndWidthFromTheSettersDecodes) {
    InstancePtr inst = make_instance();
    uint32_t err = 0;
    FLACDec_Create(inst.get(), &err);
    FLACDec_Init(inst.get(), &err);
    FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), 1);
    FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), 16);
    FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 22050);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), 192);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), 192);
    ASSERT_EQ(FLACDec_Reposition(inst.get(), &err), 0u);
    FrameHeaderFields h;
    h.blockCode = 1;
    h.rateCode = 0;
    h.sizeCode = 0;
    h.channelCode = 0;
    h.number = 5;
    const std::vector<uint8_t> f = build_frame(h, [](BitWriter &w) { constant_subframe(w, -123, 16); });
    std::vector<uint8_t> out(kRoomForAnyFrame);
    uint32_t used = 0, samples = 0, outSize = static_cast<uint32_t>(out.size());
    ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), f.data(), static_cast<uint32_t>(f.size()), &used, out.data(), &outSize,
                                  &samples, &err, nullptr),
              0u)
        << FLACDec_ErrorString(err);
    EXPECT_EQ(samples, 192u);
    EXPECT_EQ(used, f.size());
    EXPECT_EQ(FLACDec_GetSampleRate(inst.get()), 22050u);
    EXPECT_EQ(FLACDec_GetSampleSize(inst.get()), 16u);
    int16_t first;
    std::memcpy(&first, out.data(), 2);
    EXPECT_EQ(first, -123);
    uint64_t at = 0;
    ASSERT_EQ(FLACDec_GetFrameFirstSample(inst.get(), &at), 0u);
    EXPECT_EQ(at, 5u * 192);
}

}  // namespace
