// SPDX-License-Identifier: BSD-3-Clause
// The queries over the life of a stream: before anything is read, after the
// metadata walk, after each frame and after FLACDec_Init; stream information
// injected by the host and used by frame headers that defer to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "flacdec.h"
#include "support/bit_writer.h"
#include "support/corpus.h"
#include "support/decode_once.h"
#include "support/flac_encoder.h"
#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"
#include "support/process.h"
#include "support/tags.h"

using namespace flacdec_test;

namespace {

// Follows what the decoder's queries report as a stream goes by: nothing on a fresh instance,
// STREAMINFO's values after the metadata walk, then the values of the latest decoded frame.
// Streams are mostly built in memory from verbatim frames, whose samples are known, so the decoded
// bytes can be compared too. Another group sets the stream information through the setters and
// decodes frames whose headers defer to it. The last group decodes corpus files and compares each
// frame with the listing of the flac command. Consecutive calls share one instance, so the order
// of calls within a test matters.
constexpr uint32_t kRoom = kRoomForAnyFrame;

// Filled by position throughout the tests, in the order rate, channels, bits, block: {48000, 2,
// 16, 0} is 48 kHz stereo at 16 bits with no frame decoded yet.
struct Values {
    uint32_t rate, channels, bits, block;
};

Values values_of(const FLACDecInstance *in) {
    return {FLACDec_GetSampleRate(in), FLACDec_GetNumChannels(in), FLACDec_GetSampleSize(in),
            FLACDec_GetBlockSize(in)};
}

void expect_values(const FLACDecInstance *in, Values v, const std::string &moment) {
    SCOPED_TRACE(moment);
    const Values got = values_of(in);
    EXPECT_EQ(got.rate, v.rate);
    EXPECT_EQ(got.channels, v.channels);
    EXPECT_EQ(got.bits, v.bits);
    EXPECT_EQ(got.block, v.block);
    // FLACDec_GetInfo must agree with the single-value queries on three fields. The block size is
    // left out because the record holds the stream's fixed block size, which can differ from the
    // last frame's: after a 1000-sample frame in a stream of 192 to 1000 it is 0.
    FLACDecInfo info{};
    FLACDec_GetInfo(in, &info);
    EXPECT_EQ(info.sampleRate, v.rate);
    EXPECT_EQ(info.channels, v.channels);
    EXPECT_EQ(info.bitsPerSample, v.bits);
}

uint32_t reported_room(const FLACDecInstance *in) {
    // The error word starts at 99 so that the 0 expected below must come from the call.
    uint32_t size = 0, err = 99;
    EXPECT_EQ(FLACDec_GetOutputBuffSize(&size, in, &err), 0u);
    EXPECT_EQ(err, 0u);
    return size;
}

std::vector<int32_t> ramp(uint32_t n, int32_t start, int32_t step, uint32_t bits) {
    std::vector<int32_t> v(n);
    // Wraps the ramp into the signed range of the sample width, so any start and step give
    // encodable samples. At 8 bits, lo is -128 and span 256: a start of -3000 gives -2872 % 256 =
    // -56, which becomes 200 after adding span, and 200 - 128 = 72 is stored.
    const int64_t lo = -(int64_t(1) << (bits - 1)), span = int64_t(1) << bits;
    for (uint32_t i = 0; i < n; ++i) {
        int64_t x = (start + int64_t(step) * i - lo) % span;
        // The remainder of a negative number is zero or negative in C++, so it is moved up into
        // 0..span-1 before lo is added back.
        if (x < 0) x += span;
        v[i] = static_cast<int32_t>(x + lo);
    }
    return v;
}

// A frame of verbatim subframes, independent channels, block size as a
// 16-bit tail; rate and size codes as given.
std::vector<uint8_t> verbatim_frame(uint32_t block, uint32_t channels, uint32_t bits, uint32_t rateCode,
                                    uint32_t sizeCode, uint64_t number,
                                    std::vector<std::vector<int32_t>> *samplesOut = nullptr) {
    FrameHeaderFields h;
    h.blockCode = 7;
    // The header stores the block size minus one, so 1000 is written as 999 and a block of 0
    // cannot be expressed.
    h.blockTail = block - 1;
    h.rateCode = rateCode;
    // Codes 0 to 7 mean one to eight independent channels. The channel count must stay in 1..8,
    // because the codes from 8 up select joint stereo forms in FLAC.
    h.channelCode = channels - 1;
    h.sizeCode = sizeCode;
    h.number = number;
    std::vector<std::vector<int32_t>> samples;
    // Start and step depend on the channel, and the start also on the frame number, so swapped
    // channels or a repeated frame would show in the output. Channel 1 of frame 1 starts at 1000 +
    // 7 - 3000 = -1993 and rises by 48.
    for (uint32_t c = 0; c < channels; ++c)
        samples.push_back(ramp(block, static_cast<int32_t>(c * 1000 + number * 7) - 3000, 37 + 11 * c, bits));
    if (samplesOut) *samplesOut = samples;
    return build_frame(h, [&](BitWriter &w) {
        for (const auto &s : samples) verbatim_subframe(w, s, bits);
    });
}

// What the decoder writes for a frame: planar, 16-bit containers scaled to
// 16 bits up to 16 bits per sample, 32-bit words aligned to 24 bits above.
std::vector<uint8_t> expected_output(const std::vector<std::vector<int32_t>> &samples, uint32_t bits) {
    std::vector<uint8_t> out;
    for (const auto &ch : samples)
        for (int32_t s : ch) {
            if (bits <= 16) {
                // The shift is done on an unsigned value so that negative samples keep their bit
                // pattern. A 12-bit sample of 5 moves up 4 bits and becomes 80; a 16-bit one is
                // unchanged.
                const uint16_t v = static_cast<uint16_t>(static_cast<uint32_t>(s) << (16 - bits));
                out.insert(out.end(), reinterpret_cast<const uint8_t *>(&v), reinterpret_cast<const uint8_t *>(&v) + 2);
            } else {
                // Fills the sample up to a whole number of bytes: 20 bits shift by 4 and 17 bits
                // by 7. The outer % 8 turns the 8 that a 24-bit width would give into 0.
                const uint32_t v = static_cast<uint32_t>(s) << ((8 - bits % 8) % 8);
                out.insert(out.end(), reinterpret_cast<const uint8_t *>(&v), reinterpret_cast<const uint8_t *>(&v) + 4);
            }
        }
    return out;
}

// "fLaC", a VORBIS_COMMENT block, then STREAMINFO as the last block.
std::vector<uint8_t> stream_with_tags(uint32_t minBlock, uint32_t maxBlock, uint32_t rate, uint32_t channels,
                                      uint32_t bits, const std::vector<std::string> &comments) {
    BitWriter body;
    // Vorbis comments use little-endian lengths, unlike the big-endian fields of the FLAC blocks
    // around them. The 6 is the length of the vendor text and must change with it.
    body.le32(6).text("vendor").le32(static_cast<uint32_t>(comments.size()));
    for (const std::string &c : comments) body.le32(static_cast<uint32_t>(c.size())).text(c);
    BitWriter w;
    w.text("fLaC");
    // Block header: last-block flag 0, type 4 for VORBIS_COMMENT, and a 24-bit length. The body is
    // built first because its length has to be known here.
    w.bits(0, 1).bits(4, 7).bits(body.size(), 24).bytes(body.data());
    const std::vector<uint8_t> si = stream_header(minBlock, maxBlock, rate, channels, bits);
    // stream_header begins with its own four-byte marker, which is dropped because the marker has
    // already been written before the tags.
    w.bytes(std::vector<uint8_t>(si.begin() + 4, si.end()));
    return w.take();
}

// STREAMINFO says 48 kHz stereo with block sizes 192..1000; the frames say
// otherwise, and the queries follow the frames.
TEST(QueriesOverAStream, FollowTheWalkThenEachFrameAndSurviveInit) {
    const std::vector<uint8_t> header =
        stream_with_tags(192, 1000, 48000, 2, 16,
                         {"ARTIST=Some Artist", "TITLE=Some Title", "ALBUM=Some Album", "DATE=1999",
                          "GENRE=Jazz", "TRACKNUMBER=7"});
    const std::vector<uint8_t> f1 = verbatim_frame(1000, 1, 16, 9 /*44.1k*/, 4, 0);
    const std::vector<uint8_t> f2 = verbatim_frame(192, 3, 16, 4 /*8k*/, 0 /*stream's*/, 1);
    std::vector<uint8_t> stream = header;
    stream.insert(stream.end(), f1.begin(), f1.end());
    stream.insert(stream.end(), f2.begin(), f2.end());

    InstancePtr inst = make_instance();
    std::vector<uint8_t> out(kRoom);
    expect_values(inst.get(), {0, 0, 0, 0}, "fresh");
    FLACDecInfo info{};
    FLACDec_GetInfo(inst.get(), &info);
    EXPECT_EQ(info.fixedBlockSize, 0u);
    EXPECT_EQ(reported_room(inst.get()), kRoomForAnyFrame);

    // Marker and metadata without a frame: the walk happens, no frame is found.
    DecodeOnce c = decode_once(inst.get(), header.data(), header.size(), out, kRoom);
    ASSERT_EQ(c.result, FLACDEC_RESULT_NO_SYNC);
    expect_values(inst.get(), {48000, 2, 16, 0}, "after the walk");
    FLACDec_GetInfo(inst.get(), &info);
    EXPECT_EQ(info.fixedBlockSize, 0u);
    // The stream's largest frame: STREAMINFO's channels and maximum block.
    EXPECT_EQ(reported_room(inst.get()), frame_room(2, 1000, 16));
    FLACDecMetaData md{};
    FLACDec_GetMetaData(inst.get(), &md);
    EXPECT_EQ(tags_of(md), (Tags{.artist = "Some Artist", .title = "Some Title", .album = "Some Album",
                                 .genre = "Jazz", .year = 1999, .trackNumber = 7}));

    // The stream is offered again from its marker, although the instance has already walked this
    // metadata. The consumed count must therefore cover the header as well as frame 1.
    c = decode_once(inst.get(), stream.data(), stream.size(), out, kRoom);
    ASSERT_EQ(c.result, 0u);
    ASSERT_EQ(c.consumed, header.size() + f1.size());
    expect_values(inst.get(), {44100, 1, 16, 1000}, "after frame 1");
    // Frame 1 is mono, but the room does not shrink to it: STREAMINFO's two channels still count.
    EXPECT_EQ(reported_room(inst.get()), frame_room(2, 1000, 16));

    c = decode_once(inst.get(), stream.data() + c.consumed, stream.size() - c.consumed, out, kRoom);
    ASSERT_EQ(c.result, 0u);
    expect_values(inst.get(), {8000, 3, 16, 192}, "after frame 2");
    // A frame of more channels than STREAMINFO's raises the room.
    EXPECT_EQ(reported_room(inst.get()), frame_room(3, 1000, 16));

    uint32_t err = 99;
    // FLACDec_Init makes the instance ready for another stream but keeps the last frame's values
    // and the tags, so a host can still query them afterwards.
    ASSERT_EQ(FLACDec_Init(inst.get(), &err), 0u);
    expect_values(inst.get(), {8000, 3, 16, 192}, "after FLACDec_Init");
    FLACDecMetaData again{};
    FLACDec_GetMetaData(inst.get(), &again);
    EXPECT_EQ(std::memcmp(&again, &md, sizeof md), 0);
}

// A stream without VORBIS_COMMENT leaves the tags the instance held.
TEST(QueriesOverAStream, TagsStayWhenTheNextStreamHasNone) {
    const std::vector<uint8_t> tagged = stream_with_tags(4096, 4096, 44100, 2, 16, {"TITLE=Kept"});
    std::vector<uint8_t> plain = stream_header(4096, 4096, 44100, 2, 16);
    const std::vector<uint8_t> f = verbatim_frame(4096, 2, 16, 9, 4, 0);
    plain.insert(plain.end(), f.begin(), f.end());

    InstancePtr inst = make_instance();
    std::vector<uint8_t> out(kRoom);
    // The first stream is only tags and STREAMINFO, so no sync is the expected result; its purpose
    // is to load the title into the instance.
    ASSERT_EQ(decode_once(inst.get(), tagged.data(), tagged.size(), out, kRoom).result, FLACDEC_RESULT_NO_SYNC);
    uint32_t err = 0;
    FLACDec_Init(inst.get(), &err);
    ASSERT_EQ(decode_once(inst.get(), plain.data(), plain.size(), out, kRoom).result, 0u);
    FLACDecMetaData md{};
    FLACDec_GetMetaData(inst.get(), &md);
    EXPECT_STREQ(md.title, "Kept");
    FLACDecInfo info{};
    FLACDec_GetInfo(inst.get(), &info);
    EXPECT_EQ(info.fixedBlockSize, 4096u);
}

// A buffer of exactly the size the query reports is accepted; one byte less
// is refused with nothing consumed.
TEST(OutputRoom, TheReportedSizeIsAcceptedAndOneByteLessRefused) {
    for (uint32_t bits : {8u, 16u, 24u}) {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> stream = stream_header(4096, 4096, 44100, 2, bits);
        // FLAC's sample size codes for the three widths: 1 for 8 bits, 4 for 16 and 6 for 24.
        const uint32_t code = bits == 8 ? 1 : bits == 16 ? 4 : 6;
        const std::vector<uint8_t> f1 = verbatim_frame(4096, 2, bits, 9, code, 0);
        const std::vector<uint8_t> f2 = verbatim_frame(4096, 2, bits, 9, code, 1);
        stream.insert(stream.end(), f1.begin(), f1.end());
        const size_t second = stream.size();
        stream.insert(stream.end(), f2.begin(), f2.end());

        InstancePtr inst = make_instance();
        std::vector<uint8_t> out(kRoom);
        // Decoding the first frame also walks the metadata, which gives the query a channel count,
        // block size and width to work from. The second frame is then used for the size checks.
        ASSERT_EQ(decode_once(inst.get(), stream.data(), stream.size(), out, kRoom).result, 0u);
        const uint32_t room = reported_room(inst.get());
        EXPECT_EQ(room, frame_room(2, 4096, bits));
        // The refusal must also leave the instance usable: the same frame is offered again right
        // after with one more byte of room and has to decode.
        DecodeOnce small = decode_once(inst.get(), stream.data() + second, f2.size(), out, room - 1);
        EXPECT_EQ(small.result, 1u);
        EXPECT_EQ(small.error, FLACDEC_ERR_BUFFER);
        EXPECT_EQ(small.consumed, 0u);
        DecodeOnce exact = decode_once(inst.get(), stream.data() + second, f2.size(), out, room);
        EXPECT_EQ(exact.result, 0u);
        EXPECT_EQ(exact.consumed, f2.size());
    }
}

// Frames whose headers defer rate and sample size to the stream information
// (codes 0), decoded on the external-stream-info path after the setters.
struct InjectedCase {
    uint32_t bits, rate, channels, block;
};

void PrintTo(const InjectedCase &c, std::ostream *os) {
    *os << c.bits << " bits, " << c.rate << " Hz, " << c.channels << " channels, block " << c.block;
}

class InjectedStreamInfo : public ::testing::TestWithParam<InjectedCase> {};

TEST_P(InjectedStreamInfo, FramesWithCodesZeroTakeTheInjectedValues) {
    const InjectedCase p = GetParam();
    std::vector<std::vector<int32_t>> s1, s2;
    const std::vector<uint8_t> f1 = verbatim_frame(p.block, p.channels, p.bits, 0, 0, 0, &s1);
    // The second frame is shorter, for instance 9 samples after 17, so the block size query has to
    // change between the frames. The same value is injected as the minimum block size below.
    const std::vector<uint8_t> f2 = verbatim_frame(p.block / 2 + 1, p.channels, p.bits, 0, 0, 1, &s2);
    std::vector<uint8_t> input = f1;
    input.insert(input.end(), f2.begin(), f2.end());

    InstancePtr inst = make_instance();
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), p.rate), 0u);
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), p.bits), 0u);
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), p.channels), 0u);
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), p.block / 2 + 1), 0u);
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), p.block), 0u);
    // The setters fill the stream information only. The value queries follow decoded frames, so
    // they still report zeros.
    expect_values(inst.get(), {0, 0, 0, 0}, "injected, nothing decoded");
    const uint32_t room = reported_room(inst.get());
    // Injected block and sample sizes do not reduce the room: before the first frame it depends on
    // the channel count alone. It also has to be enough for both decodes below.
    EXPECT_EQ(room, room_for(p.channels));

    const FLACDecStreamInfo hostCopy{};  // only its address matters
    std::vector<uint8_t> out(room);
    DecodeOnce c = decode_once(inst.get(), input.data(), input.size(), out, room, &hostCopy);
    ASSERT_EQ(c.result, 0u) << "error " << c.error;
    // Both frames are in the input, but one call decodes one frame and must stop exactly where the
    // second begins.
    EXPECT_EQ(c.consumed, f1.size());
    expect_values(inst.get(), {p.rate, p.channels, p.bits, p.block}, "after frame 1");
    std::vector<uint8_t> expect = expected_output(s1, p.bits);
    ASSERT_EQ(c.outSize, expect.size());
    EXPECT_EQ(std::memcmp(out.data(), expect.data(), expect.size()), 0);

    c = decode_once(inst.get(), input.data() + f1.size(), f2.size(), out, room, &hostCopy);
    ASSERT_EQ(c.result, 0u) << "error " << c.error;
    expect_values(inst.get(), {p.rate, p.channels, p.bits, p.block / 2 + 1}, "after frame 2");
    expect = expected_output(s2, p.bits);
    ASSERT_EQ(c.outSize, expect.size());
    EXPECT_EQ(std::memcmp(out.data(), expect.data(), expect.size()), 0);
}

// The table reaches widths of 12 and 20 bits, rates from 7 to 655350 Hz and up to eight channels.
// The generated names leave out the block size, so two cases differing only in that would clash.
INSTANTIATE_TEST_SUITE_P(Table, InjectedStreamInfo,
                         ::testing::Values(InjectedCase{8, 8000, 1, 576}, InjectedCase{12, 22050, 2, 1000},
                                           InjectedCase{16, 44100, 2, 4096}, InjectedCase{20, 96000, 2, 300},
                                           InjectedCase{24, 192000, 1, 1152}, InjectedCase{16, 655350, 8, 64},
                                           InjectedCase{24, 7, 2, 17}),
                         [](const auto &info) {
                             return std::to_string(info.param.bits) + "bit" + std::to_string(info.param.rate) +
                                    "Hz" + std::to_string(info.param.channels) + "ch";
                         });

TEST(InjectedStreamInfoMissing, WithoutTheSampleSizeAHeaderDeferringToItIsRejected) {
    // The samples are valid 16-bit ones; the header's size code 0 is what makes the frame
    // undecodable here. A fresh instance holds no sample size, and the test does not set one, so
    // the header defers to nothing.
    const std::vector<uint8_t> f = verbatim_frame(256, 2, 16, 0, 0, 0);
    InstancePtr inst = make_instance();
    FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 44100);
    FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), 2);
    std::vector<uint8_t> out(kRoom);
    // Any object will do as the external stream information: passing its address selects that
    // path, and the values come from the setters.
    const int host = 0;
    const DecodeOnce c = decode_once(inst.get(), f.data(), f.size(), out, kRoom, &host);
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.error, FLACDEC_ERR_CORRUPT_FRAME);
}

// A STREAMINFO block read by the walk replaces what the host had set.
TEST(InjectedStreamInfoThenWalk, TheBlockOverwritesTheInjectedValues) {
    std::vector<uint8_t> stream = stream_header(4096, 4096, 44100, 2, 16);
    // Rate and size codes are 0, so the frame itself shows which values won. If the injected 24
    // bits had survived, this 16-bit frame would be read at the wrong width.
    const std::vector<uint8_t> f = verbatim_frame(4096, 2, 16, 0, 0, 0);
    stream.insert(stream.end(), f.begin(), f.end());
    InstancePtr inst = make_instance();
    FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), 100);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), 100);
    FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 8000);
    FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), 24);
    std::vector<uint8_t> out(kRoom);
    const DecodeOnce c = decode_once(inst.get(), stream.data(), stream.size(), out, kRoom);
    ASSERT_EQ(c.result, 0u) << "error " << c.error;
    expect_values(inst.get(), {44100, 2, 16, 4096}, "after the first frame");
    FLACDecInfo info{};
    FLACDec_GetInfo(inst.get(), &info);
    EXPECT_EQ(info.fixedBlockSize, 4096u);
}

// ---- Corpus streams against `flac -a`, which lists every frame's header ----

struct AnalysedFrame {
    uint64_t offset;
    uint32_t block, rate, channels;
};

std::vector<AnalysedFrame> analyse(const std::string &file) {
    const std::string ana = unique_temp_path(".ana");
    const ProcessResult r = run_process({"flac", "-s", "-f", "-a", "-o", ana, file});
    std::vector<AnalysedFrame> frames;
    // An empty list stands for failure; the caller asserts that the list is not empty before using
    // it.
    if (r.exitCode != 0) return frames;
    const std::vector<uint8_t> text = read_file(ana);
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(in, line)) {
        // Only lines that begin with "frame=" describe a frame header; the lines about subframes
        // and residuals are skipped.
        if (line.rfind("frame=", 0) != 0) continue;
        AnalysedFrame f{};
        std::istringstream fields(line);
        std::string kv;
        while (fields >> kv) {
            const size_t eq = kv.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = kv.substr(0, eq);
            // The number is parsed only once a key has matched. The line also holds fields with
            // text values, on which std::stoull would throw.
            auto value = [&] { return std::stoull(kv.substr(eq + 1)); };
            if (k == "offset") f.offset = value();
            if (k == "blocksize") f.block = static_cast<uint32_t>(value());
            if (k == "sample_rate") f.rate = static_cast<uint32_t>(value());
            if (k == "channels") f.channels = static_cast<uint32_t>(value());
        }
        frames.push_back(f);
    }
    std::remove(ana.c_str());
    return frames;
}

class CorpusQueries : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusQueries, MatchStreamInfoAfterTheWalkAndEachFrameHeaderAfterIt) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const CorpusEntry *entry = find_corpus_entry(GetParam());
    ASSERT_NE(entry, nullptr) << GetParam();
    const std::string path = corpus_path(*entry);
    const std::vector<uint8_t> file = read_file(path);
    const auto facts = read_flac_facts(file);
    ASSERT_TRUE(facts.has_value());
    const std::vector<AnalysedFrame> frames = analyse(path);
    ASSERT_FALSE(frames.empty());

    InstancePtr inst = make_instance();
    std::vector<uint8_t> out(kRoom);
    // The input is cut at the first frame, so this call can only walk the metadata.
    ASSERT_EQ(decode_once(inst.get(), file.data(), facts->firstFrame, out, kRoom).result, FLACDEC_RESULT_NO_SYNC);
    expect_values(inst.get(), {entry->rate, entry->channels, entry->bits, 0}, "after the walk");
    FLACDecInfo info{};
    FLACDec_GetInfo(inst.get(), &info);
    EXPECT_EQ(info.fixedBlockSize, entry->minBlock == entry->maxBlock ? entry->maxBlock : 0u);

    // Decoding starts again at the marker, so the first call consumes the metadata along with
    // frame 0. The end check still holds, because offsets count from the start of the file.
    size_t pos = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const uint32_t room = reported_room(inst.get());
        ASSERT_EQ(room, frame_room(entry->channels, entry->maxBlock, entry->bits));
        // Like a host that reads ahead a little and offers more when a call fails.
        const size_t rest = file.size() - pos;
        size_t window = std::min<size_t>(rest, 65536);
        DecodeOnce c = decode_once(inst.get(), file.data() + pos, window, out, room);
        // A failed call is repeated from the same position with four times the input, 65536 then
        // 262144 bytes and so on up to the rest of the file. A retry only works if the failure
        // left the instance unchanged. Once the window covers the rest, the loop stops and the
        // assertion below reports the error.
        while (c.result != 0 && window < rest) {
            window = std::min(rest, window * 4);
            c = decode_once(inst.get(), file.data() + pos, window, out, room);
        }
        ASSERT_EQ(c.result, 0u) << "frame " << k << " error " << c.error;
        pos += c.consumed;
        // The last frame has no successor, so it must end exactly at the end of the file; for the
        // others, one byte too many or too few fails here instead of in a later frame.
        const uint64_t end = k + 1 < frames.size() ? frames[k + 1].offset : file.size();
        ASSERT_EQ(pos, end) << "frame " << k;
        const Values v = values_of(inst.get());
        ASSERT_EQ(v.block, frames[k].block) << "frame " << k;
        ASSERT_EQ(v.rate, frames[k].rate) << "frame " << k;
        ASSERT_EQ(v.channels, frames[k].channels) << "frame " << k;
        // The listing record keeps no sample width, so the corpus entry supplies it.
        ASSERT_EQ(v.bits, entry->bits) << "frame " << k;
        ASSERT_EQ(c.samples, frames[k].block);
    }
}

// The strings must match corpus entries, or the lookup in the test fails. They contain spaces and
// punctuation, which test names may not, hence the conversion.
INSTANTIATE_TEST_SUITE_P(Selection, CorpusQueries,
                         ::testing::Values("01 - blocksize 4096", "modified to create smaller blocks",
                                           "22 - 12 bit", "23 - 8 bit", "29 - high resolution audio, blocksize 16384",
                                           "37 - 20 bit", "43 - 8 channels", "60 - mono"),
                         [](const auto &info) { return test_name_of(info.param); });

}  // namespace
