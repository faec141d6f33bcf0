// SPDX-License-Identifier: BSD-3-Clause
// FLACDec_Init starts a new stream on the same instance: after one stream
// (decoded to its end, left inside a frame, or set up by the host and
// decoded from its first frame), a stream of another depth,
// channel count and rate with its own tags is read from its first byte, its
// metadata walked and every frame decoded to its STREAMINFO signature.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flacdec.h"
#include "support/flac_encoder.h"
#include "support/host_loop.h"
#include "support/instance_fixture.h"
#include "support/pcm.h"
#include "support/tags.h"

using namespace flacdec_test;

namespace {

// The file's bytes together with the header facts read back from them, which the test uses as its
// expected values.
struct Encoded {
    std::vector<uint8_t> flac;
    FlacFileFacts facts;
};

// A failed encode is recorded with EXPECT, since a function that returns a value cannot use
// ASSERT; the caller must check HasFailure before it uses the result.
Encoded encode(const PcmFormat &format, size_t frames, const std::vector<std::string> &options) {
    const EncodeResult r = encode_flac(make_pcm(format, frames, {music(440, 0.5, 1), music(550, 0.4, 2)}), options);
    EXPECT_TRUE(r.ok) << r.message;
    Encoded e{r.flac, {}};
    if (auto facts = read_flac_facts(r.flac)) e.facts = *facts;
    return e;
}

// The state the instance is in when FLACDec_Init is called on it.
enum class Before { DecodedToItsEnd, CutInsideAFrame, SetUpByTheHost };

struct FirstStream {
    const char *name;
    Before how;
};

class NewStreamAfterInit : public testing::TestWithParam<FirstStream> {};

TEST_P(NewStreamAfterInit, IsReadFromItsMarkerWithItsOwnTagsAndFrames) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    // 12288 samples in blocks of 4096 make three frames, so a second frame exists to be cut.
    const Encoded first = encode({16, 2, 44100}, 3 * 4096, {"-5", "-b", "4096", "-T", "TITLE=First", "-T", "DATE=1970"});
    // 5777 samples make five full blocks and a last one of 17. Depth, channel count, rate and
    // block size all differ from the first stream, so a value left over from it would show.
    const Encoded second = encode({24, 3, 96000}, 5 * 1152 + 17,
                                  {"-8", "-b", "1152", "-T", "ARTIST=Second Artist", "-T", "TITLE=Second Title", "-T",
                                   "ALBUM=Second Album", "-T", "DATE=2024", "-T", "GENRE=Ambient", "-T",
                                   "TRACKNUMBER=12"});
    ASSERT_FALSE(HasFailure());

    InstancePtr inst = make_instance();
    HostLoopOptions opt;
    opt.instance = inst.get();
    const Before how = GetParam().how;
    if (how == Before::CutInsideAFrame) {
        // This run is not given inst; it only finds where the first frame ends. Forty bytes more
        // reach into the second frame, so the run on inst decodes one frame and then waits for
        // input.
        const size_t cut = run_host_loop(first.flac).frames.at(0).end + 40;
        const HostLoopResult a = run_host_loop(first.flac.data(), cut, opt);
        ASSERT_EQ(a.end, LoopEnd::NeedsMoreInput) << a.summary();
        ASSERT_EQ(a.frames.size(), 1u);
    } else {
        // A copy, so that the external stream information set below does not carry over to the
        // second stream's run, which uses opt.
        HostLoopOptions aOpt = opt;
        size_t from = 0;
        // Declared outside the branch because aOpt keeps its address until the run below.
        FLACDecStreamInfo given{};
        if (how == Before::SetUpByTheHost) {  // frames only, the stream described by the host
            FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), first.facts.bits);
            FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), first.facts.channels);
            FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), first.facts.rate);
            FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), first.facts.minBlock);
            FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), first.facts.maxBlock);
            aOpt.externalStreamInfo = &given;
            // Skips the marker and metadata, so the setters above are what describes the stream.
            from = first.facts.firstFrame;
        }
        const HostLoopResult a = run_host_loop(first.flac.data() + from, first.flac.size() - from, aOpt);
        ASSERT_EQ(a.end, LoopEnd::EndOfInput) << a.summary();
        ASSERT_EQ(a.md5, first.facts.md5);
    }

    // Starts at a nonzero value, so the check for 0 shows that Init wrote the code.
    uint32_t err = 99;
    ASSERT_EQ(FLACDec_Init(inst.get(), &err), 0u);
    EXPECT_EQ(err, 0u);
    const HostLoopResult b = run_host_loop(second.flac, opt);
    SCOPED_TRACE(b.summary());
    expect_clean_run(b);
    EXPECT_EQ(b.md5, second.facts.md5);
    EXPECT_EQ(b.samplesPerChannel, second.facts.totalSamples);
    EXPECT_EQ(b.bits, 24u);
    EXPECT_EQ(b.channels, 3u);
    EXPECT_EQ(b.rate, 96000u);

    FLACDecInfo info{};
    FLACDec_GetInfo(inst.get(), &info);
    EXPECT_EQ(info.fixedBlockSize, 1152u);
    // TITLE and DATE were in the first stream too, so "First" and 1970 must have been replaced.
    EXPECT_EQ(tags_of(inst.get()), (Tags{.artist = "Second Artist", .title = "Second Title", .album = "Second Album",
                                          .genre = "Ambient", .year = 2024, .trackNumber = 12}));
}

// The name becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(FirstStreams, NewStreamAfterInit,
                         testing::Values(FirstStream{"DecodedToItsEnd", Before::DecodedToItsEnd},
                                         FirstStream{"CutInsideAFrame", Before::CutInsideAFrame},
                                         FirstStream{"SetUpByTheHost", Before::SetUpByTheHost}),
                         [](const testing::TestParamInfo<FirstStream> &i) { return std::string(i.param.name); });

}  // namespace
