// SPDX-License-Identifier: BSD-3-Clause
// Frame positions from what the frames say: fixed-block-size streams whose
// STREAMINFO overstates or understates the block size, whose only short
// block is the last, and early-encoder streams whose fixed-blocking frames
// carry sample numbers. Each stream is made here, frame by frame; every
// sample tells its own place, and libFLAC (through the flac tool) decodes
// each to exactly the samples written. Positions are checked through the
// position query (whole decode and after repositioning), the probe, the
// bisection, and the flacdec tool's --skip, --until and -j.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "seek/seek_support.h"
#include "support/corpus.h"
#include "support/frame_builder.h"
#include "support/process.h"

using namespace flacdec_test;

namespace {

// The sample at a stream position: distinct for every position below 65,536.
int32_t sample_at(uint64_t position) { return static_cast<int16_t>(static_cast<uint16_t>(position * 7 + 1)); }

struct Crafted {
    std::string name;
    uint32_t minBlock = 0, maxBlock = 0;  // as STREAMINFO states them
    bool statesTotal = true;
    bool sampleNumbers = false;  // fixed-blocking frames carry their first sample
    std::vector<uint32_t> blocks;
    // The last frame is short and STREAMINFO misstates the block size: its
    // header alone does not tell the block size of the frames before it.
    bool shortLastUnplaceable = false;
};

void PrintTo(const Crafted &c, std::ostream *os) { *os << c.name; }

struct Made {
    std::vector<uint8_t> flac;
    std::vector<FrameSpan> frames;
    std::vector<int32_t> samples;
    size_t firstFrame = 0;
};

// A mono 16-bit stream at 44.1 kHz of verbatim frames.
Made make_stream(const Crafted &c) {
    Made m;
    uint64_t total = 0;
    for (uint32_t b : c.blocks) total += b;
    m.flac = stream_header(c.minBlock, c.maxBlock, 44100, 1, 16, c.statesTotal ? total : 0);
    m.firstFrame = m.flac.size();
    uint64_t at = 0;
    for (size_t k = 0; k < c.blocks.size(); ++k) {
        const uint32_t n = c.blocks[k];
        FrameHeaderFields h;
        h.blockCode = 7;
        h.blockTail = n - 1;
        h.channelCode = 0;
        h.number = c.sampleNumbers ? at : k;
        std::vector<int32_t> s(n);
        for (uint32_t i = 0; i < n; ++i) s[i] = sample_at(at + i);
        const std::vector<uint8_t> f = build_frame(h, [&](BitWriter &w) { verbatim_subframe(w, s, 16); });
        m.frames.push_back({m.flac.size(), m.flac.size() + f.size(), at, n});
        m.flac.insert(m.flac.end(), f.begin(), f.end());
        m.samples.insert(m.samples.end(), s.begin(), s.end());
        at += n;
    }
    return m;
}

std::vector<uint32_t> blocks(uint32_t size, size_t count, uint32_t last = 0) {
    std::vector<uint32_t> b(count, size);
    if (last) b.push_back(last);
    return b;
}

const Crafted kStreams[] = {
    // Early encoders: sample numbers in fixed-blocking frames, STREAMINFO's
    // sizes unequal.
    {"SampleNumbers", 1152, 4608, true, true, blocks(4608, 39, 1000)},
    {"SampleNumbersNoTotal", 1152, 4608, false, true, blocks(4608, 39, 1000)},
    // Flake's: frames of its smallest stated size, numbered by sample.
    {"SampleNumbersSmallBlocksNoTotal", 576, 4608, false, true, blocks(576, 200)},
    // Frames of 4096 under a stated 16 to 8192.
    {"OverstatedMax", 16, 8192, true, false, blocks(4096, 40)},
    {"OverstatedMaxShortLast", 16, 8192, true, false, blocks(4096, 39, 1234), true},
    // Frames of 4096 under a stated 1024.
    {"UnderstatedMax", 1024, 1024, true, false, blocks(4096, 40, 777), true},
    // Conforming: the only short block is the last, and STREAMINFO's
    // minimum says so.
    {"ShortLastMinBelowMax", 100, 192, true, false, blocks(192, 700, 100)},
    {"ShortLastMinBelowMaxNoTotal", 100, 192, false, false, blocks(192, 700, 100)},
    {"ShortLastOneStatedSize", 192, 192, true, false, blocks(192, 700, 100)},
};

class FramePositions : public testing::TestWithParam<Crafted> {};

// What the instance knows of the stream before it is repositioned: only its
// header (a host that seeks before it plays), or also its first two frames
// (a host that played from the start).
enum class History { HeaderOnly, FirstFrames };

InstancePtr instance_with(const Made &m, History history) {
    InstancePtr inst = make_instance();
    uint32_t err = 0, used = 0, samples = 0;
    FLACDec_Create(inst.get(), &err);
    FLACDec_Init(inst.get(), &err);
    std::vector<uint8_t> out(kRoomForAnyFrame);
    const size_t end = history == History::HeaderOnly ? m.firstFrame : m.frames[1].end;
    for (size_t at = 0; at < end;) {
        uint32_t outSize = static_cast<uint32_t>(out.size());
        FLACDec_DecodeFrame(inst.get(), m.flac.data() + at, static_cast<uint32_t>(end - at), &used, out.data(),
                            &outSize, &samples, &err, nullptr);
        if (used == 0) break;
        at += used;
    }
    EXPECT_EQ(FLACDec_Reposition(inst.get(), &err), 0u);
    return inst;
}

// Without a total and without the frames before, a sample number cannot
// always be told from a frame number: frame k numbered 4608 may as well
// start at 4608 x 4608. The frames a host played first show which it is.
bool placeable(const Crafted &c, History h) { return c.statesTotal || !c.sampleNumbers || h == History::FirstFrames; }

// Only the size of the number tells then: read as a frame number of the
// stated maximum block, it would put a frame of a full or of the smallest
// block 2^28 samples (over an hour and a half at 44.1 kHz) or more in.
bool placeable(const Crafted &c, History h, const FrameSpan &f) {
    constexpr uint64_t kPastPlausible = uint64_t{1} << 28;
    return placeable(c, h) ||
           ((f.samples == c.maxBlock || f.samples == c.minBlock) && f.firstSample * c.maxBlock >= kPastPlausible);
}

// Nor can the short last frame of a stream whose STREAMINFO misstates the
// block size be placed from its header alone; the decoder places it from
// the frame before (and so does a host that decodes on from there).
bool last_placeable(const Crafted &c, History h) { return !c.shortLastUnplaceable || h == History::FirstFrames; }

// The frame's true place, for the assertion messages.
std::string at_frame(size_t k, const FrameSpan &f) {
    return "frame " + std::to_string(k) + " at byte " + std::to_string(f.start) + ", sample " +
           std::to_string(f.firstSample);
}

TEST_P(FramePositions, LibFlacDecodesTheSamplesWritten) {
    if (!program_available("flac")) GTEST_SKIP() << flac_skip_message();
    const Made m = make_stream(GetParam());
    const std::string in = unique_temp_path(".flac"), out = unique_temp_path(".raw");
    write_file(in, m.flac);
    const ProcessResult r = run_process({"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little",
                                         "--sign=signed", "-o", out, in}, {}, true);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    const std::vector<uint8_t> raw = read_file(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    ASSERT_EQ(raw.size(), 2 * m.samples.size());
    for (size_t i = 0; i < m.samples.size(); ++i) {
        int16_t v;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        ASSERT_EQ(v, m.samples[i]) << "libFLAC's sample " << i;
    }
}

TEST_P(FramePositions, TheWholeDecodePlacesEveryFrame) {
    const Made m = make_stream(GetParam());
    HostLoopOptions o;
    o.keepSamples = true;
    const HostLoopResult r = run_host_loop(m.flac, o);
    ASSERT_TRUE(r.failures.empty()) << r.summary();
    ASSERT_EQ(r.frames.size(), m.frames.size());
    EXPECT_EQ(r.timelineBreaks, 0u);
    for (size_t k = 0; k < m.frames.size(); ++k)
        EXPECT_EQ(r.frames[k].firstSample, m.frames[k].firstSample) << at_frame(k, m.frames[k]);
    EXPECT_EQ(r.samples, m.samples);
}

// The first frame after a restart is placed without the frames before it.
TEST_P(FramePositions, EveryFrameIsPlacedAfterARestartThere) {
    const Made m = make_stream(GetParam());
    for (const History history : {History::HeaderOnly, History::FirstFrames}) {
        SCOPED_TRACE(history == History::HeaderOnly ? "header only" : "after the first frames");
        InstancePtr inst = instance_with(m, history);
        std::vector<uint8_t> out(kRoomForAnyFrame);
        for (size_t k = 0; k < m.frames.size(); ++k) {
            const FrameSpan &f = m.frames[k];
            if (!placeable(GetParam(), history, f)) continue;
            uint32_t err = 0, used = 0, samples = 0, outSize = static_cast<uint32_t>(out.size());
            ASSERT_EQ(FLACDec_Reposition(inst.get(), &err), 0u);
            ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), m.flac.data() + f.start,
                                          static_cast<uint32_t>(m.flac.size() - f.start), &used, out.data(), &outSize,
                                          &samples, &err, nullptr),
                      0u)
                << at_frame(k, f);
            uint64_t first = 0;
            ASSERT_EQ(FLACDec_GetFrameFirstSample(inst.get(), &first), 0u);
            EXPECT_EQ(first, f.firstSample) << at_frame(k, f);
        }
    }
}

TEST_P(FramePositions, TheProbeFindsAndPlacesEveryFrame) {
    const Made m = make_stream(GetParam());
    for (const History history : {History::HeaderOnly, History::FirstFrames}) {
        SCOPED_TRACE(history == History::HeaderOnly ? "header only" : "after the first frames");
        InstancePtr inst = instance_with(m, history);
        for (size_t k = 0; k < m.frames.size(); ++k) {
            const FrameSpan &f = m.frames[k];
            if (!placeable(GetParam(), history, f)) continue;
            const size_t from = f.start - 3;
            FLACDecFrameLocation loc{};
            uint32_t err = 0;
            ASSERT_EQ(FLACDec_ProbeFrame(inst.get(), m.flac.data() + from, static_cast<uint32_t>(f.end - from), &loc,
                                         &err),
                      0u)
                << at_frame(k, f) << ": " << FLACDec_ErrorString(err);
            EXPECT_EQ(from + loc.offset, f.start) << at_frame(k, f);
            if (k + 1 == m.frames.size() && !last_placeable(GetParam(), history)) continue;
            EXPECT_EQ(loc.firstSample, f.firstSample) << at_frame(k, f);
            EXPECT_EQ(loc.samples, f.samples) << at_frame(k, f);
        }
    }
}

TEST_P(FramePositions, BisectionLandsInTheFrameThatHoldsTheTarget) {
    const Made m = make_stream(GetParam());
    uint32_t largest = 0;
    for (const FrameSpan &f : m.frames) largest = std::max(largest, static_cast<uint32_t>(f.end - f.start));
    std::vector<uint64_t> targets;
    for (size_t k = 0; k < m.frames.size(); k += 3) {
        const FrameSpan &f = m.frames[k];
        targets.insert(targets.end(), {f.firstSample, f.firstSample + f.samples / 2, f.firstSample + f.samples - 1});
    }
    targets.push_back(m.samples.size() - 1);
    for (const History history : {History::HeaderOnly, History::FirstFrames}) {
        if (!placeable(GetParam(), history)) continue;
        SCOPED_TRACE(history == History::HeaderOnly ? "header only" : "after the first frames");
        InstancePtr inst = instance_with(m, history);
        for (const uint32_t windowSize : {2 * largest + 16, largest / 2 + 64}) {
            std::vector<uint8_t> window(windowSize);
            for (uint64_t target : targets) {
                CountingReader reader{&m.flac};
                FLACDecFrameLocation loc{};
                uint32_t err = 0;
                ASSERT_EQ(FLACDec_BisectFrame(inst.get(), &CountingReader::read, &reader, m.firstFrame, m.flac.size(),
                                              target, window.data(), windowSize, &loc, nullptr, &err),
                          0u)
                    << "target " << target << ": " << FLACDec_ErrorString(err);
                const auto it = std::find_if(m.frames.begin(), m.frames.end(),
                                             [&](const FrameSpan &f) { return f.start == loc.offset; });
                ASSERT_NE(it, m.frames.end()) << "target " << target << ": byte " << loc.offset << " starts no frame";
                EXPECT_EQ(loc.firstSample, it->firstSample);
                EXPECT_LE(it->firstSample, target) << "window " << windowSize;
                // An unplaceable last frame does not continue the chain: the
                // frame before it is the place to decode on from.
                const bool inLast = target >= m.frames.back().firstSample;
                const size_t want = inLast && !last_placeable(GetParam(), history) ? m.frames.size() - 2
                                    : static_cast<size_t>(std::upper_bound(m.frames.begin(), m.frames.end(), target,
                                                                           [](uint64_t t, const FrameSpan &f) {
                                                                               return t < f.firstSample;
                                                                           }) -
                                                          m.frames.begin() - 1);
                EXPECT_EQ(static_cast<size_t>(it - m.frames.begin()), want) << "target " << target << ", window " << windowSize;
            }
        }
    }
}

#ifdef FLACDEC_CLI
// Runs a decoder over `in` into headerless 16-bit PCM; the exit status and
// the samples.
std::pair<int, std::vector<int32_t>> raw_decode(std::vector<std::string> argv, const std::string &in) {
    const std::string out = unique_temp_path(".raw");
    argv.insert(argv.end(), {"-o", out, in});
    const int code = run_process(argv, {}, true).exitCode;
    const std::vector<uint8_t> raw = std::filesystem::exists(out) ? read_file(out) : std::vector<uint8_t>{};
    std::remove(out.c_str());
    std::vector<int32_t> s(raw.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        int16_t v;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        s[i] = v;
    }
    return {code, s};
}

// The tool's ranges give the slices of libFLAC's whole decode (the samples
// written: see above), on one thread and on four. libFLAC's own --skip is no
// oracle here: it fails to seek in most of these streams.
TEST_P(FramePositions, TheToolsRangesGiveTheSlicesOfTheWholeDecode) {
    const Made m = make_stream(GetParam());
    const std::string in = unique_temp_path(".flac");
    write_file(in, m.flac);
    const uint64_t total = m.samples.size();
    const uint64_t b = m.frames[0].samples;
    const std::pair<uint64_t, uint64_t> ranges[] = {
        {0, total}, {b - 1, 3 * b + 1}, {total / 2, total}, {total - 1, total}, {m.frames[7].firstSample + 3, total - 5}};
    for (const auto &[first, end] : ranges) {
        SCOPED_TRACE("--skip=" + std::to_string(first) + " --until=" + std::to_string(end));
        const std::vector<int32_t> want(m.samples.begin() + static_cast<std::ptrdiff_t>(first),
                                        m.samples.begin() + static_cast<std::ptrdiff_t>(end));
        for (const char *jobs : {"1", "4"}) {
            std::vector<std::string> argv = {FLACDEC_CLI, "-q", "-f", "--raw", "-j", jobs};
            if (first != 0 || end != total)
                argv.insert(argv.end(), {"--skip=" + std::to_string(first), "--until=" + std::to_string(end)});
            const auto [code, got] = raw_decode(argv, in);
            EXPECT_EQ(code, 0) << "-j " << jobs;
            EXPECT_EQ(got, want) << "-j " << jobs;
        }
    }
    std::remove(in.c_str());
}
#endif

INSTANTIATE_TEST_SUITE_P(Streams, FramePositions, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<Crafted> &i) { return i.param.name; });

// The stream of three frames of the position check: a conforming stream
// whose last block is short states 100 to 192, and its last frame starts at
// 384, after two frames of 192, wherever the decoder starts.
TEST(FramePositionsSmall, TheShortLastFrameOfAConformingStreamStartsAfterTheFullOnes) {
    const Made m = make_stream({"", 100, 192, true, false, {192, 192, 100}});
    PositionedDecoder dec(m.flac);
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_Reposition(dec.get(), &err), 0u);
    std::vector<uint8_t> out(kRoomForAnyFrame);
    uint32_t used = 0, samples = 0, outSize = static_cast<uint32_t>(out.size());
    const size_t at = m.frames[2].start;
    ASSERT_EQ(FLACDec_DecodeFrame(dec.get(), m.flac.data() + at, static_cast<uint32_t>(m.flac.size() - at), &used,
                                  out.data(), &outSize, &samples, &err, nullptr),
              0u);
    uint64_t first = 0;
    ASSERT_EQ(FLACDec_GetFrameFirstSample(dec.get(), &first), 0u);
    EXPECT_EQ(first, 384u);
    EXPECT_EQ(samples, 100u);
}

// Fixed-blocking frames of different sizes, decoded in turn after codec data
// that states 576 to 1152: each starts where the one before ended, so the
// third, frame number 2, starts at 1152 + 576, not at 2 x 1152.
TEST(FramePositionsSmall, FixedBlockingFramesOfDifferentSizesFollowEachOther) {
    for (const bool statesTotal : {true, false}) {
        SCOPED_TRACE(statesTotal ? "total stated" : "no total");
        const Made m = make_stream({"", 576, 1152, statesTotal, false, {1152, 576, 1152}});
        InstancePtr inst = make_instance();
        uint32_t err = 0;
        FLACDec_Create(inst.get(), &err);
        FLACDec_Init(inst.get(), &err);
        ASSERT_EQ(FLACDec_SetCodecData(inst.get(), m.flac.data(), static_cast<uint32_t>(m.firstFrame), &err), 0u);
        std::vector<uint8_t> out(kRoomForAnyFrame);
        const uint64_t want[] = {0, 1152, 1728};
        for (size_t k = 0; k < 3; ++k) {
            const FrameSpan &f = m.frames[k];
            uint32_t used = 0, samples = 0, outSize = static_cast<uint32_t>(out.size());
            ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), m.flac.data() + f.start, static_cast<uint32_t>(f.end - f.start),
                                          &used, out.data(), &outSize, &samples, &err, nullptr),
                      0u)
                << at_frame(k, f);
            uint64_t first = 0;
            ASSERT_EQ(FLACDec_GetFrameFirstSample(inst.get(), &first), 0u);
            EXPECT_EQ(first, want[k]) << at_frame(k, f);
            EXPECT_EQ(samples, f.samples);
        }
    }
}

// An early encoder's stream without a total, met first at a later frame:
// after a restart, and in a fresh instance given the stream's STREAMINFO as
// codec data. Frame 173 of 576 samples carries 99,648; as a frame number of
// the stated 4,608 it would start at 459,177,984, where no stream of this
// kind reaches.
TEST(FramePositionsSmall, AnEarlyEncodersLaterFrameIsPlacedByItsSampleNumberWithoutHistory) {
    const Made m = make_stream({"", 576, 4608, false, true, blocks(576, 200)});
    const FrameSpan &f = m.frames[173];
    ASSERT_EQ(f.firstSample, 99648u);
    const std::vector<uint8_t> codecData(m.flac.begin(), m.flac.begin() + static_cast<std::ptrdiff_t>(m.firstFrame));
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "codec data" : "repositioned");
        InstancePtr inst = fresh ? make_instance() : instance_with(m, History::HeaderOnly);
        uint32_t err = 0;
        if (fresh) {
            FLACDec_Create(inst.get(), &err);
            FLACDec_Init(inst.get(), &err);
            ASSERT_EQ(FLACDec_SetCodecData(inst.get(), codecData.data(), static_cast<uint32_t>(codecData.size()), &err),
                      0u);
        }
        std::vector<uint8_t> out(kRoomForAnyFrame);
        uint32_t used = 0, samples = 0, outSize = static_cast<uint32_t>(out.size());
        ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), m.flac.data() + f.start, static_cast<uint32_t>(m.flac.size() - f.start),
                                      &used, out.data(), &outSize, &samples, &err, nullptr),
                  0u);
        uint64_t first = 0;
        ASSERT_EQ(FLACDec_GetFrameFirstSample(inst.get(), &first), 0u);
        EXPECT_EQ(first, 99648u);
        EXPECT_EQ(samples, 576u);
        // The next frame confirms the numbering and follows on.
        outSize = static_cast<uint32_t>(out.size());
        ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), m.flac.data() + f.end, static_cast<uint32_t>(m.flac.size() - f.end),
                                      &used, out.data(), &outSize, &samples, &err, nullptr),
                  0u);
        ASSERT_EQ(FLACDec_GetFrameFirstSample(inst.get(), &first), 0u);
        EXPECT_EQ(first, 99648u + 576u);
    }
}

}  // namespace
