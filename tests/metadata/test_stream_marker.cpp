// SPDX-License-Identifier: BSD-3-Clause
// The stream-marker search: where it finds "fLaC", when it gives up, and what
// it leaves in the dispatch slots.
#include <gtest/gtest.h>

#include "bitstream/reader_core.h"
#include "metadata/metadata_stream.h"

using namespace flacdec_test;

namespace {

// Runs the marker search over small inputs held in memory and checks its result, its error word,
// the reader position and the dispatch slots. Each table row becomes one named test, which loads
// the input, empties the slots and lets the search install the readers itself. A match must leave
// the reader right behind the four marker bytes; a failed search must have run into the end of the
// data. A separate test covers a null instance.
struct MarkerCase {
    const char *name;
    std::vector<uint8_t> input;
    uint32_t result;
    uint32_t error;         // 0xEEEE: left as it was
    uint64_t bitsAfter;     // reader position after a match
};

void PrintTo(const MarkerCase &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<MarkerCase> marker_cases() {
    const std::vector<uint8_t> m = marker_bytes();
    const std::vector<uint8_t> junk10 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // bitsAfter is eight times the byte offset of the marker's end. In AfterAPartialMarker the
    // bytes "fLa" fail at the second 'f', which must count as a new start: the match covers bytes
    // 3 to 6 and ends at 7 * 8 = 56 bits.
    return {
        {"AtOffsetZero", concat(m, {0x80, 0, 0, 0}), 0, 0xEEEE, 32},
        {"MarkerIsTheWholeInput", m, 0, 0xEEEE, 32},
        {"AfterTenBytes", concat(junk10, concat(m, {1, 2})), 0, 0xEEEE, 8 * 14},
        {"AfterAPartialMarker", concat({'f', 'L', 'a', 'f', 'L'}, concat({'a', 'C'}, {0})), 0, 0xEEEE, 8 * 7},
        {"AfterMoreThanOneChunk", concat(std::vector<uint8_t>(600001, 'f'), m), 0, 0xEEEE, 8 * 600005ull},
        {"EmptyInput", {}, 1, FLACDEC_ERR_NO_STREAM_MARKER, 0},
        {"OneByte", {'f'}, 1, FLACDEC_ERR_NO_STREAM_MARKER, 0},
        {"ThreeBytesOfTheMarker", {'f', 'L', 'a'}, 1, FLACDEC_ERR_NO_STREAM_MARKER, 0},
        {"EndsInsideTheMarker", concat(junk10, {'f', 'L', 'a'}), 1, FLACDEC_ERR_NO_STREAM_MARKER, 0},
        {"NoMarkerAtAll", std::vector<uint8_t>(5000, 'C'), 1, FLACDEC_ERR_NO_STREAM_MARKER, 0},
        {"OtherCase", {'f', 'l', 'a', 'c', 'F', 'L', 'A', 'C'}, 1, FLACDEC_ERR_NO_STREAM_MARKER, 0},
    };
}

class StreamMarker : public testing::TestWithParam<MarkerCase> {};

TEST_P(StreamMarker, FindsOrRejects) {
    const MarkerCase &c = GetParam();
    ReaderFixture f;
    f.start(c.input);
    // Starting from empty slots, a reader found there afterwards can only have been put in by the
    // search.
    const ScopedSlots slots(Slots::empty());
    // Any value but 0 will do: the check below then shows that the search clears the field.
    f.bs().crc8Bits = 17;
    uint32_t err = 0xEEEE;
    EXPECT_EQ(FLACDec_SearchStreamSync(f.get(), &err), c.result);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(f.bs().crc8Bits, 0);
    // The two readers the search uses are installed before it reads.
    EXPECT_EQ(FLACDecGetBits, &FLACDec_GetBits_FLAC);
    EXPECT_EQ(FLACDecGetBit, &FLACDec_GetBit_FLAC);
    if (c.result == 0) {
        EXPECT_EQ(flacdec::bit_position(f.bs()), c.bitsAfter);
        EXPECT_EQ(FLACDecGetSgndBits, &FLACDec_GetSgndBits_FLAC);
        EXPECT_EQ(FLACDecBSSkipBytes, &FLACDec_BSSkipBytes_FLAC);
        EXPECT_EQ(f.bs().endOfData, 0u);
    } else {
        EXPECT_EQ(f.bs().endOfData, 1u);
        // A failed search leaves the slots it did not need empty.
        EXPECT_EQ(FLACDecGetSgndBits, nullptr);
        EXPECT_EQ(FLACDecBSSkipBytes, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamMarker, testing::ValuesIn(marker_cases()),
                         [](const testing::TestParamInfo<MarkerCase> &i) { return std::string(i.param.name); });

TEST(StreamMarkerNull, NullInstance) {
    uint32_t err = 0;
    EXPECT_EQ(FLACDec_SearchStreamSync(nullptr, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
}

}  // namespace
