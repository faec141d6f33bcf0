// SPDX-License-Identifier: BSD-3-Clause
#include "support/reader_state.h"

#include <gtest/gtest.h>

namespace flacdec_test {

// Every field but the chunk pointer, which points into each instance's own
// input.
void expect_same_reader_state(const FLACDecBitStream &a, const FLACDecBitStream &b, const std::string &what) {
    EXPECT_EQ(a.cache, b.cache) << what;
    EXPECT_EQ(a.bitsLeft, b.bitsLeft) << what;
    EXPECT_EQ(a.bytePos, b.bytePos) << what;
    EXPECT_EQ(a.bufferFill, b.bufferFill) << what;
    EXPECT_EQ(a.chunkStart, b.chunkStart) << what;
    EXPECT_EQ(a.endOfData, b.endOfData) << what;
    EXPECT_EQ(a.crc8, b.crc8) << what;
    EXPECT_EQ(a.crc16, b.crc16) << what;
    EXPECT_EQ(a.bitsAtLoad, b.bitsAtLoad) << what;
    EXPECT_EQ(a.crc8Bits, b.crc8Bits) << what;
}

}  // namespace flacdec_test
