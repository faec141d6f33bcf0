// SPDX-License-Identifier: BSD-3-Clause
// The wrapper on real streams: every frame of corpus files at depth 16 and
// 24, on decoders for any stream and sized ones, into buffers of exactly
// the stream's largest frame as the host gets it, against the direct
// decoder's samples, which the stream's MD5 signature proves; a host that sizes its buffer from FLACDec_GetOutputBuffSize, on
// both stream-info paths; many contexts on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "flacdec.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/instance_fixture.h"
#include "support/md5.h"
#include "support/output_room.h"
#include "support/pcm.h"
#include "wrapper/wrapper_test_support.h"

using namespace flacdec_test;

namespace {

// Input offered per call: enough for the largest frame, a little read-ahead
// as a host would have, not the whole rest of the file.
size_t read_ahead(const FlacFileFacts &f) { return std::max<size_t>(65536, 4 * size_t(f.maxFrame)); }

// The samples of a frame as a host reads them back from its output, `word`
// bytes per sample container, planar; interleaved as FLAC's MD5 layout is.
// Containers of up to 16 bits hold the sample scaled to 16 bits, widened
// ones those 16 bits at bits 8..23 of a word whose other bytes are zero;
// words of a frame above 16 bits hold it aligned to 24 bits, and 16-bit
// containers of such a frame its top 16 bits. *stray counts widened words
// with a bit set outside bits 8..23.
std::vector<int32_t> read_back(const uint8_t *out, uint32_t channels, uint32_t samples, uint32_t bits, uint32_t word,
                               size_t *stray = nullptr) {
    std::vector<int32_t> frame(size_t(channels) * samples);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < samples; ++i) {
            const size_t at = size_t(c) * samples + i;
            int32_t s;
            if (word == 2) {
                int16_t v;
                std::memcpy(&v, out + 2 * at, 2);
                s = bits <= 16 ? v >> (16 - bits) : v;
            } else if (bits <= 16) {
                uint32_t w;
                std::memcpy(&w, out + 4 * at, 4);
                if (stray && (w & 0xFF0000FFu) != 0) ++*stray;
                s = static_cast<int16_t>(static_cast<uint16_t>(w >> 8)) >> (16 - bits);
            } else {
                int32_t w;
                std::memcpy(&w, out + 4 * at, 4);
                s = w >> ((8 - bits % 8) % 8);
            }
            frame[size_t(i) * channels + c] = s;
        }
    return frame;
}

void append_recovered(std::vector<uint8_t> &md5Bytes, const uint8_t *out, uint32_t channels, uint32_t samples,
                      uint32_t bits, uint32_t word) {
    const std::vector<int32_t> frame = read_back(out, channels, samples, bits, word);
    append_sample_bytes(md5Bytes, frame.data(), frame.size(), bits);
}

struct Corpus : ::testing::Test {
    void SetUp() override {
        if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    }
};

// ---- Every frame: direct decoder and two wrappers in lockstep ----

class EveryFrame : public Corpus, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryFrame, WrapperOutputIsTheDirectOutputConvertedAndNothingMore) {
    const CorpusEntry *e = find_corpus_entry(GetParam());
    ASSERT_NE(e, nullptr);
    const std::vector<uint8_t> file = read_file(corpus_path(*e));
    const auto facts = read_flac_facts(file);
    ASSERT_TRUE(facts.has_value());
    const uint32_t room = room_for(e->channels);

    InstancePtr direct = make_instance();
    std::vector<uint8_t> directOut(room);
    // Each wrapper's buffer holds the stream's largest frame in the
    // containers of its depth and no more: a framework sizes its buffers so.
    struct Side {
        uint32_t depth;
        bool sized;
        uint32_t room;
        CFlacDecoderLibContext ctx{};
        GuardedBuffer out;
        Side(uint32_t d, bool s, const CorpusEntry &e)
            : depth(d), sized(s), room(e.channels * e.maxBlock * (d == 16 ? 2 : 4)), out(room) {}
    };
    Side sides[] = {{16, false, *e}, {24, false, *e}, {16, true, *e}, {24, true, *e}};
    for (Side &s : sides) {
        uint32_t status = 99;
        if (s.sized) {
            CFlacDecoderLib_MeminitFor(&s.ctx, &status, s.depth, e->channels, e->maxBlock);
        } else {
            CFlacDecoderLib_Meminit(&s.ctx, &status, s.depth);
        }
        ASSERT_EQ(status, 0u);
    }

    std::vector<uint8_t> md5Bytes;
    size_t pos = 0, frames = 0;
    while (pos < file.size()) {
        const size_t window = std::min(file.size() - pos, read_ahead(*facts) + (pos == 0 ? facts->firstFrame : 0));
        uint32_t consumed = 0, outSize = room, samples = 0, err = 0;
        const uint32_t r = FLACDec_DecodeFrame(direct.get(), file.data() + pos, static_cast<uint32_t>(window),
                                               &consumed, directOut.data(), &outSize, &samples, &err, nullptr);
        ASSERT_EQ(r, 0u) << "frame " << frames << " error " << err;
        const uint32_t bits = FLACDec_GetSampleSize(direct.get());
        const uint32_t channels = FLACDec_GetNumChannels(direct.get());
        const std::vector<int32_t> want = read_back(directOut.data(), channels, samples, bits, bits > 16 ? 4 : 2);
        append_sample_bytes(md5Bytes, want.data(), want.size(), bits);

        for (Side &s : sides) {
            s.out.refill();
            uint32_t wConsumed = 0, wSize = s.room, wSamples = 0;
            const uint32_t wr = CFlacDecoderLib_Process(&s.ctx, file.data() + pos, static_cast<uint32_t>(window),
                                                        s.out.data(), &wSize, &wConsumed, &wSamples);
            ASSERT_EQ(wr, 0u) << "depth " << s.depth << (s.sized ? " sized" : "") << " frame " << frames;
            ASSERT_EQ(wConsumed, consumed);
            ASSERT_EQ(wSamples, samples);
            // Depth 16 narrows a frame above 16 bits to its samples' top 16
            // bits; depth 24 widens one of 16 bits or less, losing nothing.
            const bool narrowed = bits > 16 && s.depth == 16, widened = bits <= 16 && s.depth == 24;
            const uint32_t word = s.depth == 16 ? 2 : 4;
            ASSERT_EQ(wSize, size_t{samples} * channels * word) << "depth " << s.depth << (s.sized ? " sized" : "") << " frame " << frames;
            if (!narrowed && !widened) {
                ASSERT_EQ(std::memcmp(s.out.data(), directOut.data(), outSize), 0)
                    << "depth " << s.depth << (s.sized ? " sized" : "") << " frame " << frames;
            }
            size_t stray = 0;
            const std::vector<int32_t> got = read_back(s.out.data(), channels, samples, bits, word, &stray);
            ASSERT_EQ(stray, 0u) << "depth " << s.depth << (s.sized ? " sized" : "") << " frame " << frames;
            std::vector<int32_t> expect = want;
            if (narrowed)
                for (int32_t &v : expect) v >>= bits - 16;
            ASSERT_EQ(got, expect) << "depth " << s.depth << (s.sized ? " sized" : "") << " frame " << frames;
            ASSERT_TRUE(s.out.untouched_after(wSize))
                << "written past the frame at depth " << s.depth << ", frame " << frames;
        }
        pos += consumed;
        ++frames;
    }
    EXPECT_EQ(pos, file.size());
    // The direct output the comparison rests on is the stream's own audio.
    EXPECT_EQ(md5_hex(md5Bytes.data(), md5Bytes.size()), e->md5);
    for (Side &s : sides) CFlacDecoderLib_End(&s.ctx);
}

INSTANTIATE_TEST_SUITE_P(Files, EveryFrame,
                         ::testing::Values("01 - blocksize 4096", "24 - variable blocksize",
                                           "22 - 12 bit", "23 - 8 bit", "43 - 8 channels", "60 - mono",
                                           "28 - high resolution audio, default", "29 - high resolution audio",
                                           "30 - high resolution audio", "63 - predictor overflow check, 24-bit",
                                           "37 - 20 bit"),
                         [](const auto &info) { return test_name_of(info.param); });

// ---- A host that trusts FLACDec_GetOutputBuffSize ----

struct HostRun {
    bool ok = false;
    std::string failure;
    size_t frames = 0;
    std::string audioMd5;  // of the recovered samples; empty where the depth loses bits
    std::string rawMd5;    // of everything the host received, sizes and counts included
};

// Decodes the whole file through one wrapper context. The output buffer is
// sized once, from the query, before the first call. On the external path
// the host sets the stream information and starts at the first frame.
HostRun run_host(const std::vector<uint8_t> &file, const FlacFileFacts &facts, uint32_t depth, bool external,
                 size_t maxFrames = SIZE_MAX) {
    HostRun run;
    CFlacDecoderLibContext ctx{};
    uint32_t status = 99;
    CFlacDecoderLib_Meminit(&ctx, &status, depth);
    if (status != 0) {
        run.failure = "Meminit status " + std::to_string(status);
        return run;
    }
    size_t pos = 0;
    if (external) {
        FLACDecInstance *d = ctx.decoderInstance;
        FLACDec_SetMetaDataStreamInfoNumChannels(d, facts.channels);
        FLACDec_SetMetaDataStreamInfoMinBlkSize(d, facts.minBlock);
        FLACDec_SetMetaDataStreamInfoMaxBlkSize(d, facts.maxBlock);
        FLACDec_SetMetaDataStreamInfoMinFrmSize(d, facts.minFrame);
        FLACDec_SetMetaDataStreamInfoMaxFrmSize(d, facts.maxFrame);
        FLACDec_SetMetaDataStreamInfoSampleRate(d, facts.rate);
        FLACDec_SetMetaDataStreamInfoSampleSize(d, facts.bits);
        ctx.externalStreamInfo = ctx.streamInfoBuffer;
        pos = facts.firstFrame;
    }
    uint32_t room = 0, err = 0;
    FLACDec_GetOutputBuffSize(&room, ctx.decoderInstance, &err);
    GuardedBuffer out(room);
    Md5 raw;
    std::vector<uint8_t> audio;
    bool lossless = true;
    while (pos < file.size() && run.frames < maxFrames && run.failure.empty()) {
        const size_t rest = file.size() - pos;
        size_t window = std::min(rest, read_ahead(facts) + (pos == 0 ? facts.firstFrame : 0));
        uint32_t consumed = 0, size = room, samples = 0;
        uint32_t r = CFlacDecoderLib_Process(&ctx, file.data() + pos, static_cast<uint32_t>(window), out.data(), &size,
                                             &consumed, &samples);
        if (r != 0) {
            run.failure = "result " + std::to_string(r) + " at offset " + std::to_string(pos) + ", buffer " +
                          std::to_string(room);
            break;
        }
        const uint32_t bits = FLACDec_GetSampleSize(ctx.decoderInstance);
        const uint32_t channels = FLACDec_GetNumChannels(ctx.decoderInstance);
        const uint32_t word = size / (channels * samples);
        const bool narrowedFrame = bits > 16 && word == 2;
        if (narrowedFrame) lossless = false;
        // A narrowed frame was first written by the decoder at twice its size.
        if (!out.untouched_after(narrowedFrame ? 2 * size_t(size) : size))
            run.failure = "written past the frame or the buffer";
        if (lossless) append_recovered(audio, out.data(), channels, samples, bits, word);
        raw.update(&consumed, sizeof consumed);
        raw.update(&size, sizeof size);
        raw.update(&samples, sizeof samples);
        raw.update(out.data(), size);
        out.refill();
        uint32_t again = 0;
        FLACDec_GetOutputBuffSize(&again, ctx.decoderInstance, &err);
        if (again > room) run.failure = "the query asks for more room than it first said";
        pos += consumed;
        ++run.frames;
    }
    CFlacDecoderLib_End(&ctx);
    run.ok = run.failure.empty() && (pos == file.size() || run.frames == maxFrames);
    if (lossless) run.audioMd5 = md5_hex(audio.data(), audio.size());
    run.rawMd5 = raw.finish_hex();
    return run;
}

struct SizedHostCase {
    const char *file;
    uint32_t depth;
    bool external;
};

void PrintTo(const SizedHostCase &c, std::ostream *os) {
    *os << c.file << " at depth " << c.depth << (c.external ? ", external stream info" : ", parsed");
}

class HostSizedByQuery : public Corpus, public ::testing::WithParamInterface<SizedHostCase> {};

TEST_P(HostSizedByQuery, DecodesTheWholeStream) {
    const SizedHostCase p = GetParam();
    const CorpusEntry *e = find_corpus_entry(p.file);
    ASSERT_NE(e, nullptr);
    const std::vector<uint8_t> file = read_file(corpus_path(*e));
    const auto facts = read_flac_facts(file);
    ASSERT_TRUE(facts.has_value());
    const HostRun run = run_host(file, *facts, p.depth, p.external);
    ASSERT_TRUE(run.ok) << run.failure;
    EXPECT_GT(run.frames, 10u);
    EXPECT_EQ(run.audioMd5, e->md5);
}

INSTANTIATE_TEST_SUITE_P(Paths, HostSizedByQuery,
                         ::testing::Values(SizedHostCase{"01 - blocksize 4096", 16, false},
                                           SizedHostCase{"01 - blocksize 4096", 16, true},
                                           SizedHostCase{"01 - blocksize 4096", 24, false},
                                           SizedHostCase{"01 - blocksize 4096", 24, true},
                                           SizedHostCase{"28 - high resolution audio, default", 24, false},
                                           SizedHostCase{"28 - high resolution audio, default", 24, true},
                                           SizedHostCase{"60 - mono", 16, true}),
                         [](const auto &info) {
                             return test_name_of(info.param.file) + "Depth" + std::to_string(info.param.depth) +
                                    (info.param.external ? "External" : "Parsed");
                         });

// ---- Many contexts at once ----

TEST_F(Corpus, ContextsOnSeveralThreadsGiveTheSingleThreadedResults) {
    struct Job {
        const char *file;
        uint32_t depth;
        bool external;
    } const jobs[] = {
        {"01 - blocksize 4096", 16, false}, {"01 - blocksize 4096", 24, true},
        {"28 - high resolution audio, default", 16, true}, {"28 - high resolution audio, default", 24, false},
        {"43 - 8 channels", 24, false}, {"24 - variable blocksize", 16, true},
        {"37 - 20 bit", 16, false}, {"60 - mono", 24, true},
    };
    constexpr size_t n = sizeof jobs / sizeof jobs[0];
    std::vector<std::vector<uint8_t>> files(n);
    std::vector<FlacFileFacts> facts(n);
    for (size_t i = 0; i < n; ++i) {
        const CorpusEntry *e = find_corpus_entry(jobs[i].file);
        ASSERT_NE(e, nullptr) << jobs[i].file;
        files[i] = read_file(corpus_path(*e));
        const auto f = read_flac_facts(files[i]);
        ASSERT_TRUE(f.has_value());
        facts[i] = *f;
    }
    // A stretch of each stream is enough for the threads to overlap.
    constexpr size_t kFrames = 60;
    std::vector<HostRun> alone(n), together(n);
    for (size_t i = 0; i < n; ++i) {
        alone[i] = run_host(files[i], facts[i], jobs[i].depth, jobs[i].external, kFrames);
        ASSERT_TRUE(alone[i].ok) << jobs[i].file << ": " << alone[i].failure;
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back(
            [&, i] { together[i] = run_host(files[i], facts[i], jobs[i].depth, jobs[i].external, kFrames); });
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(jobs[i].file);
        EXPECT_TRUE(together[i].ok) << together[i].failure;
        EXPECT_EQ(together[i].frames, alone[i].frames);
        EXPECT_EQ(together[i].rawMd5, alone[i].rawMd5);
        EXPECT_EQ(together[i].audioMd5, alone[i].audioMd5);
    }
}

}  // namespace
