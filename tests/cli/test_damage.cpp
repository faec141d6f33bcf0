// SPDX-License-Identifier: BSD-3-Clause
// Verdicts of --test and what a decode of a damaged or truncated stream
// writes: the damaged frame named by its byte offset, the timeline kept with
// silence, truncation reported with what was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "cli/cli_support.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/host_loop.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

// Encodes a known signal, harms the bytes at chosen places and checks what the program says, how
// it exits and what audio it writes. stream supplies the source samples, the encoded file and the
// byte range of each frame, so a test can hit a given frame and work out which samples it held. As
// the tests show, exit status 1 goes with damaged frames, 3 with an MD5 mismatch and 4 with a
// truncated stream. Tests that call stream first skip when flac_available says no.
struct Stream {
    Pcm pcm;
    std::vector<uint8_t> flac;
    HostLoopResult frames;  // where the library finds each frame
};

Stream stream() {
    Stream s;
    s.pcm = make_pcm({16, 2, 44100}, 40000, {music(440, 0.5, 1), music(660, 0.4, 2)});
    // The fixed block size ties frame numbers to samples: frame k starts at sample k * 4096 of
    // each channel. 40000 samples make nine full frames and a last one of 3136.
    const EncodeResult r = encode_flac(s.pcm, {"-5", "-b", "4096", "--no-padding"});
    // Throws because googletest's ASSERT macros work only in functions that return void.
    if (!r.ok) throw std::runtime_error(r.message);
    s.flac = r.flac;
    s.frames = run_host_loop(s.flac);
    return s;
}

TEST(Test, GoodFilesAreOk) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    std::vector<std::string> args = {"-t"};
    for (const CorpusEntry &e : corpus_manifest()) args.push_back(corpus_path(e));
    const ProcessResult p = run_flacdec(args);
    EXPECT_EQ(p.exitCode, 0) << p.output << p.errors;
    size_t lines = 0;
    // Stepping one past each match lets the search go on to the next; the count shows that every
    // file got its own verdict, which the exit code alone would not.
    for (size_t at = 0; (at = p.output.find(": ok\n", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, corpus_manifest().size()) << p.output;
}

// A byte flipped inside a middle frame, at several places in it.
TEST(Damage, FlippedByteNamedAndConcealedWithTheTimelineKept) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    ASSERT_GE(s.frames.frames.size(), 8u);
    const DeliveredFrame &hit = s.frames.frames[4];
    const size_t start = hit.callOffset, length = hit.end - hit.callOffset;
    // Byte 1 holds the rest of the sync code, the next two lie in the body of the frame, and end -
    // 3 is the last byte before the two-byte CRC that closes a frame.
    for (size_t where : {start + 1, start + length / 3, start + length / 2, hit.end - 3}) {
        SCOPED_TRACE("byte " + std::to_string(where) + " of the frame at " + std::to_string(start));
        std::vector<uint8_t> bad = s.flac;
        // XOR with a nonzero mask changes the byte whatever its value was, so no round passes on
        // an intact file.
        bad[where] ^= 0x24;
        const std::string in = saved(bad);
        const ProcessResult t = run_flacdec({"-t", "-v", in});
        EXPECT_EQ(t.exitCode, 1);
        EXPECT_NE(t.output.find(": 1 damaged frame, first at byte " + std::to_string(start) + "\n"),
                  std::string::npos)
            << t.output;
        EXPECT_NE(t.errors.find("at byte " + std::to_string(start)), std::string::npos) << t.errors;

        const std::string out = unique_temp_path(".wav");
        const ProcessResult d = run_flacdec({"-o", out, in});
        EXPECT_EQ(d.exitCode, 1) << d.errors;
        EXPECT_NE(d.errors.find("1 damaged frame"), std::string::npos) << d.errors;  // without -v too
        const Audio a = read_audio(out);
        ASSERT_TRUE(a.ok);
        // Must hold before the comparisons below: std::equal is given no end for the source
        // samples.
        ASSERT_EQ(static_cast<size_t>(a.info.frames), s.pcm.frames());
        const std::vector<int32_t> got = at_width(a.samples, 16);
        // Frame 4 of a stereo stream covers interleaved samples 32768 up to, but not including,
        // 40960. Those must be zero, and the audio on both sides must match the source exactly.
        const size_t lost0 = 4 * 4096 * 2, lost1 = 5 * 4096 * 2;  // the frame's samples, interleaved
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + lost0, s.pcm.samples.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + lost0, got.begin() + lost1, [](int32_t v) { return v == 0; }));
        EXPECT_TRUE(std::equal(got.begin() + lost1, got.end(), s.pcm.samples.begin() + lost1));
    }
}

// Damaged frames are counted one by one, also when they follow each other,
// and the first is named.
TEST(Damage, CountAndFirstOffsetOverSeveralFrames) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    // The first frame, frames apart, a run of neighbours, two separate pairs, and the short last
    // frame.
    const std::vector<std::vector<size_t>> cases = {{0}, {2, 6, 8}, {4, 5, 6}, {3, 4, 7, 8}, {9}};
    ASSERT_EQ(s.frames.frames.size(), 10u);  // 40000 samples in blocks of 4096
    for (const std::vector<size_t> &hit : cases) {
        std::vector<uint8_t> bad = s.flac;
        for (size_t k : hit) {
            const DeliveredFrame &f = s.frames.frames[k];
            // Hits the middle of the range. For frame 0 the range also takes in the metadata, so
            // the byte falls inside the frame as long as the metadata fills less than half of it.
            bad[(f.callOffset + f.end) / 2] ^= 0x81;
        }
        const std::string n = std::to_string(hit.size());
        // The first frame's call starts at the stream's first byte; the frame itself after the metadata.
        const size_t first = hit[0] == 0 ? read_flac_facts(s.flac)->firstFrame : s.frames.frames[hit[0]].callOffset;
        const std::string verdict = n + (hit.size() == 1 ? " damaged frame" : " damaged frames") +
                                    ", first at byte " + std::to_string(first);
        SCOPED_TRACE(verdict);
        const std::string out = unique_temp_path(".wav");
        const ProcessResult t = run_flacdec({"-t", saved(bad)});
        EXPECT_EQ(t.exitCode, 1);
        EXPECT_NE(t.output.find(verdict + "\n"), std::string::npos) << t.output;
    }
}

// A frame whose sync code is gone is skipped by the search: its place is
// still kept, from the next frame's sample number.
TEST(Damage, LostSyncKeepsTheTimeline) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    std::vector<uint8_t> bad = s.flac;
    bad[s.frames.frames[3].callOffset] = 0;  // first sync byte
    const std::string out = unique_temp_path(".wav");
    const ProcessResult d = run_flacdec({"-o", out, saved(bad)});
    EXPECT_EQ(d.exitCode, 1) << d.errors;
    const Audio a = read_audio(out);
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(static_cast<size_t>(a.info.frames), s.pcm.frames());
    const std::vector<int32_t> got = at_width(a.samples, 16);
    // The comparison starts at frame 4, the first after the lost one; what stands in for frame 3
    // is left open, but its length is not, since any shift would break the match.
    const size_t later = 4 * 4096 * 2;
    EXPECT_TRUE(std::equal(got.begin() + later, got.end(), s.pcm.samples.begin() + later));
}

// A frame numbered behind the timeline (frame 3 written twice, or frame 1
// again after frame 3) holds no samples that go next: it is skipped with a
// warning and counted as damage, and every frame of the stream is written
// in its place, on one thread as on two.
TEST(Damage, FrameBehindTheTimelineIsSkippedAndCounted) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    const std::vector<int32_t> expected(s.pcm.samples.begin(), s.pcm.samples.end());
    for (const size_t again : {size_t{3}, size_t{1}}) {
        const DeliveredFrame &f = s.frames.frames[again], &after = s.frames.frames[3];
        const size_t from = again == 0 ? read_flac_facts(s.flac)->firstFrame : f.callOffset;
        std::vector<uint8_t> bad(s.flac.begin(), s.flac.begin() + after.end);
        bad.insert(bad.end(), s.flac.begin() + from, s.flac.begin() + f.end);
        bad.insert(bad.end(), s.flac.begin() + after.end, s.flac.end());
        const std::string in = saved(bad);
        const std::string at = std::to_string(after.end);
        std::vector<uint8_t> wav[2];
        for (const char *jobs : {"1", "2"}) {
            SCOPED_TRACE("frame " + std::to_string(again) + " after frame 3, -j " + jobs);
            const ProcessResult t = run_flacdec({"-t", "-q", "-j", jobs, in});
            EXPECT_EQ(t.exitCode, 1);
            EXPECT_NE(t.output.find(": 1 damaged frame, first at byte " + at + "\n"), std::string::npos) << t.output;
            EXPECT_NE(t.errors.find("warning: the frame at byte " + at + " starts at sample " +
                                    std::to_string(again * 4096) + ", behind the 16384 samples already written"),
                      std::string::npos)
                << t.errors;
            const std::string out = unique_temp_path(".wav");
            const ProcessResult d = run_flacdec({"-j", jobs, "-o", out, in});
            EXPECT_EQ(d.exitCode, 1) << d.errors;
            const Audio a = read_audio(out);
            ASSERT_TRUE(a.ok);
            EXPECT_TRUE(at_width(a.samples, 16) == expected) << "not the stream's samples";
            wav[jobs[0] - '1'] = read_file(out);
        }
        EXPECT_TRUE(wav[0] == wav[1]) << "-j 2 differs from -j 1";
    }
}

// A spliced-in copy of several earlier frames (1 to 3 again after frame 3)
// is one stretch behind the timeline: one warning, at its first frame, and
// one damaged frame, with the stream's samples written in their places.
TEST(Damage, StretchBehindTheTimelineIsWarnedAboutOnce) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    const size_t after = s.frames.frames[3].end;
    std::vector<uint8_t> bad(s.flac.begin(), s.flac.begin() + after);
    bad.insert(bad.end(), s.flac.begin() + s.frames.frames[1].callOffset, s.flac.begin() + after);
    bad.insert(bad.end(), s.flac.begin() + after, s.flac.end());
    const std::string in = saved(bad);
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const std::string out = unique_temp_path(".wav");
        const ProcessResult d = run_flacdec({"-j", jobs, "-o", out, in});
        EXPECT_EQ(d.exitCode, 1) << d.errors;
        EXPECT_NE(d.errors.find(": 1 damaged frame, first at byte " + std::to_string(after)), std::string::npos)
            << d.errors;
        size_t warnings = 0;
        for (size_t at = 0; (at = d.errors.find("behind the", at)) != std::string::npos; ++at) ++warnings;
        EXPECT_EQ(warnings, 1u) << d.errors;
        EXPECT_NE(d.errors.find("warning: the frame at byte " + std::to_string(after) + " starts at sample 4096,"),
                  std::string::npos)
            << d.errors;
        const Audio a = read_audio(out);
        ASSERT_TRUE(a.ok);
        EXPECT_TRUE(at_width(a.samples, 16) == std::vector<int32_t>(s.pcm.samples.begin(), s.pcm.samples.end()));
    }
}

// -v names each run of damage once, where it starts, with the frames it is
// counted as ("; N frames lost" when more than one): the lines add up to the verdict's count. False sync codes
// inside one damaged frame (copies of a later frame's header planted in its
// body) are that frame's damage, not frames of their own.
TEST(Damage, VerboseLinesAddUpToTheCount) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    struct Case {
        std::vector<size_t> flipped;  // frames with a byte inverted in their middle
        size_t planted;               // the frame that gets five false headers (0: none)
        unsigned count;
    };
    const Case cases[] = {{{2, 6, 8}, 0, 3}, {{4, 5, 6}, 0, 3}, {{}, 4, 1}, {{7}, 4, 2}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = s.flac;
        for (size_t k : c.flipped) {
            const DeliveredFrame &f = s.frames.frames[k];
            bad[(f.callOffset + f.end) / 2] ^= 0x81;
        }
        if (c.planted) {
            const DeliveredFrame &f = s.frames.frames[c.planted], &donor = s.frames.frames[c.planted + 2];
            const size_t step = (f.end - f.callOffset) / 6;
            for (size_t k = 1; k <= 5; ++k)
                std::copy(s.flac.begin() + donor.callOffset, s.flac.begin() + donor.callOffset + 16,
                          bad.begin() + f.callOffset + k * step);
        }
        const std::string n = std::to_string(c.count);
        SCOPED_TRACE(n + " damaged frames");
        const ProcessResult t = run_flacdec({"-t", "-v", saved(bad)});
        EXPECT_EQ(t.exitCode, 1);
        EXPECT_NE(t.output.find(n + (c.count == 1 ? " damaged frame," : " damaged frames,")), std::string::npos)
            << t.output;
        unsigned listed = 0;
        std::istringstream lines(t.errors);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(": damaged frame at byte ") == std::string::npos) continue;
            const size_t lost = line.rfind("; ");
            listed += lost != std::string::npos && line.ends_with(" frames lost")
                          ? static_cast<unsigned>(std::stoul(line.substr(lost + 2)))
                          : 1;
        }
        EXPECT_EQ(listed, c.count) << t.errors;
        const size_t first = std::min(c.planted ? c.planted : 99,
                                      c.flipped.empty() ? 99 : *std::min_element(c.flipped.begin(), c.flipped.end()));
        EXPECT_NE(t.errors.find("at byte " + std::to_string(s.frames.frames[first].callOffset) + ": "),
                  std::string::npos)
            << t.errors;
    }
}

// Concealment is bounded by the bytes: the lost last frame's samples are
// filled with silence only when the bytes after the last intact frame could
// hold a frame at STREAMINFO's minimum frame size; one byte fewer is a
// truncation.
TEST(Damage, GapShorterThanTheSmallestFrameIsATruncation) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    const FlacFileFacts facts = read_flac_facts(s.flac).value();
    ASSERT_GT(facts.minFrame, 8u);
    const DeliveredFrame &last = s.frames.frames[9];
    for (const uint32_t junk : {facts.minFrame - 1, facts.minFrame}) {
        const bool fills = junk >= facts.minFrame;
        SCOPED_TRACE(std::to_string(junk) + " bytes where the last frame was");
        std::vector<uint8_t> bad(s.flac.begin(), s.flac.begin() + last.callOffset);
        bad.insert(bad.end(), junk, 0x55);
        const std::string in = saved(bad);
        const ProcessResult t = run_flacdec({"-t", "-v", in});
        EXPECT_EQ(t.exitCode, fills ? 1 : 4) << t.output;
        EXPECT_NE(t.output.find(fills ? "1 damaged frame, first at byte " + std::to_string(last.callOffset)
                                      : "truncated at byte " + std::to_string(bad.size()) + ": 36864 of 40000"),
                  std::string::npos)
            << t.output;
        EXPECT_EQ(t.errors.find("3136 samples of silence from sample 36864") != std::string::npos, fills) << t.errors;
    }
}

// A frame found after a gap that would end past STREAMINFO's total is no
// frame of the stream's stated length: the gap before it is not filled
// (frames 4 to 8 lost, frame 9 ending 100 samples past a total edited down).
TEST(Damage, GapBeforeAFrameEndingPastTheTotalIsNotFilled) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    std::vector<uint8_t> bad(s.flac.begin(), s.flac.begin() + s.frames.frames[4].callOffset);
    bad.insert(bad.end(), s.flac.begin() + s.frames.frames[9].callOffset, s.flac.end());
    const uint32_t total = 40000 - 100;
    for (int i = 0; i < 4; ++i) bad[4 + 4 + 14 + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
    const ProcessResult t = run_flacdec({"-t", "-v", saved(bad)});
    EXPECT_EQ(t.exitCode, 4) << t.output << t.errors;
    EXPECT_NE(t.output.find("truncated at byte"), std::string::npos) << t.output;
    EXPECT_EQ(t.errors.find("samples of silence"), std::string::npos) << t.errors;
}

TEST(Truncation, VerdictWarningAndPartialOutput) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    const DeliveredFrame &f = s.frames.frames[5];
    struct Cut {
        size_t size;
        uint64_t samples;  // complete before the cut
    };
    // A cut in the middle of frame 5 leaves frames 0 to 4, which is 20480 samples with 19520 lost.
    // A cut exactly at its end leaves six whole frames, 24576 samples with 15424 lost, and must
    // still count as truncated although no frame is broken.
    for (const Cut c : {Cut{(f.callOffset + f.end) / 2, 5 * 4096}, Cut{f.end, 6 * 4096}}) {
        SCOPED_TRACE("cut at " + std::to_string(c.size));
        const std::string in = saved(std::vector<uint8_t>(s.flac.begin(), s.flac.begin() + c.size));
        const std::string verdict = "truncated at byte " + std::to_string(c.size) + ": " +
                                    std::to_string(c.samples) + " of 40000 samples";
        const ProcessResult t = run_flacdec({"-t", in});
        EXPECT_EQ(t.exitCode, 4);
        EXPECT_NE(t.output.find(verdict), std::string::npos) << t.output;

        const std::string out = unique_temp_path(".wav");
        const ProcessResult d = run_flacdec({"-o", out, in});
        EXPECT_EQ(d.exitCode, 4);
        EXPECT_NE(d.errors.find(verdict), std::string::npos) << d.errors;
        EXPECT_NE(d.errors.find(std::to_string(40000 - c.samples) + " samples lost"), std::string::npos);
        EXPECT_FALSE(file_exists(out)) << "a partial output is removed";

        // Uses the same output path again, which the check above has shown to be empty, so the
        // file read next comes from this run.
        const ProcessResult k = run_flacdec({"--keep-partial", "-o", out, in});
        EXPECT_EQ(k.exitCode, 4);
        const Audio a = read_audio(out);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(static_cast<uint64_t>(a.info.frames), c.samples);
    }
}

// Random damage after the metadata, of every kind: the tool ends with one of
// the documented statuses, and whenever it keeps an output, that output has
// the stream's length.
TEST(Damage, RandomDamageKeepsTheLengthOrReportsATruncation) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    const size_t first = read_flac_facts(s.flac)->firstFrame;
    // The fixed seed repeats the same damage on every run with the same standard library; the
    // distributions may draw other values with another one.
    std::mt19937 rng(20261223);
    auto at = [&](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
    for (int i = 0; i < 36; ++i) {
        std::vector<uint8_t> bad = s.flac;
        // Stays at least 16 bytes away from the end, so there is something after p to damage, and
        // begins after the metadata, so the stream's stated length remains readable.
        const size_t p = at(first, bad.size() - 16);
        const size_t n = at(1, 4000);
        // Six rounds of each kind: one flipped bit, up to 64 random bytes, a run of zeros, a cut,
        // an inserted run of one repeated byte, and a removed stretch.
        switch (i % 6) {
        case 0: bad[p] ^= static_cast<uint8_t>(1u << at(0, 7)); break;
        case 1:
            for (size_t k = p; k < std::min(bad.size(), p + 64); ++k) bad[k] = static_cast<uint8_t>(at(0, 255));
            break;
        case 2: std::fill(bad.begin() + p, bad.begin() + std::min(bad.size(), p + n), 0); break;
        case 3: bad.resize(p); break;
        case 4: bad.insert(bad.begin() + p, n, static_cast<uint8_t>(at(0, 255))); break;
        case 5: bad.erase(bad.begin() + p, bad.begin() + std::min(bad.size(), p + n)); break;
        }
        SCOPED_TRACE("case " + std::to_string(i) + " at byte " + std::to_string(p));
        const std::string out = unique_temp_path(".wav");
        const ProcessResult d = run_flacdec({"-q", "-o", out, saved(bad)});
        ASSERT_TRUE(d.exitCode == 0 || d.exitCode == 1 || d.exitCode == 3 || d.exitCode == 4) << d.errors;
        // Status 4 without --keep-partial leaves no file. With the other statuses the output must
        // have full length, even where bytes were inserted or removed.
        if (d.exitCode != 4) {
            const Audio a = read_audio(out);
            ASSERT_TRUE(a.ok);
            EXPECT_EQ(static_cast<size_t>(a.info.frames), s.pcm.frames());
        } else {
            EXPECT_FALSE(file_exists(out));
        }
    }
}

TEST(Signature, MismatchIsReportedAndHasItsExitCode) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    const FlacFileFacts facts = read_flac_facts(s.flac).value();
    std::vector<uint8_t> bad = s.flac;
    // Skips the 4-byte block header and the 18 bytes of STREAMINFO before the MD5: block sizes 4,
    // frame sizes 6, and 8 for rate, channels, width and sample count. The audio frames stay
    // intact, so the status is 3 and not 1.
    bad[facts.blocks[0].offset + 4 + 18] ^= 1;  // first byte of the MD5
    const ProcessResult t = run_flacdec({"-t", saved(bad)});
    EXPECT_EQ(t.exitCode, 3);
    EXPECT_NE(t.output.find(": MD5 mismatch\n"), std::string::npos) << t.output;
}

}  // namespace
