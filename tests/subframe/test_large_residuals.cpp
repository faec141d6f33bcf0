// SPDX-License-Identifier: BSD-3-Clause
// Rice codes whose folded value is 2^30 or more, read through the reader
// rather than the bulk decoder: FLACDec_ReadResidualSamples with the
// library's readers (quotients longer than a bulk window), the same through
// slots the host installed, and a whole residual section through those slots.
// Every residual must come back as the encoder folded it, up to INT32_MIN.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/bit_writer.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

struct LargeCase {
    const char *name;
    unsigned k;
    int32_t residual;  // folded: 2r for r >= 0, -2r - 1 below
};

// With k = 20 the quotients run to thousands of zeros, which the bulk decoder
// hands back to the reader; with k >= 30 they are short.
const LargeCase kCases[] = {
    {"u=2^30", 20, 1 << 29},
    {"u=2^30+1", 20, -(1 << 29) - 1},
    {"u=2^31-1", 20, -(1 << 30)},
    {"u=2^31", 20, 1 << 30},
    {"u=2^31+1", 20, -(1 << 30) - 1},
    {"u=2^32-2", 20, INT32_MAX},
    {"u=2^32-1", 20, INT32_MIN},
    {"k30 u=2^31", 30, 1 << 30},
    {"k30 u=3*2^30", 30, 0x60000000},
    {"k30 u=2^32-1", 30, INT32_MIN},
    {"k31 u=2^32-2", 31, INT32_MAX},
    {"k32 u=2^31", 32, 1 << 30},
    {"k32 u=2^32-1", 32, INT32_MIN},
};

// The large value between small ones, twice.
std::vector<int32_t> residuals_of(const LargeCase &c) { return {5, c.residual, -3, c.residual, 0}; }

std::vector<uint8_t> padded(BitWriter &w) {
    std::vector<uint8_t> bytes = w.take();
    bytes.resize(bytes.size() + 8, 0);
    return bytes;
}

std::vector<int32_t> read_samples(const LargeCase &c, bool hostSlots) {
    const std::vector<int32_t> values = residuals_of(c);
    BitWriter w;
    w.bits(0, 3);  // off a byte boundary
    for (int32_t r : values) w.rice(r, c.k);
    ReaderFixture f;
    f.start(padded(w));
    FLACDec_GetBits_FLAC(f.get(), 3);
    std::vector<int32_t> out(values.size(), 777);
    const ScopedSlots slots(hostSlots ? Slots::forwarding() : Slots::library());
    EXPECT_EQ(FLACDec_ReadResidualSamples(f.get(), out.data(), static_cast<uint32_t>(out.size()), c.k), 1u);
    return out;
}

TEST(LargeResiduals, ReadResidualSamplesWithTheLibrarysReaders) {
    for (const LargeCase &c : kCases) EXPECT_EQ(read_samples(c, false), residuals_of(c)) << c.name;
}

TEST(LargeResiduals, ReadResidualSamplesThroughHostSlots) {
    for (const LargeCase &c : kCases) EXPECT_EQ(read_samples(c, true), residuals_of(c)) << c.name;
}

TEST(LargeResiduals, ResidualSectionThroughHostSlots) {
    for (const LargeCase &c : kCases) {
        if (c.k > 30) continue;  // a section's parameters end at 30
        const std::vector<int32_t> values = residuals_of(c);
        BitWriter w;
        w.bits(1, 2).bits(0, 4).bits(c.k, 5);  // 5-bit parameters, one partition
        for (int32_t r : values) w.rice(r, c.k);
        ReaderFixture f;
        f.start(padded(w));
        f.inst->frameInfo.blockSize = static_cast<uint32_t>(values.size());
        f.inst->ch.currentChannel = 0;
        uint32_t err = 0;
        {
            const ScopedSlots slots(Slots::forwarding());
            FLACDec_DecodeResidual(f.get(), f.get(), 0, &err);
        }
        EXPECT_EQ(err, 0u) << c.name;
        const int32_t *got = f.inst->ch.channelBuffer[0];
        EXPECT_EQ(std::vector<int32_t>(got, got + values.size()), values) << c.name;
    }
}

}  // namespace
