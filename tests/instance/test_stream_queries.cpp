// SPDX-License-Identifier: BSD-3-Clause
// The stream queries and the stream-information setters on an instance
// that has decoded nothing: null handling, what each setter touches, the
// sizes reported, the MD5 starting state.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

#include "flacdec.h"
#include "instance/instance.h"
#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

// The instance's bytes up to the channel buffers: everything a setter could touch.
std::vector<uint8_t> snapshot(const FLACDecInstance *in) {
    const auto *p = reinterpret_cast<const uint8_t *>(in);
    return std::vector<uint8_t>(p, p + sizeof(FLACDecInstance));
}

struct SetterCase {
    const char *name;
    uint32_t (*set)(FLACDecInstance *, uint32_t);
    size_t fieldOffset;  // within FLACDecStreamInfo
};

const SetterCase kSetters[] = {
    {"NumChannels", FLACDec_SetMetaDataStreamInfoNumChannels, offsetof(FLACDecStreamInfo, channels)},
    {"MinBlkSize", FLACDec_SetMetaDataStreamInfoMinBlkSize, offsetof(FLACDecStreamInfo, minBlockSize)},
    {"MaxBlkSize", FLACDec_SetMetaDataStreamInfoMaxBlkSize, offsetof(FLACDecStreamInfo, maxBlockSize)},
    {"SampleRate", FLACDec_SetMetaDataStreamInfoSampleRate, offsetof(FLACDecStreamInfo, sampleRate)},
    {"MinFrmSize", FLACDec_SetMetaDataStreamInfoMinFrmSize, offsetof(FLACDecStreamInfo, minFrameSize)},
    {"MaxFrmSize", FLACDec_SetMetaDataStreamInfoMaxFrmSize, offsetof(FLACDecStreamInfo, maxFrameSize)},
    {"SampleSize", FLACDec_SetMetaDataStreamInfoSampleSize, offsetof(FLACDecStreamInfo, bitsPerSample)},
};

void PrintTo(const SetterCase &c, std::ostream *os) { *os << c.name; }

class Setter : public ::testing::TestWithParam<SetterCase> {};

// A setter touches its own field only, whatever the value (values a
// STREAMINFO block would be refused for included): every byte of the
// instance outside the field is as it was.
TEST_P(Setter, ChangesNothingOutsideItsField) {
    const SetterCase &c = GetParam();
    InstancePtr inst = make_instance();
    const size_t at = offsetof(FLACDecInstance, streamInfo) + c.fieldOffset;
    for (uint32_t value : {0u, 1u, 32u, 44100u, 655351u, 0xFFFFFFFFu}) {
        const std::vector<uint8_t> before = snapshot(inst.get());
        ASSERT_EQ(c.set(inst.get(), value), 0u) << value;
        std::vector<uint8_t> after = snapshot(inst.get());
        std::memcpy(after.data() + at, before.data() + at, 4);
        EXPECT_TRUE(after == before) << "a byte outside the field changed for " << value;
    }
}

TEST_P(Setter, NullInstanceGivesOne) { EXPECT_EQ(GetParam().set(nullptr, 16), 1u); }

INSTANTIATE_TEST_SUITE_P(AllSetters, Setter, ::testing::ValuesIn(kSetters),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- What each value set drives, seen through decoding and the queries ----

const int kHostInfo = 0;  // the external-stream-info argument: only its address matters

struct Decoded {
    uint32_t result = 99, error = 99, consumed = 99, outSize = 0, samples = 0;
    std::vector<uint8_t> out = std::vector<uint8_t>(kRoomForAnyFrame);
};

// One call on the path of a host that set the stream up itself.
Decoded decode_external(FLACDecInstance *in, const std::vector<uint8_t> &input) {
    Decoded d;
    d.outSize = static_cast<uint32_t>(d.out.size());
    d.result = FLACDec_DecodeFrame(in, input.data(), static_cast<uint32_t>(input.size()), &d.consumed, d.out.data(),
                                   &d.outSize, &d.samples, &d.error, &kHostInfo);
    return d;
}

// One frame of verbatim mono samples; rate and size codes 0 take the
// stream's values.
std::vector<uint8_t> mono_frame(const std::vector<int32_t> &samples, uint32_t bits, uint32_t rateCode = 9,
                                uint32_t sizeCode = 0, uint64_t number = 0) {
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = static_cast<uint32_t>(samples.size()) - 1;
    h.rateCode = rateCode;
    h.channelCode = 0;
    h.sizeCode = sizeCode;
    h.number = number;
    return build_frame(h, [&](BitWriter &w) { verbatim_subframe(w, samples, bits); });
}

// An instance set up with 16-bit mono at 44.1 kHz, block sizes 16, before
// the setter under test runs.
InstancePtr set_up_instance() {
    InstancePtr inst = make_instance();
    FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), 16);
    FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 44100);
    FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), 1);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), 16);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), 16);
    return inst;
}

template <class T>
T sample_at(const std::vector<uint8_t> &out, size_t i) {
    T v;
    std::memcpy(&v, out.data() + i * sizeof(T), sizeof(T));
    return v;
}

// The sample size is the width of every frame whose header defers to it, 17
// bits (which no header codes) included; a frame of another width, or one
// deferring to a width outside 4 to 24 bits, is refused.
TEST(SetSampleSize, IsTheWidthOfFramesThatDeferToIt) {
    struct Case {
        uint32_t bits;
        std::vector<int32_t> samples;
        std::vector<int64_t> expected;  // as the decoder lays them out
    } const cases[] = {
        {4, {-8, 7, 1, -1}, {-32768, 28672, 4096, -4096}},
        {8, {-128, 127, 1, -1}, {-32768, 32512, 256, -256}},
        {12, {-2048, 2047, 5, -1}, {-32768, 32752, 80, -16}},
        {16, {-32768, 32767, 1, -1}, {-32768, 32767, 1, -1}},
        {17, {-65536, 65535, 1, -1}, {-8388608, 8388480, 128, -128}},
        {20, {-524288, 524287, 1, -1}, {-8388608, 8388592, 16, -16}},
        {24, {-8388608, 8388607, 1, -1}, {-8388608, 8388607, 1, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        InstancePtr inst = set_up_instance();
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), c.bits), 0u);
        const Decoded d = decode_external(inst.get(), mono_frame(c.samples, c.bits));
        ASSERT_EQ(d.result, 0u) << "error " << d.error;
        EXPECT_EQ(FLACDec_GetSampleSize(inst.get()), c.bits);
        ASSERT_EQ(d.samples, c.samples.size());
        for (size_t i = 0; i < c.samples.size(); ++i) {
            const int64_t got = c.bits <= 16 ? sample_at<int16_t>(d.out, i) : sample_at<int32_t>(d.out, i);
            EXPECT_EQ(got, c.expected[i]) << i;
        }
    }
    struct Refused {
        uint32_t bits, sizeCode;  // the frame is 16-bit; size code 0 defers to the stream
    } const refused[] = {{0, 0}, {3, 0}, {25, 0}, {32, 0}, {0xFFFFFFFFu, 0}, {24, 4}, {12, 4}};
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.bits);
        InstancePtr inst = set_up_instance();
        FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), r.bits);
        const Decoded d = decode_external(inst.get(), mono_frame({1, 2, 3, 4}, 16, 9, r.sizeCode));
        EXPECT_EQ(d.result, 1u) << r.sizeCode;
        EXPECT_EQ(d.error, FLACDEC_ERR_CORRUPT_FRAME) << r.sizeCode;
    }
}

// The sample rate is the rate of every frame whose header defers to it, as
// set, unchecked.
TEST(SetSampleRate, IsTheRateOfFramesThatDeferToIt) {
    for (const uint32_t rate : {1u, 8000u, 655350u, 655351u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        InstancePtr inst = set_up_instance();
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), rate), 0u);
        ASSERT_EQ(decode_external(inst.get(), mono_frame({1, 2, 3, 4}, 16, 0)).result, 0u);
        EXPECT_EQ(FLACDec_GetSampleRate(inst.get()), rate);
        // A frame with a rate of its own says so instead.
        ASSERT_EQ(decode_external(inst.get(), mono_frame({1, 2, 3, 4}, 16, 10)).result, 0u);
        EXPECT_EQ(FLACDec_GetSampleRate(inst.get()), 48000u);
    }
}

// Before the first frame the channel count sizes the output room a host is
// told to provide; a count no frame can have asks for the room of the most.
TEST(SetNumChannels, SizesTheOutputRoomBeforeTheFirstFrame) {
    struct Case {
        uint32_t channels, room;
    } const cases[] = {{1, room_for(1)},  {2, room_for(2)},           {8, room_for(8)},
                       {0, kRoomForAnyFrame}, {9, kRoomForAnyFrame}, {0xFFFFFFFFu, kRoomForAnyFrame}};
    for (const Case &c : cases) {
        InstancePtr inst = make_instance();
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), c.channels), 0u);
        uint32_t room = 0, err = 99;
        ASSERT_EQ(FLACDec_GetOutputBuffSize(&room, inst.get(), &err), 0u);
        EXPECT_EQ(room, c.room) << c.channels;
    }
}

// In a fixed-block-size stream the maximum block size is the length of the
// frames before a frame: its first sample is its number times that size.
// Unequal minimum and maximum make the header's number read in its wide
// form, as a variable-block-size stream's sample number is.
TEST(SetBlockSizes, PlaceFramesOnTheTimelineAndChooseTheNumberForm) {
    for (const uint32_t maxBlock : {16u, 4096u, 65535u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(maxBlock);
        InstancePtr inst = set_up_instance();
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), maxBlock), 0u);
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), maxBlock), 0u);
        ASSERT_EQ(decode_external(inst.get(), mono_frame({1, 2, 3, 4}, 16, 9, 4, 3)).result, 0u);
        uint64_t first = 0;
        ASSERT_EQ(FLACDec_GetFrameFirstSample(inst.get(), &first), 0u);
        EXPECT_EQ(first, 3 * uint64_t{maxBlock});
    }
    const uint64_t wide = uint64_t{1} << 33;  // needs the seven-byte form
    for (const uint32_t minBlock : {16u, 15u}) {
        SCOPED_TRACE(minBlock);
        InstancePtr inst = set_up_instance();
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), minBlock), 0u);
        const Decoded d = decode_external(inst.get(), mono_frame({1, 2, 3, 4}, 16, 9, 4, wide));
        EXPECT_EQ(d.result, minBlock == 16 ? 1u : 0u);
        EXPECT_EQ(d.error, minBlock == 16 ? FLACDEC_ERR_CORRUPT_FRAME : 0u);
    }
}

// A frame cut by the end of the input is the host's to complete, unless the
// input holds more after its start than the maximum frame size: then the
// frame is damaged and refused with its bytes consumed. Unknown (0), the
// bound is what a verbatim frame of the header's shape could take.
TEST(SetMaxFrameSize, BoundsWhatAFrameCutByTheInputMayStillBecome) {
    std::vector<int32_t> ramp(4096);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int32_t>(i % 251) * 3 - 300;
    std::vector<uint8_t> cut = mono_frame(ramp, 16, 9, 4);
    cut.resize(1000);
    struct Case {
        uint32_t maxFrame, result, error;
        bool consumed;
    } const cases[] = {
        {0, 1, FLACDEC_ERR_BUFFER, false},
        {1000, 1, FLACDEC_ERR_BUFFER, false},
        {999, 1, FLACDEC_ERR_CORRUPT_FRAME, true},
        {14, 1, FLACDEC_ERR_CORRUPT_FRAME, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxFrame);
        InstancePtr inst = set_up_instance();
        FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), 4096);
        FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), 4096);
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoMaxFrmSize(inst.get(), c.maxFrame), 0u);
        const Decoded d = decode_external(inst.get(), cut);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.consumed != 0, c.consumed) << d.consumed;
    }
}

// Nothing in decoding reads the minimum frame size or the MD5 signature:
// they are kept in the stream information record for the host, as set.
TEST(SetRecordOnlyFields, MinFrameSizeIsKeptAsSet) {
    InstancePtr inst = make_instance();
    for (uint32_t value : {0u, 1u, 0xFFFFFFu, 0xFFFFFFFFu}) {
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoMinFrmSize(inst.get(), value), 0u);
        EXPECT_EQ(inst->streamInfo.minFrameSize, value);
    }
}

TEST(SetRecordOnlyFields, Md5SumCopiesSixteenBytesInOrderAndNothingElse) {
    InstancePtr inst = make_instance();
    // Surrounded by bytes that must not be taken.
    uint8_t src[18];
    for (int i = 0; i < 18; ++i) src[i] = static_cast<uint8_t>(0xF0 ^ (i * 37));
    const std::vector<uint8_t> before = snapshot(inst.get());
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoMd5Sum(inst.get(), src + 1), 0u);
    std::vector<uint8_t> after = snapshot(inst.get());
    const size_t at = offsetof(FLACDecInstance, streamInfo) + offsetof(FLACDecStreamInfo, md5);
    EXPECT_EQ(std::memcmp(after.data() + at, src + 1, 16), 0);
    std::memcpy(after.data() + at, before.data() + at, 16);
    EXPECT_TRUE(after == before);
    EXPECT_EQ(FLACDec_SetMetaDataStreamInfoMd5Sum(nullptr, src), 1u);
}

// Injected values reach the four value queries only through a decoded frame
// header; the fixed block size of GetInfo reflects them at once.
TEST(Injection, ShowsInGetInfoAtOnceButNotInTheValueQueries) {
    InstancePtr inst = make_instance();
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 44100), 0u);
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), 2), 0u);
    ASSERT_EQ(FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), 16), 0u);
    EXPECT_EQ(FLACDec_GetSampleRate(inst.get()), 0u);
    EXPECT_EQ(FLACDec_GetNumChannels(inst.get()), 0u);
    EXPECT_EQ(FLACDec_GetSampleSize(inst.get()), 0u);
    EXPECT_EQ(FLACDec_GetBlockSize(inst.get()), 0u);

    struct {
        uint32_t minBlock, maxBlock, fixed;
    } const cases[] = {{4096, 4096, 4096}, {1152, 4608, 0}, {4608, 1152, 0}, {0, 0, 0}, {65535, 65535, 65535}};
    for (const auto &c : cases) {
        FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), c.minBlock);
        FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), c.maxBlock);
        FLACDecInfo info{9, 9, 9, 9};
        FLACDec_GetInfo(inst.get(), &info);
        EXPECT_EQ(info.fixedBlockSize, c.fixed) << c.minBlock << ".." << c.maxBlock;
        EXPECT_EQ(info.sampleRate, 0u);
        EXPECT_EQ(info.channels, 0u);
        EXPECT_EQ(info.bitsPerSample, 0u);
    }
}

TEST(NullInstance, QueriesReportNeutrallyAndWriteNothing) {
    EXPECT_EQ(FLACDec_GetSampleSize(nullptr), 0u);
    EXPECT_EQ(FLACDec_GetNumChannels(nullptr), 0u);
    EXPECT_EQ(FLACDec_GetSampleRate(nullptr), 0u);
    EXPECT_EQ(FLACDec_GetBlockSize(nullptr), 0u);

    FLACDecInfo info{1, 2, 3, 4};
    FLACDec_GetInfo(nullptr, &info);
    EXPECT_EQ(info.fixedBlockSize, 1u);
    EXPECT_EQ(info.sampleRate, 2u);
    EXPECT_EQ(info.channels, 3u);
    EXPECT_EQ(info.bitsPerSample, 4u);

    FLACDecMetaData md;
    std::memset(&md, 0x5A, sizeof md);
    FLACDecMetaData expect = md;
    FLACDec_GetMetaData(nullptr, &md);
    EXPECT_EQ(std::memcmp(&md, &expect, sizeof md), 0);

    uint32_t size = 77, err = 99;
    EXPECT_EQ(FLACDec_GetOutputBuffSize(&size, nullptr, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(size, 77u);
}

TEST(StreamInfoSize, IsTheRecordSizeAndNeedsNoInstance) {
    uint32_t size = 0, err = 99;
    EXPECT_EQ(FLACDec_GetMetaDataStreamInfoSize(&size, &err), 0u);
    EXPECT_EQ(size, 56u);
    EXPECT_EQ(size, sizeof(FLACDecStreamInfo));
    EXPECT_EQ(err, FLACDEC_SUCCESS);
}

// The output room a host should provide: the channel count the instance
// knows (the frame's, else the stream's, else the most a frame can have)
// times the room per channel that FLACDec_DecodeFrame demands.
TEST(OutputBuffSize, CoversWhatTheDecoderDemandsInEveryState) {
    struct Case {
        const char *state;
        uint32_t frameChannels, frameBits, streamChannels;
        uint8_t metadataDone, firstFrameSeen;
        uint32_t expected;
    } const cases[] = {
        {"fresh instance", 0, 0, 0, 0, 0, kRoomForAnyFrame},
        {"16-bit stereo after a frame", 2, 16, 2, 0, 1, room_for(2)},
        {"16-bit stereo, external stream info", 2, 16, 2, 1, 1, room_for(2)},
        {"24-bit stereo after a frame", 2, 24, 2, 0, 1, room_for(2)},
        {"16-bit stereo after STREAMINFO only", 2, 16, 2, 0, 0, room_for(2)},
        {"8-bit mono after a frame", 1, 8, 1, 0, 1, room_for(1)},
        {"eight channels", 8, 16, 8, 0, 1, room_for(8)},
        {"frame count wins over the stream's", 3, 16, 2, 0, 1, room_for(3)},
        {"injected stereo, no frame yet", 0, 0, 2, 1, 0, room_for(2)},
        {"injected mono, no frame yet", 0, 0, 1, 1, 0, room_for(1)},
        {"injected nine channels", 0, 0, 9, 1, 0, kRoomForAnyFrame},
        {"injected huge count", 0, 0, 0x80000000u, 1, 0, kRoomForAnyFrame},
    };
    for (const Case &c : cases) {
        InstancePtr inst = make_instance();
        inst->frameInfo.channels = c.frameChannels;
        inst->frameInfo.bitsPerSample = c.frameBits;
        FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), c.streamChannels);
        inst->progress.metadataDone = c.metadataDone;
        inst->progress.firstFrameSeen = c.firstFrameSeen;
        uint32_t size = 1, err = 99;
        EXPECT_EQ(FLACDec_GetOutputBuffSize(&size, inst.get(), &err), 0u) << c.state;
        EXPECT_EQ(err, FLACDEC_SUCCESS) << c.state;
        EXPECT_EQ(size, c.expected) << c.state;
    }
}

TEST(GetMetaData, CopiesEveryByteOfTheTagRecord) {
    InstancePtr inst = make_instance();
    // Bytes after each text's NUL belong to the record too.
    auto fill = [](char *field, const char *text) {
        std::memset(field, 0x7E, 100);
        std::memcpy(field, text, std::strlen(text) + 1);
    };
    fill(inst->metaData.artist, "Artist");
    fill(inst->metaData.title, "Title");
    fill(inst->metaData.album, "");
    fill(inst->metaData.genre, "Genre");
    inst->metaData.year = 1999;
    inst->metaData.trackNumber = 0xFFFFFFFFu;
    FLACDecMetaData out;
    std::memset(&out, 0, sizeof out);
    FLACDec_GetMetaData(inst.get(), &out);
    EXPECT_EQ(std::memcmp(&out, &inst->metaData, sizeof out), 0);
    EXPECT_STREQ(out.artist, "Artist");
    EXPECT_EQ(out.artist[99], 0x7E);
    EXPECT_EQ(out.year, 1999u);
    EXPECT_EQ(out.trackNumber, 0xFFFFFFFFu);
}

TEST(GetMetaData, FreshInstanceHasEmptyTextsAndZeros) {
    InstancePtr inst = make_instance();  // allocated over garbage
    FLACDecMetaData out;
    std::memset(&out, 0x33, sizeof out);
    FLACDec_GetMetaData(inst.get(), &out);
    FLACDecMetaData zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
}

// RFC 1321, section 3.3: word A holds the bytes 01 23 45 67 (low-order byte
// first), B 89 ab cd ef, C fe dc ba 98, D 76 54 32 10.
TEST(Md5Init, LoadsTheStartingWordsAndClearsTheCount) {
    uint32_t state[4] = {1, 2, 3, 4};
    uint32_t count[2] = {5, 6};
    FLACDec_MD5Init(state, count);
    const uint8_t expected[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                  0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(static_cast<uint8_t>(state[w] >> (8 * b)), expected[4 * w + b]) << "word " << w;
    EXPECT_EQ(count[0], 0u);
    EXPECT_EQ(count[1], 0u);
}

TEST(Md5Init, DoesNothingWhenEitherAddressIsNull) {
    uint32_t state[4] = {1, 2, 3, 4};
    uint32_t count[2] = {5, 6};
    FLACDec_MD5Init(state, nullptr);
    EXPECT_EQ(state[0], 1u);
    EXPECT_EQ(state[3], 4u);
    FLACDec_MD5Init(nullptr, count);
    EXPECT_EQ(count[0], 5u);
    EXPECT_EQ(count[1], 6u);
    FLACDec_MD5Init(nullptr, nullptr);
}

}  // namespace
