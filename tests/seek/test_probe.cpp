// SPDX-License-Identifier: BSD-3-Clause
// The frame probe on buffers that start at every byte of the first frames of
// several streams: every candidate it reports has a header the decoder
// accepts, and a host that confirms candidates by decoding them reaches the
// next real frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "seek/seek_support.h"
#include "support/corpus.h"
#include "support/frame_builder.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

constexpr size_t kFramesProbed = 4;
// Positions per stream at most, so that streams of large frames stay quick.
constexpr size_t kMaxPositions = 12000;

// Decodes the frame at `offset`: 0 delivered with a matching CRC-16, 1 the
// decoder refused the header, 2 refused later or CRC-16 mismatch.
int decode_verdict(PositionedDecoder &dec, const std::vector<uint8_t> &f, size_t offset, uint32_t headerBytes) {
    uint32_t err = 0;
    FLACDec_Reposition(dec.get(), &err);
    static std::vector<uint8_t> out(kRoomForAnyFrame);
    uint32_t used = 0, samples = 0, outSize = static_cast<uint32_t>(out.size());
    const uint32_t r = FLACDec_DecodeFrame(dec.get(), f.data() + offset, static_cast<uint32_t>(f.size() - offset),
                                           &used, out.data(), &outSize, &samples, &err, nullptr);
    if (r == 0) return FLACDec_GetFrameCrcStatus(dec.get()) == FLACDEC_FRAME_CRC_OK ? 0 : 2;
    if (r == 1 && err == FLACDEC_ERR_CORRUPT_FRAME && used != 0 && used <= headerBytes) return 1;
    return 2;
}

struct ProbeCounts {
    size_t positions = 0, falseCandidates = 0;
};

void probe_every_byte(const SeekReference &ref, ProbeCounts &counts) {
    PositionedDecoder dec(ref.flac);
    const size_t frames = std::min(kFramesProbed, ref.frames.size());
    const size_t begin = ref.facts.firstFrame > 64 ? ref.facts.firstFrame - 64 : 0;
    const size_t end = std::min(ref.frames[frames - 1].start + 1, begin + kMaxPositions);
    size_t next = 0;  // index of the first real frame at or after the position
    for (size_t b = begin; b < end; ++b) {
        while (ref.frames[next].start < b) ++next;
        const FrameSpan &want = ref.frames[next];
        // A host-confirmed probe: candidates that do not decode are passed over.
        size_t at = b;
        for (;;) {
            const size_t size = std::min<size_t>(ref.flac.size() - at, 3 * size_t{ref.largestFrame} + 64);
            FLACDecFrameLocation loc{};
            uint32_t err = 0;
            ASSERT_EQ(FLACDec_ProbeFrame(dec.get(), ref.flac.data() + at, static_cast<uint32_t>(size), &loc, &err), 0u)
                << "no frame found from byte " << at << ": " << FLACDec_ErrorString(err);
            const size_t found = at + loc.offset;
            ASSERT_LE(found, want.start) << "from byte " << b << ": the probe passed over the frame at " << want.start;
            ++counts.positions;
            if (found == want.start) {
                EXPECT_EQ(loc.firstSample, want.firstSample);
                EXPECT_EQ(loc.samples, want.samples);
                break;
            }
            ++counts.falseCandidates;
            const int verdict = decode_verdict(dec, ref.flac, found, loc.headerBytes);
            ASSERT_NE(verdict, 1) << "the decoder refused the header of the candidate at " << found;
            ASSERT_NE(verdict, 0) << "a false candidate at " << found << " decoded with a matching CRC-16";
            at = found + 1;
        }
    }
}

TEST(FrameProbe, FromEveryByteOfTheFirstFramesFindsTheNextRealFrame) {
    ProbeCounts counts;
    if (corpus_available()) {
        for (const char *name : {"01 - blocksize 4096", "03 - blocksize 16", "24 - variable blocksize file created "
                                 "with flake revision 264", "28 - high resolution audio, default settings",
                                 "43 - 8 channels (7.1)", "45 - no total number of samples set",
                                 "46 - no min-max framesize set", "15 - only verbatim subframes"}) {
            SCOPED_TRACE(name);
            std::string why;
            const SeekReference ref =
                make_reference(name, read_file(corpus_dir() + "/subset/" + name + ".flac"), &why);
            ASSERT_TRUE(why.empty()) << why;
            probe_every_byte(ref, counts);
        }
    }
    if (flac_available()) {
        const Pcm pcm = make_pcm({24, 2, 96000}, 20000, {noise(0.9, 5), music(300, 0.8, 6)});
        const EncodeResult enc = encode_flac(pcm, {"-0", "-b", "1024"});
        ASSERT_TRUE(enc.ok) << enc.message;
        std::string why;
        const SeekReference ref = make_reference("noise", enc.flac, &why);
        ASSERT_TRUE(why.empty()) << why;
        probe_every_byte(ref, counts);
    }
    if (counts.positions == 0) GTEST_SKIP() << "neither the corpus nor the flac encoder is available";
    std::printf("probe: %zu positions, %zu false candidates passed over\n", counts.positions, counts.falseCandidates);
}

// A header planted in a frame's audio data, valid in every field and in its
// CRC-8: the probe reports it, as documented; the decoder takes its header
// and then refuses the frame or finds its CRC-16 wrong, so a host that
// confirms by decoding passes over it to the next real frame, and the
// bisection, which confirms by the next header, is not led astray.
TEST(FrameProbe, AFalseHeaderInAudioDataIsReportedAndThenRefused) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    std::string why;
    SeekReference ref = make_reference("01", read_file(corpus_dir() + "/subset/01 - blocksize 4096.flac"), &why);
    ASSERT_TRUE(why.empty()) << why;
    const FrameSpan real = ref.frames[1], next = ref.frames[2];
    const size_t planted = real.start + (real.end - real.start) / 2;
    FrameHeaderFields h;  // 4096 samples, 44.1 kHz, two channels, 16 bits, as the stream
    h.number = 40;
    BitWriter w;
    write_frame_header(w, h);
    std::copy(w.data().begin(), w.data().end(), ref.flac.begin() + static_cast<std::ptrdiff_t>(planted));
    PositionedDecoder dec(ref.flac);
    FLACDecFrameLocation loc{};
    uint32_t err = 0;
    const size_t from = real.start + 1;
    ASSERT_EQ(FLACDec_ProbeFrame(dec.get(), ref.flac.data() + from, static_cast<uint32_t>(next.end - from), &loc, &err),
              0u);
    EXPECT_EQ(from + loc.offset, planted);
    EXPECT_EQ(loc.firstSample, 40u * 4096);
    EXPECT_EQ(decode_verdict(dec, ref.flac, planted, loc.headerBytes), 2);
    const size_t after = planted + 1;
    ASSERT_EQ(FLACDec_ProbeFrame(dec.get(), ref.flac.data() + after, static_cast<uint32_t>(next.end - after), &loc, &err),
              0u);
    EXPECT_EQ(after + loc.offset, next.start);
    // Bisection for a sample of the planted header's claimed frame and of the
    // frame it sits in.
    std::vector<uint8_t> window(2 * ref.largestFrame + 16);
    for (uint64_t target : {uint64_t{40} * 4096 + 7, real.firstSample + 9}) {
        CountingReader reader{&ref.flac};
        FLACDecFrameLocation found{};
        ASSERT_EQ(FLACDec_BisectFrame(dec.get(), &CountingReader::read, &reader, ref.facts.firstFrame, ref.flac.size(),
                                      target, window.data(), static_cast<uint32_t>(window.size()), &found, nullptr, &err),
                  0u);
        EXPECT_NE(found.offset, planted);
        EXPECT_LE(found.firstSample, target);
        EXPECT_LT(target, found.firstSample + found.samples);
    }
}

TEST(FrameProbe, ReportsWhereACutHeaderCouldBeginAndRefusesBadArguments) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    std::string why;
    const SeekReference ref =
        make_reference("01", read_file(corpus_dir() + "/subset/01 - blocksize 4096.flac"), &why);
    ASSERT_TRUE(why.empty()) << why;
    PositionedDecoder dec(ref.flac);
    const size_t start = ref.frames[1].start;
    FLACDecFrameLocation loc{};
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_ProbeFrame(dec.get(), ref.flac.data() + start, 64, &loc, &err), 0u);
    const uint32_t headerBytes = loc.headerBytes;
    EXPECT_GE(headerBytes, 6u);
    // Every cut inside the second frame's header: no candidate, and the
    // place to resume is at or before the header.
    for (uint32_t cut = 1; cut < headerBytes; ++cut) {
        const size_t from = start + cut > 40 ? start + cut - 40 : 0;
        const uint32_t size = static_cast<uint32_t>(start + cut - from);
        if (FLACDec_ProbeFrame(dec.get(), ref.flac.data() + from, size, &loc, &err) == 0) {
            EXPECT_LT(from + loc.offset, start) << "cut " << cut;  // a false candidate before it, at most
            continue;
        }
        EXPECT_EQ(err, FLACDEC_ERR_END_OF_DATA);
        EXPECT_LE(from + loc.offset, start) << "cut " << cut;
    }
    EXPECT_EQ(FLACDec_ProbeFrame(nullptr, ref.flac.data(), 10, &loc, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_ProbeFrame(dec.get(), nullptr, 10, &loc, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NO_INPUT);
    InstancePtr fresh = make_instance();
    FLACDec_Create(fresh.get(), &err);
    EXPECT_EQ(FLACDec_ProbeFrame(fresh.get(), ref.flac.data() + start, 100, &loc, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NO_STREAMINFO);
    // The setters are enough: the probe needs no decoded stream header.
    FLACDec_SetMetaDataStreamInfoSampleSize(fresh.get(), 16);
    ASSERT_EQ(FLACDec_ProbeFrame(fresh.get(), ref.flac.data() + start - 3, 100, &loc, &err), 0u);
    EXPECT_EQ(loc.offset, 3u);
    EXPECT_EQ(loc.firstSample, ref.frames[1].firstSample);
}

}  // namespace
