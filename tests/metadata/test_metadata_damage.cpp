// SPDX-License-Identifier: BSD-3-Clause
// Damaged metadata costs no audio: once a valid STREAMINFO is known, a chain
// of blocks that turns impossible (a second STREAMINFO, a block of the
// forbidden type, a length past the end of a stream whose end the host
// signalled) ends at the last sound block, the decoder takes the first frame
// after it, and says so through the error word of that call and the
// metadata status. The oracle is the same frames behind a sound chain.
// Chains that stay sound are walked as before, with every block in them.
#include <gtest/gtest.h>

#include "metadata/metadata_stream.h"
#include "support/frame_builder.h"
#include "support/host_loop.h"

using namespace flacdec_test;

namespace {

constexpr uint32_t kBlock = 192;
constexpr size_t kFrames = 6;

const StreamInfoFields kInfo{.minBlock = kBlock, .maxBlock = kBlock, .minFrame = 0, .maxFrame = 0, .rate = 44100,
                             .channels = 1, .bits = 16, .totalSamples = kFrames * kBlock};

// Six mono frames of 192 verbatim samples.
std::vector<uint8_t> frames() {
    std::vector<uint8_t> all;
    for (size_t k = 0; k < kFrames; ++k) {
        FrameHeaderFields h;
        h.blockCode = 1;  // 192
        h.channelCode = 0;
        h.number = k;
        std::vector<int32_t> s(kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) s[i] = static_cast<int32_t>((k * kBlock + i) * 97 % 60000) - 30000;
        const std::vector<uint8_t> f = build_frame(h, [&](BitWriter &w) { verbatim_subframe(w, s, 16); });
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// What the damaged streams must decode to: the frames behind a sound chain.
const HostLoopResult &reference() {
    static const HostLoopResult r = [] {
        BitWriter w;
        w.bytes(marker_bytes());
        put_block(w, true, kStreamInfoType, streaminfo_body(kInfo));
        w.bytes(frames());
        HostLoopOptions o;
        o.keepSamples = true;
        return run_host_loop(w.take(), o);
    }();
    return r;
}

struct FirstCall {
    uint32_t result = 99, error = 99, consumed = 0, samples = 0, status = 99;
};

FirstCall first_call(const std::vector<uint8_t> &stream, bool endOfStream) {
    InstancePtr inst = make_instance();
    uint32_t err = 0;
    FLACDec_Create(inst.get(), &err);
    FLACDec_Init(inst.get(), &err);
    if (endOfStream) {
        EXPECT_EQ(FLACDec_SetEndOfStream(inst.get(), 1), 0u);
    }
    std::vector<uint8_t> out(kRoomForAnyFrame);
    FirstCall c;
    uint32_t outSize = static_cast<uint32_t>(out.size());
    c.result = FLACDec_DecodeFrame(inst.get(), stream.data(), static_cast<uint32_t>(stream.size()), &c.consumed,
                                   out.data(), &outSize, &c.samples, &c.error, nullptr);
    c.status = FLACDec_GetMetadataStatus(inst.get());
    return c;
}

struct DamageCase {
    const char *name;
    std::vector<uint8_t> stream;
    size_t soundEnd;  // the end of the last sound block
    bool needsEndOfStream;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

// A padding block of 1002 zero bytes whose length lost a bit: the walk lands
// two bytes before its end, in its zeros, and reads an empty STREAMINFO
// there, then whatever the next blocks' bytes make.
DamageCase padding_length_flipped() {
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kStreamInfoType, streaminfo_body(kInfo));
    const size_t end = w.size() + 4 + 1000;
    put_block(w, false, kPadding, std::vector<uint8_t>(1002), 1002 ^ 2);
    put_block(w, true, kApplication, decoy_bytes(12));
    w.bytes(frames());
    return {"PaddingLengthFlipped", w.take(), end, false};
}

// A block of type 127 after STREAMINFO, and garbage up to the frames.
DamageCase forbidden_type() {
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kStreamInfoType, streaminfo_body(kInfo));
    put_block(w, false, kApplication, decoy_bytes(12));
    const size_t end = w.size();
    put_block(w, false, 127, std::vector<uint8_t>(40, 0x11), 20);
    w.bytes(frames());
    return {"ForbiddenType", w.take(), end, false};
}

// A second STREAMINFO whose chain goes on soundly but ends inside the
// frames: the frames' own bytes taken for a last block.
DamageCase second_stream_info() {
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kStreamInfoType, streaminfo_body(kInfo));
    const size_t end = w.size();
    put_block(w, false, kStreamInfoType, streaminfo_body(kInfo));
    put_block(w, true, kPadding, std::vector<uint8_t>(10), 30);  // ends 20 bytes into the first frame
    w.bytes(frames());
    return {"SecondStreamInfoEndingInsideAFrame", w.take(), end, false};
}

// A padding block whose length runs past the end of the stream: a cut
// until the host says its input is the whole stream.
DamageCase length_past_the_end() {
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kStreamInfoType, streaminfo_body(kInfo));
    put_block(w, false, kSeekTable, std::vector<uint8_t>(0));
    const size_t end = w.size();
    put_block(w, true, kPadding, std::vector<uint8_t>(8), 0xFFFFFF);
    w.bytes(frames());
    return {"LengthPastTheSignalledEnd", w.take(), end, true};
}

class MetadataDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(MetadataDamage, TheFramesAfterTheLastSoundBlockAreDecoded) {
    const DamageCase &c = GetParam();
    // The first call delivers the first frame and tells of the damage.
    const FirstCall first = first_call(c.stream, c.needsEndOfStream);
    EXPECT_EQ(first.result, 0u);
    EXPECT_EQ(first.error, FLACDEC_ERR_METADATA_DAMAGED);
    EXPECT_EQ(first.samples, kBlock);
    EXPECT_EQ(first.status, FLACDEC_METADATA_DAMAGED);
    // Through the first frame, whose frames all have one size.
    const size_t frameBytes = reference().frames[1].end - reference().frames[0].end;
    EXPECT_EQ(first.consumed, c.stream.size() - frames().size() + frameBytes);
    // The whole decode: every frame, every sample.
    HostLoopOptions o;
    o.keepSamples = true;
    InstancePtr inst = make_instance();
    uint32_t err = 0;
    FLACDec_Create(inst.get(), &err);
    FLACDec_Init(inst.get(), &err);
    if (c.needsEndOfStream) FLACDec_SetEndOfStream(inst.get(), 1);
    o.instance = inst.get();
    const HostLoopResult r = run_host_loop(c.stream, o);
    EXPECT_TRUE(r.failures.empty()) << r.summary();
    EXPECT_EQ(r.frames.size(), kFrames);
    EXPECT_EQ(r.samples, reference().samples);
    EXPECT_EQ(r.timelineBreaks, 0u);
    EXPECT_EQ(FLACDec_GetMetadataStatus(inst.get()), FLACDEC_METADATA_DAMAGED);

    // The header walk from the bytes alone says the same.
    uint32_t needed = 0, herr = 0;
    if (!c.needsEndOfStream) {
        EXPECT_EQ(FLACDec_GetStreamHeaderSize(c.stream.data(), static_cast<uint32_t>(c.stream.size()), &needed, &herr),
                  0u);
        EXPECT_EQ(herr, FLACDEC_ERR_METADATA_DAMAGED);
        EXPECT_EQ(needed, c.soundEnd);
        FLACDecSeekPoint point{};
        uint64_t offset = 0;
        EXPECT_EQ(FLACDec_FindSeekPoint(c.stream.data(), static_cast<uint32_t>(c.stream.size()), 500, &point, &offset,
                                        &herr),
                  1u);
        EXPECT_EQ(herr, FLACDEC_ERR_NO_SEEK_POINT);
        EXPECT_EQ(offset, c.soundEnd);
    } else {
        // Without the host's word the chain is only cut: more input may come.
        EXPECT_EQ(FLACDec_GetStreamHeaderSize(c.stream.data(), static_cast<uint32_t>(c.stream.size()), &needed, &herr),
                  1u);
        EXPECT_EQ(herr, FLACDEC_ERR_BUFFER);
        const FirstCall unsignalled = first_call(c.stream, false);
        EXPECT_EQ(unsignalled.result, 1u);
        EXPECT_EQ(unsignalled.error, FLACDEC_ERR_BUFFER);
        EXPECT_EQ(unsignalled.consumed, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, MetadataDamage,
                         testing::Values(padding_length_flipped(), forbidden_type(), second_stream_info(),
                                         length_past_the_end()),
                         [](const testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

// Chains that hold an impossible block but still end right before a frame,
// and chains with a padding block that ends the stream, are sound: walked as
// before, every block read, no damage told.
TEST(MetadataDamage, SoundChainsAreWalkedWhole) {
    struct Sound {
        const char *name;
        std::vector<uint8_t> stream;
    };
    std::vector<Sound> cases;
    {
        BitWriter w;
        w.bytes(marker_bytes());
        put_block(w, false, kStreamInfoType, streaminfo_body(kInfo));
        put_block(w, false, kStreamInfoType, streaminfo_body({.rate = 0}));
        put_block(w, false, 127, decoy_bytes(16));
        put_block(w, true, kVorbisCommentType, vorbis_body({"TITLE=kept"}));
        w.bytes(frames());
        cases.push_back({"SecondStreamInfoAndType127", w.take()});
    }
    {
        BitWriter w;
        w.bytes(marker_bytes());
        put_block(w, false, kStreamInfoType, streaminfo_body(kInfo));
        put_block(w, false, kPadding, std::vector<uint8_t>(300));
        put_block(w, true, kVorbisCommentType, vorbis_body({"TITLE=kept"}));
        w.bytes(frames());
        cases.push_back({"Ordinary", w.take()});
    }
    {
        // A padding length that lost a high bit: the walk reads the rest of
        // the padding as empty STREAMINFO blocks and lands on the next block.
        BitWriter w;
        w.bytes(marker_bytes());
        put_block(w, false, kStreamInfoType, streaminfo_body(kInfo));
        put_block(w, false, kPadding, std::vector<uint8_t>(1000), 1000 ^ 512);
        put_block(w, true, kVorbisCommentType, vorbis_body({"TITLE=kept"}));
        w.bytes(frames());
        cases.push_back({"PaddingRestReadAsEmptyBlocks", w.take()});
    }
    for (const Sound &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool endOfStream : {false, true}) {
            const FirstCall first = first_call(c.stream, endOfStream);
            EXPECT_EQ(first.result, 0u);
            EXPECT_EQ(first.error, FLACDEC_SUCCESS);
            EXPECT_EQ(first.status, FLACDEC_METADATA_INTACT);
        }
        uint32_t needed = 0, err = 0;
        EXPECT_EQ(FLACDec_GetStreamHeaderSize(c.stream.data(), static_cast<uint32_t>(c.stream.size()), &needed, &err),
                  0u);
        EXPECT_EQ(err, FLACDEC_SUCCESS);
        EXPECT_EQ(needed, c.stream.size() - frames().size());
        InstancePtr inst = make_instance();
        FLACDec_Create(inst.get(), &err);
        FLACDec_Init(inst.get(), &err);
        HostLoopOptions o;
        o.keepSamples = true;
        o.instance = inst.get();
        const HostLoopResult r = run_host_loop(c.stream, o);
        EXPECT_EQ(r.samples, reference().samples);
        FLACDecMetaData tags{};
        FLACDec_GetMetaData(inst.get(), &tags);
        EXPECT_STREQ(tags.title, "kept");
    }
}

// The smallest case of a sync code inside the damage: a type-127 block
// whose length lands nowhere, holding a copy of the first frame's header
// with its CRC-8 wrong, then that frame, 16 verbatim samples. The copy is
// skipped and the frame decoded: 42 bytes of marker and STREAMINFO, 4 of
// block header, 7 of the copy and 42 of frame.
TEST(MetadataDamage, ASyncCodeInTheDamagedBytesIsSkippedForTheFirstValidFrame) {
    FrameHeaderFields h;
    h.blockCode = 6;
    h.blockTail = 15;
    h.channelCode = 0;
    std::vector<int32_t> samples(16);
    for (uint32_t i = 0; i < 16; ++i) samples[i] = static_cast<int32_t>(i * 1111) - 9000;
    const std::vector<uint8_t> frame = build_frame(h, [&](BitWriter &w) { verbatim_subframe(w, samples, 16); });
    ASSERT_EQ(frame.size(), 42u);
    BitWriter header;
    write_frame_header(header, h);
    std::vector<uint8_t> copy = header.take();
    ASSERT_EQ(copy.size(), 7u);
    copy.back() ^= 0x01;
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kStreamInfoType,
              streaminfo_body({.minBlock = 16, .maxBlock = 16, .minFrame = 0, .maxFrame = 0, .rate = 44100,
                               .channels = 1, .bits = 16, .totalSamples = 16}));
    put_block(w, false, 127, copy, 20);
    w.bytes(frame);
    const std::vector<uint8_t> stream = w.take();
    ASSERT_EQ(stream.size(), 95u);
    const FirstCall c = first_call(stream, false);
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.error, FLACDEC_ERR_METADATA_DAMAGED);
    EXPECT_EQ(c.samples, 16u);
    EXPECT_EQ(c.consumed, 95u);
    EXPECT_EQ(c.status, FLACDEC_METADATA_DAMAGED);
}

// Damage before any valid STREAMINFO leaves nothing to go on: answered as
// before, a chain cut by the input's end (its empty STREAMINFO blocks are no
// valid one) or no STREAMINFO.
TEST(MetadataDamage, DamageBeforeAValidStreamInfoIsAnsweredAsBefore) {
    for (const bool endOfStream : {false, true}) {
        BitWriter w;
        w.bytes(marker_bytes());
        put_block(w, false, kPadding, std::vector<uint8_t>(1002), 1000);
        w.bytes(frames());
        const FirstCall c = first_call(w.take(), endOfStream);
        EXPECT_EQ(c.result, 1u);
        EXPECT_EQ(c.error, FLACDEC_ERR_BUFFER);
        EXPECT_EQ(c.consumed, 0u);
        EXPECT_EQ(c.status, FLACDEC_METADATA_NONE);
    }
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kPadding, std::vector<uint8_t>(8));
    put_block(w, true, kStreamInfoType, streaminfo_body({.rate = 0}));
    w.bytes(frames());
    const FirstCall c = first_call(w.take(), true);
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.error, FLACDEC_ERR_NO_STREAMINFO);
}

TEST(MetadataDamage, StatusAndSetterArguments) {
    EXPECT_EQ(FLACDec_GetMetadataStatus(nullptr), FLACDEC_METADATA_NONE);
    EXPECT_EQ(FLACDec_SetEndOfStream(nullptr, 1), 1u);
    InstancePtr inst = make_instance();
    uint32_t err = 0;
    FLACDec_Create(inst.get(), &err);
    EXPECT_EQ(FLACDec_GetMetadataStatus(inst.get()), FLACDEC_METADATA_NONE);
    EXPECT_EQ(FLACDec_SetEndOfStream(inst.get(), 2), 1u);
    EXPECT_EQ(FLACDec_SetEndOfStream(inst.get(), 0), 0u);
    EXPECT_STRNE(FLACDec_ErrorString(FLACDEC_ERR_METADATA_DAMAGED), "unknown error");
}

}  // namespace
