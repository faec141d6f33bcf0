// SPDX-License-Identifier: BSD-3-Clause
// The first call on the parsing path: stream marker, metadata, the search
// for the first frame after the metadata, restarts after FLACDec_Init.
#include <gtest/gtest.h>

#include <cstring>

#include "support/decode_once.h"
#include "support/frame_builder.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

constexpr size_t kChunk = flacdec::kChunkBytes;

// A 16-sample mono frame that starts with `first`.
std::vector<uint8_t> mono_frame(std::vector<int32_t> samples, uint64_t number = 0) {
    samples.resize(16, 100);
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = static_cast<uint32_t>(samples.size() - 1);
    h.channelCode = 0;
    h.number = number;
    return build_frame(h, [&](BitWriter &w) { verbatim_subframe(w, samples, 16); });
}

// "fLaC", a PADDING block holding `padding`, then STREAMINFO (last).
std::vector<uint8_t> stream_with_padding(const std::vector<uint8_t> &padding) {
    BitWriter w;
    w.text("fLaC");
    w.bits(0, 1).bits(1, 7).bits(padding.size(), 24).bytes(padding);
    w.bits(1, 1).bits(0, 7).bits(34, 24);
    w.bits(16, 16).bits(16, 16).bits(0, 24).bits(0, 24).bits(44100, 20).bits(0, 3).bits(15, 5).bits(8, 36);
    for (int i = 0; i < 16; ++i) w.byte(0);
    return w.take();
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FirstCall, ConsumedCountsFromTheInputsFirstByte) {
    auto inst = make_instance();
    const auto head = stream_header(16, 16, 44100, 1, 16, 32);
    const auto f1 = mono_frame({1, 2, 3, 4});
    const auto f2 = mono_frame({5, 6, 7, 8}, 1);
    const auto file = concat(concat(head, f1), f2);
    DecodeOnce c = decode_once(inst.get(), file);
    ASSERT_EQ(c.result, 0u);
    EXPECT_EQ(c.consumed, head.size() + f1.size());
    // The next call takes frames only: no marker is looked for.
    DecodeOnce d = decode_once(inst.get(), std::vector<uint8_t>(file.begin() + c.consumed, file.end()));
    ASSERT_EQ(d.result, 0u);
    EXPECT_EQ(d.consumed, f2.size());
}

TEST(FirstCall, SyncCodeInsideMetadataIsNotTakenForAFrame) {
    // A PADDING body with FF F8 ... that would pass as a frame sync.
    std::vector<uint8_t> junk = {0xFF, 0xF8, 0xC9, 0x18, 0x00, 0xC2, 0x00, 0x00};
    auto inst = make_instance();
    const auto head = stream_with_padding(junk);
    const auto f1 = mono_frame({9, 8, 7, 6});
    DecodeOnce c = decode_once(inst.get(), concat(head, f1));
    ASSERT_EQ(c.result, 0u);
    EXPECT_EQ(c.error, 0u);
    EXPECT_EQ(c.samples, 16u);
    EXPECT_EQ(c.consumed, head.size() + f1.size());
}

TEST(FirstCall, MarkerOrMetadataMissing) {
    auto inst = make_instance();
    DecodeOnce c = decode_once(inst.get(), {0x00, 0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.error, FLACDEC_ERR_NO_STREAM_MARKER);
    EXPECT_EQ(c.consumed, 0u);
    // A marker and a single PADDING block: no STREAMINFO.
    BitWriter w;
    w.text("fLaC").bits(1, 1).bits(1, 7).bits(4, 24).bits(0, 32);
    c = decode_once(inst.get(), w.take());
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.error, FLACDEC_ERR_NO_STREAMINFO);
    EXPECT_EQ(c.consumed, 0u);
}

TEST(FirstCall, MetadataWithoutFrameMeansTheMarkerIsLookedForAgain) {
    auto inst = make_instance();
    const auto head = stream_header(16, 16, 44100, 1, 16, 32);
    DecodeOnce c = decode_once(inst.get(), head);
    EXPECT_EQ(c.result, FLACDEC_RESULT_NO_SYNC);
    EXPECT_EQ(c.error, FLACDEC_ERR_END_OF_DATA);
    // The next call reads a stream header again: its STREAMINFO is the one
    // the instance holds afterwards.
    const auto other = stream_header(4096, 4096, 44100, 1, 16, 32);
    c = decode_once(inst.get(), concat(other, mono_frame({1, 1, 1, 1})));
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.consumed, other.size() + mono_frame({1, 1, 1, 1}).size());
    FLACDecInfo info{};
    FLACDec_GetInfo(inst.get(), &info);
    EXPECT_EQ(info.fixedBlockSize, 4096u);
}

TEST(FirstCall, RestartAfterRepositioningFindsFramesWithoutMarker) {
    auto inst = make_instance();
    const auto head = stream_header(16, 16, 44100, 1, 16, 32);
    const auto f1 = mono_frame({1, 2, 3, 4});
    const auto f2 = mono_frame({5, 6, 7, 8}, 1);
    ASSERT_EQ(decode_once(inst.get(), concat(concat(head, f1), f2)).result, 0u);
    uint32_t err;
    FLACDec_Init(inst.get(), &err);
    // The host seeks to the second frame and starts over.
    std::vector<uint8_t> out;
    DecodeOnce c = decode_once(inst.get(), f2, out);
    ASSERT_EQ(c.result, 0u);
    EXPECT_EQ(c.consumed, f2.size());
    int16_t s0;
    std::memcpy(&s0, out.data(), 2);
    EXPECT_EQ(s0, 5);
    // A fresh instance still needs the marker.
    auto fresh = make_instance();
    c = decode_once(fresh.get(), f2);
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.error, FLACDEC_ERR_NO_STREAM_MARKER);
}

TEST(FirstCall, FirstFrameBeyondTheFirstChunk) {
    for (size_t pad : {kChunk - 60, kChunk - 44, kChunk, size_t{1} << 21}) {
        auto inst = make_instance();
        const auto head = stream_with_padding(std::vector<uint8_t>(pad, 0xFF));
        const auto f1 = mono_frame({3, 1, 4, 1});
        const auto f2 = mono_frame({5, 9, 2, 6}, 1);
        const auto file = concat(concat(head, f1), f2);
        DecodeOnce c = decode_once(inst.get(), file);
        ASSERT_EQ(c.result, 0u) << pad;
        EXPECT_EQ(c.consumed, head.size() + f1.size()) << pad;
        EXPECT_EQ(FLACDec_GetFrameCrcStatus(inst.get()), FLACDEC_FRAME_CRC_OK);
        DecodeOnce d = decode_once(inst.get(), std::vector<uint8_t>(file.begin() + c.consumed, file.end()));
        EXPECT_EQ(d.result, 0u) << pad;
    }
}

TEST(FirstCall, FrameHeaderJustBeforeAChunkBoundary) {
    // The header's last bytes come in a short load at the end of a
    // chunk, or in the next chunk: its CRC-8 still covers exactly its bytes.
    for (size_t boundary : {kChunk, 2 * kChunk}) {
        for (size_t before = 1; before <= 12; ++before) {
            auto inst = make_instance();
            const size_t headBytes = 46;  // marker, two block headers, STREAMINFO
            const auto head = stream_with_padding(std::vector<uint8_t>(boundary - before - headBytes, 0));
            ASSERT_EQ(head.size(), boundary - before);
            const auto f1 = mono_frame({3, 1, 4, 1});
            const auto f2 = mono_frame({5, 9, 2, 6}, 1);
            const auto file = concat(concat(head, f1), f2);
            std::vector<uint8_t> out;
            DecodeOnce c = decode_once(inst.get(), file, out);
            ASSERT_EQ(c.result, 0u) << boundary << " - " << before << ": error " << c.error;
            EXPECT_EQ(c.consumed, head.size() + f1.size()) << boundary << " - " << before;
            EXPECT_EQ(c.samples, 16u);
            int16_t s1;
            std::memcpy(&s1, out.data() + 2, 2);
            EXPECT_EQ(s1, 1);
            EXPECT_EQ(FLACDec_GetFrameCrcStatus(inst.get()), FLACDEC_FRAME_CRC_OK) << boundary << " - " << before;
        }
    }
}

TEST(FirstCall, CommentCountRunningPastItsBlockLosesNoFrame) {
    // A VORBIS_COMMENT block that claims 1,000 comments and holds one; the
    // frames follow STREAMINFO right after it.
    BitWriter w;
    w.text("fLaC");
    BitWriter body;
    body.le32(1).text("v").le32(1000).le32(7).text("TITLE=t");
    w.bits(0, 1).bits(4, 7).bits(body.size(), 24).bytes(body.data());
    w.bits(1, 1).bits(0, 7).bits(34, 24);
    w.bits(16, 16).bits(16, 16).bits(0, 24).bits(0, 24).bits(44100, 20).bits(0, 3).bits(15, 5).bits(32, 36);
    for (int i = 0; i < 16; ++i) w.byte(0);
    const auto head = w.take();
    const auto f1 = mono_frame({1, 2, 3, 4});
    const auto f2 = mono_frame({5, 6, 7, 8}, 1);
    const auto file = concat(concat(head, f1), f2);
    auto inst = make_instance();
    DecodeOnce c = decode_once(inst.get(), file);
    ASSERT_EQ(c.result, 0u) << c.error;
    EXPECT_EQ(c.consumed, head.size() + f1.size());
    FLACDecMetaData md;
    FLACDec_GetMetaData(inst.get(), &md);
    EXPECT_STREQ(md.title, "t");
    DecodeOnce d = decode_once(inst.get(), std::vector<uint8_t>(file.begin() + c.consumed, file.end()));
    ASSERT_EQ(d.result, 0u);
    EXPECT_EQ(d.consumed, f2.size());
}

}  // namespace
