// SPDX-License-Identifier: BSD-3-Clause
// CRC tables and the accounting that every cache load performs.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/reader_core.h"
#include "support/bit_writer.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

TEST(Checksums, TablesAgreeWithBitwiseComputation) {
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        EXPECT_EQ(FLACDec_CRC8_table[i], crc8_bitwise(&b, 1)) << i;
        // Entry i (i * 256 shifted through the polynomial eight times) is the
        // CRC-16 of the single byte i.
        EXPECT_EQ(FLACDec_CRC16_table[i], crc16_bitwise(&b, 1)) << i;
        EXPECT_LT(FLACDec_CRC16_table[i], 65536u);
    }
    for (uint32_t k = 0; k <= 32; ++k) EXPECT_EQ(aui32GetMask[k], k == 32 ? 0xFFFFFFFFu : (1u << k) - 1) << k;
}

TEST(Checksums, ByteArrayUpdatesWalkBackwards) {
    auto inst = make_instance();
    const uint8_t arr[2] = {0x12, 0x34};
    const uint8_t fwd[2] = {0x34, 0x12};
    inst->bs.crc8 = 0;
    inst->bs.crc8Bits = 9;
    FLACDec_CRC8(inst.get(), arr, 2);
    EXPECT_EQ(inst->bs.crc8, crc8_bitwise(fwd, 2));
    EXPECT_EQ(inst->bs.crc8Bits, 0);

    inst->bs.crc16 = 0;
    FLACDec_CRC16(inst.get(), arr, 2);
    EXPECT_EQ(inst->bs.crc16, crc16_bitwise(fwd, 2));

    // Count 0 clears crc8Bits only; a null pointer changes nothing.
    const uint8_t before = inst->bs.crc8;
    inst->bs.crc8Bits = 5;
    FLACDec_CRC8(inst.get(), arr, 0);
    EXPECT_EQ(inst->bs.crc8, before);
    EXPECT_EQ(inst->bs.crc8Bits, 0);
    inst->bs.crc8Bits = 5;
    FLACDec_CRC8(inst.get(), nullptr, 2);
    EXPECT_EQ(inst->bs.crc8Bits, 5);
    const uint32_t c16 = inst->bs.crc16;
    FLACDec_CRC16(inst.get(), arr, 0);
    FLACDec_CRC16(inst.get(), arr, -3);
    EXPECT_EQ(inst->bs.crc16, c16);
    FLACDec_CRC8(nullptr, arr, 2);
    FLACDec_CRC16(nullptr, arr, 2);
}

TEST(Checksums, LoadAccountsTheOutgoingWord) {
    ReaderFixture f;
    f.start({0xB0, 0xB1, 0xB2, 0xB3, 0xC0, 0xC1, 0xC2, 0xC3, 0xD0, 0xD1});
    f.bs().crc8 = 0;
    f.bs().crc16 = 0;
    FLACDec_GetBits_FLAC(f.get(), 32);  // loads b0..b3
    EXPECT_EQ(f.bs().crc16, 0u);
    FLACDec_GetBits_FLAC(f.get(), 8);   // next load adds b0..b3 to both
    const uint8_t first[4] = {0xB0, 0xB1, 0xB2, 0xB3};
    EXPECT_EQ(f.bs().crc16, crc16_bitwise(first, 4));
    EXPECT_EQ(f.bs().crc8, crc8_bitwise(first, 4));
}

TEST(Checksums, PartialAndNothingOwed) {
    ReaderFixture f;
    f.start({0xB0, 0xB1, 0xB2, 0xB3, 0xC0, 0xC1, 0xC2, 0xC3});
    FLACDec_GetBits_FLAC(f.get(), 32);
    f.bs().crc8 = 0;
    f.bs().crc16 = 0;
    f.bs().crc8Bits = 16;
    f.bs().bitsAtLoad = -1;
    FLACDec_GetBits_FLAC(f.get(), 8);
    const uint8_t low2[2] = {0xB2, 0xB3};
    EXPECT_EQ(f.bs().crc8, crc8_bitwise(low2, 2));
    EXPECT_EQ(f.bs().crc16, 0u);
    EXPECT_EQ(f.bs().crc8Bits, 0);

    ReaderFixture g;
    g.start({1, 2, 3, 4, 5, 6});
    FLACDec_GetBits_FLAC(g.get(), 32);
    g.bs().crc8 = 0x55;
    g.bs().crc16 = 0x1234;
    g.bs().crc8Bits = -1;
    g.bs().bitsAtLoad = -1;
    FLACDec_GetBits_FLAC(g.get(), 8);  // short load of two bytes
    EXPECT_EQ(g.bs().crc8, 0x55);
    EXPECT_EQ(g.bs().crc16, 0x1234u);
    EXPECT_EQ(g.bs().crc8Bits, 0);
    EXPECT_EQ(g.bs().bitsAtLoad, 16);
    // The next load adds exactly the two bytes of the short load.
    g.bs().crc16 = 0;
    EXPECT_EQ(FLACDec_GetBits_FLAC(g.get(), 16), 1u);  // refill fails: no accounting
    EXPECT_EQ(g.bs().crc16, 0u);
}

// FF F8 C9 18 00 with its CRC-8 byte C2, through the reset, seeding,
// accounting and flush that the header decoder performs.
TEST(Checksums, FrameHeaderCrc8Example) {
    ReaderFixture f;
    f.start({0xFF, 0xF8, 0xC9, 0x18, 0x00, 0xC2, 0x00, 0x00, 0x00, 0x00});
    f.inst->streamInfo.bitsPerSample = 16;
    f.inst->progress.streamInfoValid = 1;
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_SearchFrameSync(f.get(), &err), 0u);
    err = 0;
    FLACDec_DecodeFrameHeader(f.get(), &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(f.bs().crc8Bits, 0);
    const uint8_t hdr[5] = {0xFF, 0xF8, 0xC9, 0x18, 0x00};
    EXPECT_EQ(crc8_bitwise(hdr, 5), 0xC2);
}

}  // namespace

namespace {

// Runs of whole words of the chunk, taken by the folding path where the processor has
// it and by the tables otherwise: both sums equal the byte-at-a-time update
// rules, from any running value, for every length up to a few hundred bytes.
TEST(Checksums, RunsOfWordsAgreeWithByteUpdates) {
    std::vector<uint8_t> bytes(1024);
    uint32_t seed = 12345;
    for (auto &b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    for (uint32_t n = 0; n <= 700; n += 4) {
        for (uint32_t init : {0u, 0xA5C3u, 0xFFFFu}) {
            const uint8_t *p = bytes.data() + n % 13;
            uint8_t c8 = static_cast<uint8_t>(init);
            uint32_t c16 = init;
            flacdec::crc_add_words(c8, c16, p, n);
            uint32_t r8 = init & 0xFFu, r16 = init;
            for (uint32_t i = 0; i < n; ++i) {
                r8 = FLACDec_CRC8_table[r8 ^ p[i]];
                r16 = ((r16 << 8) & 0xFFFFu) ^ FLACDec_CRC16_table[(r16 >> 8) ^ p[i]];
            }
            ASSERT_EQ(c8, r8) << n << " " << init;
            ASSERT_EQ(c16, r16) << n << " " << init;
        }
    }
}

}  // namespace
