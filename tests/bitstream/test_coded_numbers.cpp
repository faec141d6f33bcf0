// SPDX-License-Identifier: BSD-3-Clause
// UTF-8-style frame numbers and the unary code.
#include <gtest/gtest.h>

#include "bitstream/reader_core.h"
#include "support/bit_writer.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

// Feeds short byte strings to the two coded-number readers and the unary reader, and checks both
// the decoded value and how much input each call used. Rows of the case tables are run on fresh
// ReaderFixture objects, so no cache or position carries over between them. The other tests cover
// boundary values written by BitWriter, null arguments, the end of the input, and the same unary
// data read under two sets of slots.
struct Utf8Case {
    std::vector<uint8_t> bytes;
    uint64_t narrow;  // 32-bit reader's value (0xFFFFFFFF: invalid)
    uint64_t wide;    // 64-bit reader's value (~0: invalid)
    uint32_t consumed;
};

TEST(CodedNumbers, Table) {
    const uint64_t inv = ~0ull;
    // The row C2 C1 gives (2 << 6) | 1 = 129: the second byte contributes its low six bits even
    // though its top two bits are not 10.
    const Utf8Case cases[] = {
        {{0x41}, 65, 65, 1},
        {{0xC2, 0x80}, 128, 128, 2},
        {{0xE0, 0xA0, 0x80}, 2048, 2048, 3},
        {{0xE2, 0x82, 0xAC}, 8364, 8364, 3},
        {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 0x7FFFFFFF, 0x7FFFFFFF, 6},
        {{0xC2, 0xC1}, 129, 129, 2},
        {{0x80}, 0xFFFFFFFF, inv, 1},
        {{0xBE}, 0xFFFFFFFF, inv, 1},
        {{0xBF}, 0xFFFFFFFF, inv, 1},
        {{0xFF}, 0xFFFFFFFF, inv, 1},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> in = c.bytes;
        // The padding keeps a short case away from the end of the input, so only the code itself
        // decides how many bytes are used.
        in.resize(in.size() + 8, 0x80);
        ReaderFixture f;
        f.start(in);
        uint32_t v = 0;
        FLACDec_ReadUTF8(f.get(), &v);
        EXPECT_EQ(v, static_cast<uint32_t>(c.narrow)) << int(c.bytes[0]);
        EXPECT_EQ(get_bitstream_bytes_used(f.get()), c.consumed);
        ReaderFixture g;
        g.start(in);
        uint32_t w[2] = {0, 0};
        FLACDec_ReadUTF8_uint64(g.get(), w);
        // The low word is stored first. The high word is widened before the shift, as shifting a
        // 32-bit value by 32 is undefined.
        EXPECT_EQ(w[0] | (uint64_t(w[1]) << 32), c.wide) << int(c.bytes[0]);
        EXPECT_EQ(get_bitstream_bytes_used(g.get()), c.consumed);
    }
}

TEST(CodedNumbers, SevenByteFormIsWideOnly) {
    // After FE come six bytes of six bits each; 0x84 supplies 4 << 30 = 2^32, hence low word 0 and
    // high word 1.
    const std::vector<uint8_t> in = {0xFE, 0x84, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
    ReaderFixture f;
    f.start(in);
    uint32_t w[2] = {9, 9};
    FLACDec_ReadUTF8_uint64(f.get(), w);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 1u);
    ReaderFixture g;
    g.start(in);
    uint32_t v = 0;
    FLACDec_ReadUTF8(g.get(), &v);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(get_bitstream_bytes_used(g.get()), 1u);
    // Null arguments read nothing.
    FLACDec_ReadUTF8(g.get(), nullptr);
    FLACDec_ReadUTF8_uint64(nullptr, w);
    EXPECT_EQ(get_bitstream_bytes_used(g.get()), 1u);
}

TEST(CodedNumbers, WriterRoundTrip) {
    // The values sit on both sides of each change in coded length, for example 127 in one byte and
    // 128 in two.
    for (uint64_t v : {0ull, 127ull, 128ull, 2047ull, 2048ull, 65535ull, 65536ull, (1ull << 21) - 1, 1ull << 21,
                       (1ull << 26) - 1, 1ull << 26, (1ull << 31) - 1, 1ull << 31, (1ull << 36) - 1}) {
        BitWriter w;
        w.utf8(v).bits(0, 32);
        ReaderFixture f;
        f.start(w.take());
        uint32_t out[2];
        FLACDec_ReadUTF8_uint64(f.get(), out);
        EXPECT_EQ(out[0] | (uint64_t(out[1]) << 32), v);
    }
}

struct UnaryCase {
    std::vector<uint8_t> bytes;
    uint32_t preReadBits;  // bits read before the unary code
    uint32_t expect;
    // Each row has expect + 1 here, because the terminating 1 bit is consumed along with the
    // zeros.
    uint32_t bitsConsumed;  // by the unary read
};

TEST(CodedNumbers, Unary) {
    const UnaryCase cases[] = {
        {{0x10, 0, 0, 0, 0}, 0, 3, 4},      // 0001
        {{0x80, 0, 0, 0, 0}, 0, 0, 1},      // 1
        {{0x00, 0x00, 0x00, 0x00, 0x01}, 0, 39, 40},  // across a load
        {{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, 8, 56, 57},
    };
    for (const auto &c : cases) {
        ReaderFixture f;
        f.start(c.bytes);
        FLACDec_GetBits_FLAC(f.get(), c.preReadBits);
        const uint64_t before = flacdec::bit_position(f.bs());
        uint32_t n = 77;
        FLACDec_GetUnary(f.get(), &n);
        EXPECT_EQ(n, c.expect);
        EXPECT_EQ(flacdec::bit_position(f.bs()) - before, c.bitsConsumed);
    }
}

TEST(CodedNumbers, UnaryAtEndOfData) {
    // Five 0 bits, then the input ends: the count read so far is stored.
    ReaderFixture f;
    // 0xE0 is 11100000, so reading three bits leaves exactly the five zeros.
    f.start({0xE0});
    FLACDec_GetBits_FLAC(f.get(), 3);
    uint32_t n = 0;
    FLACDec_GetUnary(f.get(), &n);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(f.bs().endOfData, 1u);
    // Already at the end with an empty cache: 0, nothing consumed.
    FLACDec_GetUnary(f.get(), &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f.bs().bitsLeft, 0u);
    FLACDec_GetUnary(nullptr, &n);
}

// The unary reader through host-installed slots gives the same answers as
// the library's inline reader.

TEST(CodedNumbers, UnaryThroughForeignSlotMatches) {
    // The bytes hold the counts 23, 2, 41, 3 and 6 in exactly 80 bits, so the last three of the
    // eight reads compare behaviour past the end.
    const std::vector<uint8_t> data = {0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08, 0x81};
    std::vector<uint32_t> direct, viaSlot;
    for (int pass = 0; pass < 2; ++pass) {
        ReaderFixture f;
        f.start(data);
        const ScopedSlots slots(pass == 1 ? Slots::forwarding() : Slots::library());
        for (int i = 0; i < 8; ++i) {
            uint32_t n;
            FLACDec_GetUnary(f.get(), &n);
            (pass ? viaSlot : direct).push_back(n);
        }
    }
    EXPECT_EQ(direct, viaSlot);
}

}  // namespace
