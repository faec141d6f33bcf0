// SPDX-License-Identifier: BSD-3-Clause
// Verdicts of --test and what a decode of a damaged or truncated stream
// writes: the damaged frame named by its byte offset, the timeline kept with
// silence, truncation reported with what was lost.
#include <gtest/gtest.h>

#include "cli/cli_support.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/host_loop.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

struct Stream {
    Pcm pcm;
    std::vector<uint8_t> flac;
    HostLoopResult frames;  // where the library finds each frame
};

Stream stream() {
    Stream s;
    s.pcm = make_pcm({16, 2, 44100}, 40000, {music(440, 0.5, 1), music(660, 0.4, 2)});
    const EncodeResult r = encode_flac(s.pcm, {"-5", "-b", "4096", "--no-padding"});
    if (!r.ok) throw std::runtime_error(r.message);
    s.flac = r.flac;
    s.frames = run_host_loop(s.flac);
    return s;
}

std::string saved(const std::vector<uint8_t> &bytes) {
    const std::string path = unique_temp_path(".flac");
    write_file(path, bytes);
    return path;
}

TEST(Test, GoodFilesAreOk) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    std::vector<std::string> args = {"-t"};
    for (const CorpusEntry &e : corpus_manifest()) args.push_back(corpus_path(e));
    const ProcessResult p = run_flacdec(args);
    EXPECT_EQ(p.exitCode, 0) << p.output << p.errors;
    size_t lines = 0;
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
    for (size_t where : {start + 1, start + length / 3, start + length / 2, hit.end - 3}) {
        SCOPED_TRACE("byte " + std::to_string(where) + " of the frame at " + std::to_string(start));
        std::vector<uint8_t> bad = s.flac;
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
        ASSERT_EQ(static_cast<size_t>(a.info.frames), s.pcm.frames());
        const std::vector<int32_t> got = at_width(a.samples, 16);
        const size_t lost0 = 4 * 4096 * 2, lost1 = 5 * 4096 * 2;  // the frame's samples, interleaved
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + lost0, s.pcm.samples.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + lost0, got.begin() + lost1, [](int32_t v) { return v == 0; }));
        EXPECT_TRUE(std::equal(got.begin() + lost1, got.end(), s.pcm.samples.begin() + lost1));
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
    const size_t later = 4 * 4096 * 2;
    EXPECT_TRUE(std::equal(got.begin() + later, got.end(), s.pcm.samples.begin() + later));
}

TEST(Truncation, VerdictWarningAndPartialOutput) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    const DeliveredFrame &f = s.frames.frames[5];
    struct Cut {
        size_t size;
        uint64_t samples;  // complete before the cut
    };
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

        const ProcessResult k = run_flacdec({"--keep-partial", "-o", out, in});
        EXPECT_EQ(k.exitCode, 4);
        const Audio a = read_audio(out);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(static_cast<uint64_t>(a.info.frames), c.samples);
    }
}

TEST(Signature, MismatchIsReportedAndHasItsExitCode) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = stream();
    const FlacFileFacts facts = read_flac_facts(s.flac).value();
    std::vector<uint8_t> bad = s.flac;
    bad[facts.blocks[0].offset + 4 + 18] ^= 1;  // first byte of the MD5
    const ProcessResult t = run_flacdec({"-t", saved(bad)});
    EXPECT_EQ(t.exitCode, 3);
    EXPECT_NE(t.output.find(": MD5 mismatch\n"), std::string::npos) << t.output;
}

}  // namespace
