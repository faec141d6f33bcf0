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
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

// The instance's bytes up to the channel buffers: everything a setter could touch.
std::vector<uint8_t> snapshot(const FLACDecInstance *in) {
    const auto *p = reinterpret_cast<const uint8_t *>(in);
    return std::vector<uint8_t>(p, p + offsetof(FLACDecInstance, channelSamples));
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

// Values a STREAMINFO block would be refused for are stored all the same.
TEST_P(Setter, StoresTheValueUncheckedInItsFieldOnly) {
    const SetterCase &c = GetParam();
    InstancePtr inst = make_instance();
    for (uint32_t value : {0u, 1u, 32u, 44100u, 655351u, 0xFFFFFFFFu}) {
        const std::vector<uint8_t> before = snapshot(inst.get());
        ASSERT_EQ(c.set(inst.get(), value), 0u) << value;
        std::vector<uint8_t> after = snapshot(inst.get());
        const size_t at = offsetof(FLACDecInstance, streamInfo) + c.fieldOffset;
        uint32_t stored;
        std::memcpy(&stored, after.data() + at, 4);
        EXPECT_EQ(stored, value);
        // Put the old bytes back: nothing else may differ.
        std::memcpy(after.data() + at, before.data() + at, 4);
        EXPECT_TRUE(after == before) << "a byte outside the field changed for " << value;
    }
}

TEST_P(Setter, NullInstanceGivesOne) { EXPECT_EQ(GetParam().set(nullptr, 16), 1u); }

INSTANTIATE_TEST_SUITE_P(AllSetters, Setter, ::testing::ValuesIn(kSetters),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Md5SumSetter, CopiesSixteenBytesInOrderAndNothingElse) {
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
        inst->ch.metadataDone = c.metadataDone;
        inst->ch.firstFrameSeen = c.firstFrameSeen;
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
