// SPDX-License-Identifier: BSD-3-Clause
// Damaged and truncated streams: a frame with one flipped byte is refused or
// delivered with a CRC mismatch and decoding goes on with the next frame,
// exactly as before the damage; a file cut inside a frame ends with error 2
// and nothing read beyond the input (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <set>

#include "flacdec.h"
#include "support/flac_encoder.h"
#include "support/host_loop.h"

using namespace flacdec_test;

namespace {

struct Stream {
    std::string name;
    PcmFormat format;
    std::vector<ChannelSignal> signals;
    std::vector<std::string> options;
};

const Stream kStreams[] = {
    {"Cd", {16, 2, 44100}, {music(440, 0.5, 1), music(660, 0.4, 2)}, {"-5", "-b", "2048"}},
    {"Deep", {24, 2, 96000}, {music(440, 0.9, 3), negation_of(0)}, {"-8", "-b", "2048"}},
};

// An encoded stream, its undamaged decode and where each frame starts.
struct Reference {
    std::string pcmMd5;  // of the samples that went into the encoder
    std::vector<uint8_t> flac;
    HostLoopResult decode;
    std::vector<size_t> frameStart;

    size_t start(size_t k) const { return frameStart[k]; }
    size_t end(size_t k) const { return decode.frames[k].end; }
};

Reference make_reference(const Stream &s) {
    Reference ref;
    const Pcm pcm = make_pcm(s.format, 9 * 2048 + 100, s.signals);
    const EncodeResult enc = encode_flac(pcm, s.options);
    if (!enc.ok) throw std::runtime_error(enc.message);
    ref.pcmMd5 = pcm_md5(pcm);
    ref.flac = enc.flac;
    ref.decode = run_host_loop(ref.flac);
    size_t at = read_flac_facts(ref.flac).value().firstFrame;
    for (const DeliveredFrame &f : ref.decode.frames) {
        ref.frameStart.push_back(at);
        at = f.end;
    }
    return ref;
}

// Bytes up to and including the header's CRC-8.
size_t header_length(const uint8_t *h) {
    size_t n = 4;
    unsigned ones = 0;
    while (ones < 8 && (h[4] & (0x80u >> ones))) ++ones;
    n += ones == 0 ? 1 : ones;
    const unsigned bs = h[2] >> 4, rate = h[2] & 15;
    n += bs == 6 ? 1 : bs == 7 ? 2 : 0;
    n += rate == 12 ? 1 : rate == 13 || rate == 14 ? 2 : 0;
    return n + 1;
}

void assert_clean(const Reference &ref) {
    ASSERT_TRUE(ref.decode.failures.empty() && ref.decode.crcMismatches == 0 && ref.decode.end == LoopEnd::EndOfInput)
        << ref.decode.summary();
    ASSERT_EQ(ref.decode.frames.size(), 10u);
    ASSERT_EQ(ref.decode.md5, ref.pcmMd5) << "the undamaged stream does not decode to its input";
}

// Where in frame k a test flips or cuts: frame [s, e), header length h.
struct Place {
    const char *name;
    size_t (*at)(size_t s, size_t e, size_t h);
};

// How exactly the decoder can know what happened to the frame.
enum class Outcome {
    RefusedOrCrcMismatch,  // any refusal of the frame, or delivery with a CRC mismatch
    RefusedAsCorrupt,      // result 1, error 15 for the first call on the frame
    CrcMismatchOnly,       // delivered with the samples of the undamaged frame
};

struct Flip {
    Place place;
    Outcome outcome;
};

const Flip kFlips[] = {
    {{"HeaderBlockingByte", [](size_t s, size_t, size_t) { return s + 2; }}, Outcome::RefusedAsCorrupt},
    {{"HeaderCrc8", [](size_t s, size_t, size_t h) { return s + h - 1; }}, Outcome::RefusedAsCorrupt},
    {{"FirstSubframeHeader", [](size_t s, size_t, size_t h) { return s + h; }}, Outcome::RefusedOrCrcMismatch},
    {{"MiddleOfFrame", [](size_t s, size_t e, size_t) { return (s + e) / 2; }}, Outcome::RefusedOrCrcMismatch},
    {{"FooterCrc16", [](size_t, size_t e, size_t) { return e - 1; }}, Outcome::CrcMismatchOnly},
};

const size_t kDamagedFrames[] = {0, 4, 9};  // the first, one inside, the last

struct FrameCase {
    size_t stream, frame, place;  // kStreams index, frame number, kFlips or kCuts index
};

void PrintTo(const FrameCase &c, std::ostream *os) {
    *os << kStreams[c.stream].name << ", frame " << c.frame << ", place " << c.place;
}

std::vector<FrameCase> damage_cases() {
    std::vector<FrameCase> v;
    for (size_t s = 0; s < std::size(kStreams); ++s)
        for (size_t f = 0; f < std::size(kFlips); ++f)
            for (size_t frame : kDamagedFrames) v.push_back({s, frame, f});
    return v;
}

class DamagedFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(DamagedFrame, IsReportedAndDecodingResumesAtTheNextFrame) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const FrameCase c = GetParam();
    const Flip &flip = kFlips[c.place];
    const Reference ref = make_reference(kStreams[c.stream]);
    assert_clean(ref);
    const size_t k = c.frame, s = ref.start(k), e = ref.end(k), before = k ? ref.end(k - 1) : 0;
    const size_t at = flip.place.at(s, e, header_length(ref.flac.data() + s));
    std::vector<uint8_t> damaged = ref.flac;
    damaged[at] ^= 0xFF;
    const HostLoopResult r = run_host_loop(damaged);
    SCOPED_TRACE("byte " + std::to_string(at) + " flipped in frame " + std::to_string(k) + " [" +
                 std::to_string(s) + ", " + std::to_string(e) + "); " + r.summary());
    // After damage to the last frame the rest of the file may hold no frame sync.
    EXPECT_TRUE(r.end == LoopEnd::EndOfInput || (r.end == LoopEnd::NoSync && k + 1 == ref.decode.frames.size()))
        << to_string(r.end);

    // The frames before the damage come out as before.
    ASSERT_GE(r.frames.size(), k);
    for (size_t j = 0; j < k; ++j) {
        EXPECT_EQ(r.frames[j].end, ref.end(j));
        EXPECT_EQ(r.frames[j].md5, ref.decode.frames[j].md5) << "frame " << j;
        EXPECT_EQ(r.frames[j].crcStatus, FLACDEC_FRAME_CRC_OK);
        EXPECT_EQ(r.frames[j].layoutViolations, 0u);
    }
    // Only calls on the damaged frame fail; it is refused or delivered with
    // a CRC mismatch.
    bool reported = false;
    for (const FailedCall &f : r.failures) {
        EXPECT_TRUE(f.callOffset >= before && f.callOffset < e) << "a call at byte " << f.callOffset << " failed";
        if (f.result == FLACDEC_RESULT_NO_SYNC && &f == &r.failures.back()) continue;
        EXPECT_EQ(f.result, 1u);
        EXPECT_TRUE(f.error == FLACDEC_ERR_CORRUPT_FRAME || f.error == FLACDEC_ERR_LPC_PRECISION ||
                    f.error == FLACDEC_ERR_RESIDUAL_CODING)
            << "error " << f.error;
        reported = true;
    }
    // Every frame after it comes out as before, and every frame that comes
    // out with a matching CRC is one of those.
    std::set<std::pair<size_t, std::string>> undamaged;
    for (size_t j = k + 1; j < ref.decode.frames.size(); ++j) undamaged.insert({ref.end(j), ref.decode.frames[j].md5});
    for (size_t j = k; j < r.frames.size(); ++j) {
        const DeliveredFrame &f = r.frames[j];
        if (f.crcStatus == FLACDEC_FRAME_CRC_MISMATCH) {
            EXPECT_TRUE(f.callOffset >= before && f.callOffset < e) << "CRC mismatch in a frame ending at " << f.end;
            reported = true;
            continue;
        }
        EXPECT_EQ(f.crcStatus, FLACDEC_FRAME_CRC_OK);
        EXPECT_EQ(f.layoutViolations, 0u);
        EXPECT_TRUE(undamaged.erase({f.end, f.md5})) << "frame ending at byte " << f.end << " delivered as intact";
    }
    EXPECT_TRUE(reported) << "the damaged frame was neither refused nor reported by its CRC";
    EXPECT_TRUE(undamaged.empty()) << undamaged.size() << " undamaged frames after the damage are missing";

    if (flip.outcome == Outcome::CrcMismatchOnly) {
        ASSERT_GT(r.frames.size(), k);
        EXPECT_EQ(r.frames[k].end, e);
        EXPECT_EQ(r.frames[k].crcStatus, FLACDEC_FRAME_CRC_MISMATCH);
        EXPECT_EQ(r.frames[k].md5, ref.decode.frames[k].md5) << "a CRC mismatch leaves the samples as decoded";
    }
    if (flip.outcome == Outcome::RefusedAsCorrupt) {
        ASSERT_FALSE(r.failures.empty());
        EXPECT_EQ(r.failures.front().callOffset, before);
        EXPECT_EQ(r.failures.front().result, 1u);
        EXPECT_EQ(r.failures.front().error, FLACDEC_ERR_CORRUPT_FRAME);
    }
}

INSTANTIATE_TEST_SUITE_P(FlippedByte, DamagedFrame, testing::ValuesIn(damage_cases()),
                         [](const testing::TestParamInfo<FrameCase> &i) {
                             return kStreams[i.param.stream].name + "_Frame" + std::to_string(i.param.frame) + "_" +
                                    kFlips[i.param.place].place.name;
                         });

// ---- Truncation ----

const Place kCuts[] = {
    {"AfterFourHeaderBytes", [](size_t s, size_t, size_t) { return s + 4; }},
    {"BeforeHeaderCrc8", [](size_t s, size_t, size_t h) { return s + h - 1; }},
    {"InsideFirstSubframe", [](size_t s, size_t, size_t h) { return s + h + 2; }},
    {"MiddleOfFrame", [](size_t s, size_t e, size_t) { return (s + e) / 2; }},
    {"BeforeFooter", [](size_t, size_t e, size_t) { return e - 2; }},
    {"InsideFooter", [](size_t, size_t e, size_t) { return e - 1; }},
};

std::vector<FrameCase> cut_cases() {
    std::vector<FrameCase> v;
    for (size_t s = 0; s < std::size(kStreams); ++s)
        for (size_t p = 0; p < std::size(kCuts); ++p)
            for (size_t frame : kDamagedFrames) v.push_back({s, frame, p});
    return v;
}

class TruncatedFile : public testing::TestWithParam<FrameCase> {};

TEST_P(TruncatedFile, EndsWithoutReadingPastTheInput) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const FrameCase c = GetParam();
    const Reference ref = make_reference(kStreams[c.stream]);
    assert_clean(ref);
    const size_t k = c.frame, s = ref.start(k), e = ref.end(k);
    const size_t cut = kCuts[c.place].at(s, e, header_length(ref.flac.data() + s));
    // An allocation of exactly the cut size, so that any read past it is caught.
    const std::vector<uint8_t> cutFile(ref.flac.begin(), ref.flac.begin() + static_cast<std::ptrdiff_t>(cut));
    const HostLoopResult r = run_host_loop(cutFile);
    SCOPED_TRACE("cut at byte " + std::to_string(cut) + " in frame " + std::to_string(k) + " [" + std::to_string(s) +
                 ", " + std::to_string(e) + "); " + r.summary());
    ASSERT_EQ(r.frames.size(), k);
    for (size_t j = 0; j < k; ++j) EXPECT_EQ(r.frames[j].md5, ref.decode.frames[j].md5) << "frame " << j;
    ASSERT_EQ(r.failures.size(), 1u);
    const FailedCall &last = r.failures[0];
    EXPECT_EQ(last.callOffset, k ? ref.end(k - 1) : 0);
    if (cut - s == 4) {
        // A sync in the input's last four bytes counts as no sync at all.
        EXPECT_EQ(r.end, LoopEnd::NoSync);
        EXPECT_EQ(last.result, FLACDEC_RESULT_NO_SYNC);
        EXPECT_EQ(last.error, FLACDEC_ERR_END_OF_DATA);
        EXPECT_LE(last.consumed, last.inputSize);
        return;
    }
    EXPECT_EQ(r.end, LoopEnd::NeedsMoreInput);
    EXPECT_EQ(last.result, 1u);
    EXPECT_EQ(last.error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(last.consumed, 0u);
}

INSTANTIATE_TEST_SUITE_P(CutInsideFrame, TruncatedFile, testing::ValuesIn(cut_cases()),
                         [](const testing::TestParamInfo<FrameCase> &i) {
                             return kStreams[i.param.stream].name + "_Frame" + std::to_string(i.param.frame) + "_" +
                                    kCuts[i.param.place].name;
                         });

}  // namespace
