// SPDX-License-Identifier: BSD-3-Clause
// Sample-accurate seeking: for every corpus file and a table of encoded
// streams, targets reached through the seek table and through bisection
// decode, from the target on, to exactly the whole-file decode's samples;
// bisection stays within its documented number of reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "seek/seek_support.h"
#include "support/corpus.h"

using namespace flacdec_test;

namespace {

// Compares decoding from a sought position with the same stretch of a whole-file decode. For each
// target, check_stream bisects the entire audio range, then asks the seek table for a point and
// bisects again from there; each offset found goes to expect_lands, which decodes from it and
// compares samples. The SeekReference supplies the true frame positions and samples, and one
// PositionedDecoder serves all targets of a stream, so every restart follows earlier decoding. The
// last test damages frames in place and accepts an earlier landing, as long as the target's
// samples still come out right.
constexpr size_t kTargets = 20;

// One input for the encoder. The frames field counts samples per channel, not FLAC frames: 300000
// at 44100 Hz is about 6.8 seconds. The format lists bits, channels and rate.
struct EncodedStream {
    const char *name;
    PcmFormat format;
    size_t frames;
    std::vector<std::string> options;
};

// Four entries ask for seek points with -S and two forbid a table, which is where the minimum of 4
// in the encoded-streams test comes from. Blocks of 32768 need --lax because they lie outside the
// streamable subset; 250000 samples then make just 8 frames.
const EncodedStream kEncoded[] = {
    {"CdSeekTable", {16, 2, 44100}, 300000, {"-5", "-S", "30x"}},
    {"CdNoSeekTable", {16, 2, 44100}, 200000, {"-5", "-b", "1152", "--no-seektable"}},
    {"Deep96kEverySecond", {24, 2, 96000}, 250000, {"-8", "-S", "1s"}},
    {"SmallBlocksMono", {16, 1, 8000}, 60000, {"-5", "-b", "192", "-S", "100x"}},
    {"SixChannels24Bit", {24, 6, 48000}, 80000, {"-5", "--no-seektable"}},
    {"LargeBlocksPlaceholders", {16, 2, 44100}, 250000, {"--lax", "-b", "32768", "-S", "8x", "-S", "X", "-S", "X"}},
};

uint32_t window_for(const SeekReference &ref) {
    // A stated maximum of 0 means unknown in STREAMINFO, so the largest frame measured in the
    // reference takes its place.
    const uint32_t largest = ref.facts.maxFrame != 0 ? ref.facts.maxFrame : ref.largestFrame;
    // From any position the next frame starts within one largest frame, that frame takes up to
    // another, and 16 bytes hold the header after it. A largest frame of 10000 bytes gives a
    // window of 20016.
    return std::max<uint32_t>(64, 2 * largest + 16);
}

const FrameSpan *frame_at(const SeekReference &ref, uint64_t offset) {
    // Relies on the frames being sorted by start. With starts at 100 and 250, offset 180 finds
    // 250, which is not equal, so the result is null: only exact starts count. The pointer is into
    // ref and lives as long as it does.
    auto it = std::lower_bound(ref.frames.begin(), ref.frames.end(), offset,
                               [](const FrameSpan &f, uint64_t o) { return f.start < o; });
    return it != ref.frames.end() && it->start == offset ? &*it : nullptr;
}

// Decodes from `offset` and compares with the whole-file decode from target on.
void expect_lands(PositionedDecoder &dec, const SeekReference &ref, uint64_t offset, uint64_t target,
                  bool viaInit = false) {
    const uint64_t ch = ref.decode.channels;
    // With blocks of up to 4096 this is 8193 samples, too many for two frames, so the comparison
    // crosses at least two frame boundaries unless the stream ends first. The target must not lie
    // beyond the total, or the unsigned difference wraps.
    const uint64_t count = std::min<uint64_t>(2 * ref.facts.maxBlock + 1, ref.totalSamples() - target);
    std::string why;
    const std::vector<int32_t> got = dec.samples_from(offset, target, count, &why, viaInit);
    // A failed ASSERT leaves only this helper; the caller carries on with its next check.
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(got.size(), count * ch);
    // Samples are interleaved, so sample 1000 of a stereo stream is at index 2000.
    const auto from = ref.decode.samples.begin() + static_cast<std::ptrdiff_t>(target * ch);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), from)) << "samples differ from the whole-file decode";
}

// Bisection from `low`; checks the frame found and the read count.
uint64_t bisect(const SeekReference &ref, PositionedDecoder &dec, uint64_t low, uint64_t target) {
    const uint32_t windowSize = window_for(ref);
    std::vector<uint8_t> window(windowSize);
    // Counts the reads on its own, so that the number reported by the bisection can be checked
    // against it.
    CountingReader reader{&ref.flac};
    FLACDecFrameLocation loc{};
    uint32_t reads = 0, err = 0;
    const uint32_t r = FLACDec_BisectFrame(dec.get(), &CountingReader::read, &reader, low, ref.flac.size(), target,
                                           window.data(), windowSize, &loc, &reads, &err);
    EXPECT_EQ(r, 0u) << FLACDec_ErrorString(err);
    EXPECT_EQ(reads, reader.reads);
    // The bound follows the range searched, so a search that starts at a seek point is held to its
    // own, shorter range.
    EXPECT_LE(reads, bisect_read_bound(ref.flac.size() - low, windowSize)) << "window " << windowSize;
    const FrameSpan *f = frame_at(ref, loc.offset);
    EXPECT_NE(f, nullptr) << "offset " << loc.offset << " is not a frame's start";
    if (f) {
        EXPECT_EQ(loc.firstSample, f->firstSample);
        EXPECT_EQ(loc.samples, f->samples);
        EXPECT_LE(f->firstSample, target);
        // Together with the line above this is a half-open range: a frame of 4096 samples starting
        // at 4096 holds 4096 to 8191.
        EXPECT_LT(target, f->firstSample + f->samples);
    }
    return loc.offset;
}

void check_stream(const SeekReference &ref) {
    PositionedDecoder dec(ref.flac);
    const uint64_t firstFrame = ref.facts.firstFrame;
    size_t n = 0;
    for (uint64_t target : seek_targets(ref, kTargets, 7)) {
        SCOPED_TRACE("target " + std::to_string(target));
        // Bisection over the whole stream.
        const uint64_t found = bisect(ref, dec, firstFrame, target);
        // Every fifth target restarts through FLACDec_Init instead, so both ways are used on the
        // same decoder.
        expect_lands(dec, ref, found, target, ++n % 5 == 0);
        // The seek table first, bisection after its point.
        FLACDecSeekPoint point;
        uint64_t offset = 0;
        uint32_t err = 0;
        // Only the bytes before the first frame are passed; the seek table lies within them and
        // the offset returned counts from the start of the file.
        const uint32_t r = FLACDec_FindSeekPoint(ref.flac.data(), static_cast<uint32_t>(firstFrame), target, &point,
                                                 &offset, &err);
        // Having no usable point is a valid outcome, for a stream without a table or a target
        // before its first point. The offset must then be the first frame's, from which the
        // bisection above has already started.
        if (r != 0) {
            ASSERT_EQ(err, FLACDEC_ERR_NO_SEEK_POINT);
            EXPECT_EQ(offset, firstFrame);
            continue;
        }
        EXPECT_LE(point.sampleNumber, target);
        const FrameSpan *f = frame_at(ref, offset);
        ASSERT_NE(f, nullptr) << "the seek point's offset " << offset << " is not a frame's start";
        EXPECT_EQ(f->firstSample, point.sampleNumber);
        // Decoding on from the point alone, where the point is near.
        if (target - point.sampleNumber <= 16 * uint64_t{ref.facts.maxBlock}) expect_lands(dec, ref, offset, target);
        expect_lands(dec, ref, bisect(ref, dec, offset, target), target);
    }
}

TEST(Seek, EveryCorpusFileThroughSeekTableAndBisection) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    for (const CorpusEntry &e : corpus_manifest()) {
        SCOPED_TRACE(e.file);
        std::string why;
        const SeekReference ref = make_reference(e.file, read_file(corpus_path(e)), &why);
        ASSERT_TRUE(why.empty()) << why;
        check_stream(ref);
    }
}

TEST(Seek, EncodedStreamsThroughSeekTableAndBisection) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    size_t withTable = 0;
    for (const EncodedStream &s : kEncoded) {
        SCOPED_TRACE(s.name);
        const Pcm pcm = make_pcm(s.format, s.frames, {music(440, 0.5, 1), music(660, 0.4, 2), noise(0.3, 3)});
        const EncodeResult enc = encode_flac(pcm, s.options);
        ASSERT_TRUE(enc.ok) << enc.message;
        std::string why;
        const SeekReference ref = make_reference(s.name, enc.flac, &why);
        ASSERT_TRUE(why.empty()) << why;
        // Ties the reference to the encoder's input, so that agreeing with the whole-file decode
        // later also means agreeing with the original samples.
        ASSERT_EQ(ref.decode.md5, pcm_md5(pcm));
        // Block type 3 is SEEKTABLE in the FLAC format.
        for (const MetadataBlock &b : ref.facts.blocks) withTable += b.type == 3;
        check_stream(ref);
    }
    EXPECT_GE(withTable, 4u) << "the table should hold streams with seek tables";
}

// Damaged frames between the bisection's looks and the target: it lands on
// the target's frame or before it, and decoding on from there reaches the
// target with the undamaged stream's samples.
TEST(Seek, BisectionOverDamagedFramesStillReachesTheTarget) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({16, 2, 44100}, 300000, {music(440, 0.5, 1), noise(0.3, 2)});
    // Blocks of 1152 turn the 300000 samples into 261 frames.
    const EncodeResult enc = encode_flac(pcm, {"-5", "-b", "1152", "--no-seektable"});
    ASSERT_TRUE(enc.ok) << enc.message;
    std::string why;
    const SeekReference ref = make_reference("clean", enc.flac, &why);
    ASSERT_TRUE(why.empty()) << why;
    // Every fifth frame damaged in its middle, every tenth in its header
    // too, which breaks the chain of headers that the bisection follows.
    SeekReference bad = ref;
    // Damages frames 3, 8, 13 and so on. Bytes are changed but never added or removed, so the
    // positions in ref stay valid for the damaged copy.
    for (size_t k = 3; k < bad.frames.size(); k += 5) {
        const FrameSpan &f = bad.frames[k];
        bad.flac[f.start + (f.end - f.start) / 2] ^= 0x24;
        // Frames 3, 13, 23 and so on. Byte 4 begins the coded frame number, so changing it also
        // makes the header's CRC-8 wrong.
        if (k % 10 == 3) bad.flac[f.start + 4] ^= 0x01;
    }
    PositionedDecoder dec(bad.flac);
    const uint32_t windowSize = window_for(ref);
    std::vector<uint8_t> window(windowSize);
    size_t checked = 0;
    for (size_t k = 4; k < ref.frames.size(); k += 7) {
        if (k % 5 == 3) continue;  // a target inside a damaged frame has no true samples
        const uint64_t target = ref.frames[k].firstSample + ref.frames[k].samples / 3;
        SCOPED_TRACE("target " + std::to_string(target));
        CountingReader reader{&bad.flac};
        FLACDecFrameLocation loc{};
        uint32_t reads = 0, err = 0;
        // The bisect helper is not used here because it insists on the frame that holds the
        // target.
        ASSERT_EQ(FLACDec_BisectFrame(dec.get(), &CountingReader::read, &reader, ref.facts.firstFrame,
                                      bad.flac.size(), target, window.data(), windowSize, &loc, &reads, &err),
                  0u);
        EXPECT_LE(loc.firstSample, target);
        EXPECT_NE(frame_at(ref, loc.offset), nullptr);
        EXPECT_LE(reads, bisect_read_bound(bad.flac.size() - ref.facts.firstFrame, windowSize));
        // Stops at the end of the target's own frame, since the next one may be damaged.
        const uint64_t count = std::min<uint64_t>(500, ref.frames[k].firstSample + ref.frames[k].samples - target);
        const std::vector<int32_t> got = dec.samples_from(loc.offset, target, count, &why);
        ASSERT_TRUE(why.empty()) << why;
        ASSERT_EQ(got.size(), count * 2);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.decode.samples.begin() + static_cast<std::ptrdiff_t>(target * 2)));
        ++checked;
    }
    // The loop visits 37 frames and skips 7 damaged ones, which leaves 30.
    EXPECT_GE(checked, 20u);
}

}  // namespace
