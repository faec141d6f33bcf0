// SPDX-License-Identifier: BSD-3-Clause
// The walk over the metadata blocks: where STREAMINFO may stand, which blocks
// are passed over, how the walk ends, and what it leaves in the instance.
#include <gtest/gtest.h>

#include <cstring>

#include "bitstream/reader_core.h"
#include "metadata/metadata_stream.h"
#include "support/frame_builder.h"

using namespace flacdec_test;

namespace {

const StreamInfoFields kOther{.minBlock = 1152, .maxBlock = 4608, .rate = 96000, .channels = 6, .bits = 24};

std::vector<uint8_t> title_x() { return vorbis_body({"TITLE=x"}); }

void expect_stream_info(const FLACDecInstance &in, const StreamInfoFields &f) {
    EXPECT_EQ(in.streamInfo.minBlockSize, f.minBlock);
    EXPECT_EQ(in.streamInfo.maxBlockSize, f.maxBlock);
    EXPECT_EQ(in.streamInfo.minFrameSize, f.minFrame);
    EXPECT_EQ(in.streamInfo.maxFrameSize, f.maxFrame);
    EXPECT_EQ(in.streamInfo.sampleRate, f.rate);
    EXPECT_EQ(in.streamInfo.channels, f.channels);
    EXPECT_EQ(in.streamInfo.bitsPerSample, f.bits);
    EXPECT_EQ(in.streamInfo.totalSamples, f.totalSamples);
    EXPECT_EQ(0, std::memcmp(in.streamInfo.md5, f.md5.data(), 16));
}

TEST(MetadataWalk, StreamInfoThenTagsAndTheFrameValues) {
    ReaderFixture f;
    f.get()->frameInfo.blockSize = 777;
    f.get()->progress.streamInfoValid = 0;
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kStreamInfoType, streaminfo_body(kOther));
    put_block(w, true, kVorbisCommentType, title_x());
    w.bytes({0xFF, 0xF8});  // the first frame would follow
    const WalkResult r = search_and_walk(f, w.take());
    EXPECT_EQ(r.searchResult, 0u);
    EXPECT_EQ(r.walkResult, 0u);
    EXPECT_EQ(r.error, 0xEEEEu);  // untouched on success
    expect_stream_info(*f.get(), kOther);
    EXPECT_EQ(f.get()->progress.streamInfoValid, 1);
    // What the queries report before the first frame.
    EXPECT_EQ(FLACDec_GetSampleRate(f.get()), 96000u);
    EXPECT_EQ(FLACDec_GetNumChannels(f.get()), 6u);
    EXPECT_EQ(FLACDec_GetSampleSize(f.get()), 24u);
    EXPECT_EQ(FLACDec_GetBlockSize(f.get()), 777u);
    EXPECT_EQ(tags_of(f.get()->metaData).title, "x");
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), w.size() - 2);
}

// A block of each other type, before or after STREAMINFO, passed over by its
// length: the VORBIS_COMMENT block after it is still found.
struct PassOverCase {
    uint32_t type;
    size_t length;
    bool beforeStreamInfo;
};

void PrintTo(const PassOverCase &c, std::ostream *os) { *os << "type " << c.type << ", length " << c.length; }

class MetadataPassOver : public testing::TestWithParam<PassOverCase> {};

TEST_P(MetadataPassOver, BlockIsSkippedByItsLength) {
    const PassOverCase &c = GetParam();
    BitWriter w;
    w.bytes(marker_bytes());
    if (c.beforeStreamInfo) put_block(w, false, c.type, decoy_bytes(c.length));
    put_block(w, false, kStreamInfoType, streaminfo_body(kOther));
    if (!c.beforeStreamInfo) put_block(w, false, c.type, decoy_bytes(c.length));
    put_block(w, true, kVorbisCommentType, title_x());
    ReaderFixture f;
    const WalkResult r = search_and_walk(f, w.take());
    EXPECT_EQ(r.walkResult, 0u);
    expect_stream_info(*f.get(), kOther);
    EXPECT_EQ(tags_of(f.get()->metaData).title, "x");
}

INSTANTIATE_TEST_SUITE_P(
    Types, MetadataPassOver,
    testing::Values(PassOverCase{kPadding, 0, true}, PassOverCase{kPadding, 8192, true},
                    PassOverCase{kPadding, 13, false}, PassOverCase{kApplication, 36, false},
                    PassOverCase{kSeekTable, 54, false}, PassOverCase{kCueSheet, 432, false},
                    PassOverCase{kPicture, 100000, true}, PassOverCase{kPicture, 70001, false},
                    PassOverCase{127, 20, false}, PassOverCase{127, 16, true}, PassOverCase{7, 4, true}),
    [](const testing::TestParamInfo<PassOverCase> &i) {
        return "Type" + std::to_string(i.param.type) + "Length" + std::to_string(i.param.length) +
               (i.param.beforeStreamInfo ? "Before" : "After");
    });

TEST(MetadataWalk, SecondStreamInfoIsPassedOver) {
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kStreamInfoType, streaminfo_body(kOther));
    put_block(w, false, kStreamInfoType, streaminfo_body({.rate = 0}));  // would fail if tested
    put_block(w, true, kVorbisCommentType, title_x());
    ReaderFixture f;
    const WalkResult r = search_and_walk(f, w.take());
    EXPECT_EQ(r.walkResult, 0u);
    expect_stream_info(*f.get(), kOther);
    EXPECT_EQ(FLACDec_GetSampleRate(f.get()), 96000u);
    EXPECT_EQ(tags_of(f.get()->metaData).title, "x");
}

// The declared STREAMINFO length moves the next header: 40 skips the 6 bytes
// after the MD5 signature. A body declared shorter than the 34 bytes of the
// record holds no usable STREAMINFO, and nothing past it is read.
TEST(MetadataWalk, DeclaredStreamInfoLengthPlacesTheNextHeader) {
    for (const uint32_t declared : {0u, 30u, 33u}) {
        SCOPED_TRACE(declared);
        BitWriter w;
        w.bytes(marker_bytes());
        put_block(w, false, kStreamInfoType, streaminfo_body(kOther), declared);
        put_block(w, true, kVorbisCommentType, title_x());
        ReaderFixture f;
        const WalkResult r = search_and_walk(f, w.take());
        EXPECT_EQ(r.walkResult, 1u);
        EXPECT_EQ(r.error, FLACDEC_ERR_NO_STREAMINFO);
        EXPECT_LE(flacdec::bit_position(f.bs()), (8u + declared) * 8);
    }
    for (const uint32_t declared : {34u, 40u, 1000u}) {
        SCOPED_TRACE(declared);
        std::vector<uint8_t> body = streaminfo_body(kOther);
        if (declared > 34) {
            const std::vector<uint8_t> decoy = decoy_bytes(declared - 34);
            body.insert(body.end(), decoy.begin(), decoy.end());
        }
        BitWriter w;
        w.bytes(marker_bytes());
        put_block(w, false, kStreamInfoType, body, declared);
        put_block(w, true, kVorbisCommentType, title_x());
        ReaderFixture f;
        EXPECT_EQ(search_and_walk(f, w.take()).walkResult, 0u);
        expect_stream_info(*f.get(), kOther);
        EXPECT_EQ(tags_of(f.get()->metaData).title, "x");
    }
}

TEST(MetadataWalk, RejectedStreamInfoEndsTheWalkWithNoStreamInfo) {
    for (const StreamInfoFields &bad : {StreamInfoFields{.minBlock = 15}, StreamInfoFields{.rate = 655351},
                                        StreamInfoFields{.bits = 3}}) {
        BitWriter w;
        w.bytes(marker_bytes());
        put_block(w, false, kStreamInfoType, streaminfo_body(bad));
        put_block(w, true, kVorbisCommentType, title_x());
        ReaderFixture f;
        f.get()->frameInfo.sampleRate = 1234;
        const WalkResult r = search_and_walk(f, w.take());
        EXPECT_EQ(r.walkResult, 1u);
        EXPECT_EQ(r.error, FLACDEC_ERR_NO_STREAMINFO);
        // Marked valid before the body was parsed; the frame values are not copied.
        EXPECT_EQ(f.get()->progress.streamInfoValid, 1);
        EXPECT_EQ(FLACDec_GetSampleRate(f.get()), 1234u);
        EXPECT_EQ(f.get()->streamInfo.minBlockSize, bad.minBlock);
        // The walk stopped at once: the block after it was not read.
        EXPECT_EQ(tags_of(f.get()->metaData).title, "");
    }
}

// What the walk's verdict drives: a frame header read next, whose rate and
// width defer to the stream, decodes against the STREAMINFO the walk took
// and is refused when it took none.
uint32_t next_header_deferring_to_the_stream(ReaderFixture &f) {
    FrameHeaderFields h;
    h.rateCode = 0;
    h.sizeCode = 0;
    BitWriter w;
    write_frame_header(w, h);
    w.bits(0, 32);
    f.start(w.take());
    uint32_t err = 0;
    if (FLACDec_SearchFrameSync(f.get(), &err) != 0) return err;
    FLACDec_DecodeFrameHeader(f.get(), &err);
    return err;
}

// How the walk ends: the last-block flag, or the end of the input.
struct EndCase {
    const char *name;
    bool withStreamInfo;
    bool lastFlag;
    size_t cutBytes;  // bytes dropped from the end of the input
    uint32_t result;
    const char *title;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class MetadataWalkEnd : public testing::TestWithParam<EndCase> {};

TEST_P(MetadataWalkEnd, ResultDependsOnStreamInfo) {
    const EndCase &c = GetParam();
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kPadding, decoy_bytes(10));
    put_block(w, false, kVorbisCommentType, title_x());
    if (c.withStreamInfo) put_block(w, false, kStreamInfoType, streaminfo_body(kOther));
    put_block(w, c.lastFlag, kPadding, decoy_bytes(100));
    std::vector<uint8_t> input = w.take();
    input.resize(input.size() - c.cutBytes);
    ReaderFixture f;
    const WalkResult r = search_and_walk(f, input);
    EXPECT_EQ(r.walkResult, c.result);
    EXPECT_EQ(r.error, c.result ? FLACDEC_ERR_NO_STREAMINFO : 0xEEEEu);
    EXPECT_EQ(f.get()->progress.streamInfoValid, c.withStreamInfo ? 1 : 0);
    if (c.withStreamInfo) expect_stream_info(*f.get(), kOther);
    // Tags met on the way are captured either way.
    EXPECT_EQ(tags_of(f.get()->metaData).title, c.title);
    EXPECT_EQ(next_header_deferring_to_the_stream(f), c.withStreamInfo ? 0u : FLACDEC_ERR_CORRUPT_FRAME);
    if (c.withStreamInfo) {
        EXPECT_EQ(FLACDec_GetSampleRate(f.get()), kOther.rate);
        EXPECT_EQ(FLACDec_GetSampleSize(f.get()), kOther.bits);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataWalkEnd,
    testing::Values(EndCase{"LastFlag", true, true, 0, 0, "x"},
                    EndCase{"NoLastFlag", true, false, 0, 0, "x"},
                    EndCase{"NoLastFlagInputEndsInsideABlock", true, false, 60, 0, "x"},
                    EndCase{"LastFlagWithoutStreamInfo", false, true, 0, 1, "x"},
                    EndCase{"NoLastFlagWithoutStreamInfo", false, false, 0, 1, "x"},
                    EndCase{"InputEndsInsideAHeaderWithoutStreamInfo", false, false, 102, 1, "x"}),
    [](const testing::TestParamInfo<EndCase> &i) { return std::string(i.param.name); });

TEST(MetadataWalk, InputEndingInsideStreamInfo) {
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kStreamInfoType, streaminfo_body(kOther));
    std::vector<uint8_t> input = w.take();
    input.resize(4 + 4 + 2);  // inside the block sizes
    ReaderFixture f;
    const WalkResult r = search_and_walk(f, input);
    EXPECT_EQ(r.walkResult, 1u);
    EXPECT_EQ(r.error, FLACDEC_ERR_NO_STREAMINFO);
}

TEST(MetadataWalk, EmptyInputAfterTheMarker) {
    ReaderFixture f;
    const WalkResult r = search_and_walk(f, marker_bytes());
    EXPECT_EQ(r.searchResult, 0u);
    EXPECT_EQ(r.walkResult, 1u);
    EXPECT_EQ(r.error, FLACDEC_ERR_NO_STREAMINFO);
    EXPECT_EQ(f.get()->progress.streamInfoValid, 0);
}

// The "bits read since" measure of the STREAMINFO remainder must hold when
// the body straddles or follows the end of the first chunk.
TEST(MetadataWalk, StreamInfoBeyondTheFirstChunk) {
    const size_t chunk = flacdec::kChunkBytes;
    // Offset of the STREAMINFO body = 4 (marker) + 4 (padding header) + padding + 4.
    for (const size_t bodyStart : {chunk - 40, chunk - 34, chunk - 17, chunk - 3, chunk, chunk + 1000}) {
        SCOPED_TRACE(bodyStart);
        std::vector<uint8_t> body = streaminfo_body(kOther);
        const std::vector<uint8_t> decoy = decoy_bytes(6);
        body.insert(body.end(), decoy.begin(), decoy.end());
        BitWriter head, tail;
        head.bytes(marker_bytes());
        put_block(head, false, kPadding, {}, static_cast<int64_t>(bodyStart - 12));
        put_block(tail, false, kStreamInfoType, body);  // 40 bytes declared
        put_block(tail, true, kVorbisCommentType, title_x());
        std::vector<uint8_t> input = head.take();
        input.resize(bodyStart - 4, 0x80);  // the padding body
        input.insert(input.end(), tail.data().begin(), tail.data().end());
        ReaderFixture f;
        EXPECT_EQ(search_and_walk(f, input).walkResult, 0u);
        expect_stream_info(*f.get(), kOther);
        EXPECT_EQ(tags_of(f.get()->metaData).title, "x");
    }
}

// A host may replace the readers after the marker search; the walk reads
// through whatever the slots hold.
uint32_t g_bitCalls = 0, g_skipCalls = 0;
uint32_t counting_get_bit(FLACDecInstance *in, uint32_t n) {
    ++g_bitCalls;
    return FLACDec_GetBit_FLAC(in, n);
}
void counting_skip(FLACDecInstance *in, uint32_t n) {
    ++g_skipCalls;
    FLACDec_BSSkipBytes_FLAC(in, n);
}

TEST(MetadataWalk, ReadsThroughTheSlots) {
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kPadding, decoy_bytes(8));
    put_block(w, false, kStreamInfoType, streaminfo_body(kOther));
    put_block(w, true, kApplication, decoy_bytes(8));
    ReaderFixture f;
    f.start(w.take());
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_SearchStreamSync(f.get(), &err), 0u);
    g_bitCalls = g_skipCalls = 0;
    {
        Slots counting = Slots::library();
        counting.bit = &counting_get_bit;
        counting.skip = &counting_skip;
        const ScopedSlots slots(counting);
        EXPECT_EQ(FLACDec_ParseMetaData(f.get(), &err), 0u);
    }
    EXPECT_EQ(g_bitCalls, 3u);   // one last-block flag per header
    EXPECT_EQ(g_skipCalls, 2u);  // the PADDING and APPLICATION bodies
}

TEST(MetadataWalk, EmptySlotsFallBackToTheLibraryReader) {
    BitWriter w;
    put_block(w, false, kPadding, decoy_bytes(8));
    put_block(w, false, kStreamInfoType, streaminfo_body(kOther));
    put_block(w, true, kVorbisCommentType, title_x());
    ReaderFixture f;
    f.start(w.take());
    uint32_t err = 0;
    {
        const ScopedSlots slots(Slots::empty());
        EXPECT_EQ(FLACDec_ParseMetaData(f.get(), &err), 0u);
    }
    expect_stream_info(*f.get(), kOther);
    EXPECT_EQ(tags_of(f.get()->metaData).title, "x");
}

TEST(MetadataWalk, NullInstance) {
    uint32_t err = 0;
    EXPECT_EQ(FLACDec_ParseMetaData(nullptr, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
}

}  // namespace
