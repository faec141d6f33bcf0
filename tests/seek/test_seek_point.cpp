// SPDX-License-Identifier: BSD-3-Clause
// FLACDec_FindSeekPoint over stream headers written here: the greatest real
// point at or before the target, placeholders ignored, the first frame's
// offset added; and what it says about headers it cannot use.
#include <gtest/gtest.h>

#include "flacdec.h"
#include "support/bit_writer.h"

using namespace flacdec_test;

namespace {

// Builds stream headers byte by byte and checks which seek point is chosen for a target, and what
// is reported when none can be. The header_with function lays out the metadata blocks with the
// given points and ends with the last block, so the length of its result is also the offset at
// which the first frame would start. The tests add a point's own offset to that length to get the
// expected position. No audio follows, as the lookup needs only the header. The constant is the
// all-ones sample number that marks a placeholder point.
constexpr uint64_t kPlaceholder = ~uint64_t{0};

// Written as 64, 64 and 16 bits, so a point takes 18 bytes and samples must fit in 16 bits.
struct Point {
    uint64_t sample, offset;
    uint32_t samples;
};

// "fLaC", STREAMINFO, a 3-byte APPLICATION block, a SEEKTABLE (with `extra`
// bytes after its points) and a PADDING block, last.
std::vector<uint8_t> header_with(const std::vector<Point> &points, uint32_t extra = 0) {
    BitWriter w;
    w.text("fLaC");
    w.bits(0, 1).bits(0, 7).bits(34, 24);
    // Filler in place of real stream information; the lookup is expected to work without valid
    // values here.
    for (int i = 0; i < 34; ++i) w.byte(static_cast<uint8_t>(i));
    w.bits(0, 1).bits(2, 7).bits(3, 24).bytes({1, 2, 3});
    // The length covers the extra bytes too. With 7 points and 7 extra bytes it is 133, which is
    // not a multiple of 18, so the tail must not be read as a point.
    w.bits(0, 1).bits(3, 7).bits(18 * points.size() + extra, 24);
    for (const Point &p : points) w.bits(p.sample, 64).bits(p.offset, 64).bits(p.samples, 16);
    for (uint32_t i = 0; i < extra; ++i) w.byte(0xFF);
    w.bits(1, 1).bits(1, 7).bits(5, 24).bytes({0, 0, 0, 0, 0});
    return w.take();
}

TEST(SeekPoint, TakesTheGreatestRealPointAtOrBeforeTheTarget) {
    // Unsorted on purpose, with placeholders in between and a partial point.
    const std::vector<Point> points = {{0, 0, 4096},           {kPlaceholder, 77, 0}, {8192, 9000, 4096},
                                       {4096, 4000, 4096},     {40960, 50000, 4096},  {kPlaceholder, 0, 0},
                                       {uint64_t{1} << 33, uint64_t{1} << 34, 4096}};
    const std::vector<uint8_t> h = header_with(points, 7);
    // Here 195 bytes, so target 4096 expects offset 195 + 4000 = 4195.
    const uint64_t firstFrame = h.size();
    struct Case {
        uint64_t target, sample, offset;
    };
    // Targets on both sides of each boundary, such as 8191 and 8192. Values from 2^33 up would
    // show a cut to 32 bits, and the last target equals the placeholder's number yet must still
    // get the real point.
    for (const Case c : {Case{0, 0, 0}, Case{4095, 0, 0}, Case{4096, 4096, 4000}, Case{8191, 4096, 4000},
                         Case{8192, 8192, 9000}, Case{40959, 8192, 9000}, Case{1000000, 40960, 50000},
                         Case{uint64_t{1} << 33, uint64_t{1} << 33, uint64_t{1} << 34},
                         Case{kPlaceholder, uint64_t{1} << 33, uint64_t{1} << 34}}) {
        SCOPED_TRACE("target " + std::to_string(c.target));
        FLACDecSeekPoint p{1, 1, 1};
        uint64_t offset = 0;
        uint32_t err = 99;
        ASSERT_EQ(FLACDec_FindSeekPoint(h.data(), static_cast<uint32_t>(h.size()), c.target, &p, &offset, &err), 0u);
        EXPECT_EQ(err, FLACDEC_SUCCESS);
        EXPECT_EQ(p.sampleNumber, c.sample);
        EXPECT_EQ(offset, firstFrame + c.offset);
        EXPECT_EQ(p.streamOffset, c.offset);
        EXPECT_EQ(p.frameSamples, 4096u);
    }
}

TEST(SeekPoint, WithoutAUsablePointGivesTheFirstFrame) {
    // An empty table, one with only a placeholder, and one whose single point at 5000 lies just
    // past the target 4999.
    for (const std::vector<Point> &points : {std::vector<Point>{}, std::vector<Point>{{kPlaceholder, 5, 0}},
                                             std::vector<Point>{{5000, 100, 4096}}}) {
        std::vector<uint8_t> h = header_with(points);
        // Bytes before the marker (an ID3 tag, say) count in the offsets.
        h.insert(h.begin(), {'I', 'D', '3', 0});
        // Filled with ones so that the zeros expected below prove the call cleared it.
        FLACDecSeekPoint p{1, 1, 1};
        uint64_t offset = 0;
        uint32_t err = 0;
        EXPECT_EQ(FLACDec_FindSeekPoint(h.data(), static_cast<uint32_t>(h.size()), 4999, &p, &offset, &err), 1u);
        EXPECT_EQ(err, FLACDEC_ERR_NO_SEEK_POINT);
        EXPECT_EQ(offset, h.size());
        EXPECT_EQ(p.sampleNumber, 0u);
        EXPECT_EQ(p.streamOffset, 0u);
        EXPECT_EQ(p.frameSamples, 0u);
    }
}

TEST(SeekPoint, CutHeadersAskForMoreAndOtherInputIsRefused) {
    const std::vector<uint8_t> h = header_with({{0, 0, 4096}, {4096, 4000, 4096}});
    FLACDecSeekPoint p;
    uint64_t offset = 0;
    uint32_t err = 0;
    // Starts at 4, the shortest input that holds the whole marker; 3 bytes give a different error
    // below.
    for (size_t cut = 4; cut < h.size(); ++cut) {
        ASSERT_EQ(FLACDec_FindSeekPoint(h.data(), static_cast<uint32_t>(cut), 5000, &p, &offset, &err), 1u);
        EXPECT_EQ(err, FLACDEC_ERR_BUFFER) << cut;
        // The offset is the length to supply next. It must exceed what was given, so that a caller
        // who reads on makes progress, and must not pass the header's real end.
        EXPECT_GT(offset, cut);
        EXPECT_LE(offset, h.size());
    }
    EXPECT_EQ(FLACDec_FindSeekPoint(h.data(), 3, 0, &p, &offset, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NO_STREAM_MARKER);
    EXPECT_EQ(FLACDec_FindSeekPoint(nullptr, 10, 0, &p, &offset, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NO_INPUT);
    EXPECT_EQ(FLACDec_FindSeekPoint(h.data(), 10, 0, nullptr, &offset, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    // With no place for an error code, the return value alone reports the failure.
    EXPECT_EQ(FLACDec_FindSeekPoint(h.data(), 10, 0, &p, &offset, nullptr), 1u);
}

}  // namespace
