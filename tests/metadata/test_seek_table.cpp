// SPDX-License-Identifier: BSD-3-Clause
// The seek-table reader: points read into the one record, the remainder of
// the body passed over, and input that ends inside a point.
#include <gtest/gtest.h>

#include "bitstream/reader_core.h"
#include "metadata/metadata_stream.h"

using namespace flacdec_test;

namespace {

// Builds seek-table bodies from known points, runs FLACDec_ParseSeekTable over them and checks the
// result, the record and where the reader stops. The bodies and the expected records come from the
// same generator, so a test needs only a point's index to know what should be left. Several tests
// put this word directly behind the body: reading it back intact shows that exactly the declared
// length was consumed.
constexpr uint32_t kAfterBody = 0x600DF00Du;

// Each field depends on i, and both 64-bit fields have non-zero high and low halves, so a stale
// point or a lost half shows. Point 2 is {0x200002000, 0x10000000BA2, 4094}.
FLACDecSeekPoint point_number(uint32_t i) {
    return {0x0000000100000000ull * i + 4096u * i, 0x10000000000ull + 1489u * i, 4096u - i};
}

// 64 + 64 + 16 bits make the 18 bytes that the lengths in these tests are divided by.
void put_point(BitWriter &w, const FLACDecSeekPoint &p) {
    w.bits(p.sampleNumber, 64).bits(p.streamOffset, 64).bits(p.frameSamples, 16);
}

// A body of `length` bytes: as many numbered points as fit, then filler.
std::vector<uint8_t> seek_body(uint32_t length) {
    BitWriter w;
    // Numbering starts at 1, so the last whole point has index length / 18: 40 bytes hold points 1
    // and 2, then 4 filler bytes.
    for (uint32_t i = 1; i <= length / 18; ++i) put_point(w, point_number(i));
    while (w.size() < length) w.byte(0xEE);
    return w.take();
}

void expect_point(const FLACDecSeekPoint &got, const FLACDecSeekPoint &want) {
    EXPECT_EQ(got.sampleNumber, want.sampleNumber);
    EXPECT_EQ(got.streamOffset, want.streamOffset);
    EXPECT_EQ(got.frameSamples, want.frameSamples);
}

// The last value does not fit in 16 bits, so no point read from a stream can produce it.
const FLACDecSeekPoint kUntouched{0xAAAAAAAAAAAAAAAAull, 0xBBBBBBBBBBBBBBBBull, 0xCCCCCCCCu};

class SeekTableLength : public testing::TestWithParam<uint32_t> {};

TEST_P(SeekTableLength, ReadsThePointsAndPassesOverTheRest) {
    const uint32_t length = GetParam();
    BitWriter w;
    w.bytes(seek_body(length)).bits(kAfterBody, 32);
    ReaderFixture f;
    f.start(w.take());
    FLACDecSeekPoint p = kUntouched;
    EXPECT_EQ(FLACDec_ParseSeekTable(&p, f.get(), length), 0u);
    // Each point overwrites the one before, so the last whole one remains: point 3 for 54 bytes.
    // With 17 bytes none fits and the record keeps its old values.
    expect_point(p, length >= 18 ? point_number(length / 18) : kUntouched);
    EXPECT_EQ(flacdec::bit_position(f.bs()), 8ull * length);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 32), kAfterBody);
}

// 17 and 35 stop one byte short of a whole point, the longest possible remainder; 1800 is exactly
// 100 points.
INSTANTIATE_TEST_SUITE_P(Lengths, SeekTableLength, testing::Values(0u, 17u, 18u, 40u, 54u, 35u, 1800u),
                         [](const testing::TestParamInfo<uint32_t> &i) { return std::to_string(i.param); });

TEST(SeekTable, HighHalvesComeFirst) {
    // Swapped halves would turn 1 << 32 into 1.
    for (const FLACDecSeekPoint &want : {FLACDecSeekPoint{1ull << 32, 1ull << 32, 0xFFFF},
                                         FLACDecSeekPoint{~0ull, ~0ull, 0},  // placeholder point
                                         FLACDecSeekPoint{0xFFFFFFFFull, 0x80000000ull, 1}}) {
        BitWriter w;
        put_point(w, want);
        ReaderFixture f;
        f.start(w.take());
        FLACDecSeekPoint p = kUntouched;
        EXPECT_EQ(FLACDec_ParseSeekTable(&p, f.get(), 18), 0u);
        expect_point(p, want);
    }
}

TEST(SeekTable, InputEndingInsideAPoint) {
    // 9 and 27 end midway through a point, 35 one byte before the second is complete, 36 exactly
    // between two points and 37 one byte into the third.
    for (const size_t present : std::vector<size_t>{0, 9, 27, 35, 36, 37}) {
        SCOPED_TRACE(present);
        std::vector<uint8_t> body = seek_body(54);
        body.resize(present);
        ReaderFixture f;
        f.start(body);
        FLACDecSeekPoint p = kUntouched;
        EXPECT_EQ(FLACDec_ParseSeekTable(&p, f.get(), 54), 1u);
        EXPECT_EQ(f.bs().endOfData, 1u);
    }
}

TEST(SeekTable, InputEndingInsideTheRemainder) {
    std::vector<uint8_t> body = seek_body(40);
    // Both points (36 bytes) are present and only the filler is cut, which does not fail the
    // parse.
    body.resize(38);
    ReaderFixture f;
    f.start(body);
    FLACDecSeekPoint p = kUntouched;
    EXPECT_EQ(FLACDec_ParseSeekTable(&p, f.get(), 40), 0u);
    expect_point(p, point_number(2));
    EXPECT_EQ(FLACDec_BytesRemaining(f.get()), 1u);
}

// The remainder is measured across a refill of the reader's chunk.
TEST(SeekTable, BodyBeyondTheFirstChunk) {
    const uint32_t chunk = flacdec::kChunkBytes;
    // In order, the chunk ends inside the word after the body, right after the second point,
    // inside the second point, inside the first, and just before the body; the last start lies
    // well past it.
    for (const uint32_t bodyStart : {chunk - 50, chunk - 36, chunk - 20, chunk - 1, chunk, chunk + 77}) {
        SCOPED_TRACE(bodyStart);
        BitWriter w;
        w.bytes(seek_body(47)).bits(kAfterBody, 32);
        std::vector<uint8_t> input(bodyStart, 0x55);
        input.insert(input.end(), w.data().begin(), w.data().end());
        ReaderFixture f;
        f.start(input);
        FLACDec_BSSkipBytes_FLAC(f.get(), bodyStart);
        FLACDecSeekPoint p = kUntouched;
        EXPECT_EQ(FLACDec_ParseSeekTable(&p, f.get(), 47), 0u);
        expect_point(p, point_number(2));
        EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 32), kAfterBody);
    }
}

TEST(SeekTable, NullArguments) {
    ReaderFixture f;
    f.start(seek_body(18));
    EXPECT_EQ(FLACDec_ParseSeekTable(nullptr, f.get(), 18), 1u);
    // The null record is refused before any bit is consumed.
    EXPECT_EQ(flacdec::bit_position(f.bs()), 0u);
    EXPECT_EQ(f.bs().bytePos, flacdec::kChunkBytes);
    FLACDecSeekPoint p = kUntouched;
    EXPECT_EQ(FLACDec_ParseSeekTable(&p, nullptr, 18), 1u);
    expect_point(p, kUntouched);
}

TEST(SeekTable, EmptySlotsFallBackToTheLibraryReader) {
    BitWriter w;
    w.bytes(seek_body(20)).bits(kAfterBody, 32);
    ReaderFixture f;
    f.start(w.take());
    FLACDecSeekPoint p = kUntouched;
    {
        // 20 bytes are one point and a 2-byte remainder, so the parse has both to read fields and
        // to skip.
        Slots empty = Slots::library();
        empty.bits = nullptr;
        empty.skip = nullptr;
        const ScopedSlots slots(empty);
        EXPECT_EQ(FLACDec_ParseSeekTable(&p, f.get(), 20), 0u);
    }
    expect_point(p, point_number(1));
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 32), kAfterBody);
}

}  // namespace
