// SPDX-License-Identifier: BSD-3-Clause
// The bit reader: chunks, the three readers, skip, alignment, positions and
// end-of-data rules, checked against the examples and a trivial reference.
#include <gtest/gtest.h>

#include <random>

#include "bitstream/reader_core.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

// Feeds small hand-made inputs and one random one to the bit reader through a fixture, then checks
// both the value each read returns and the state it leaves behind. That state is a cache of up to
// 32 bits, refilled up to four bytes at a time from a staged chunk, which is itself refilled from
// the input. bitsLeft counts the unread cache bits and bytePos the next chunk byte to load, so the
// checks depend on the exact order of reads. Failure cases follow the same path down to a refill
// that delivers nothing.
std::vector<uint8_t> iota_bytes(size_t n, uint8_t first = 0x10) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// Reads bits straight from the byte array: the reference for the reader.
struct ReferenceReader {
    // Held by reference, so the vector must outlive this reader and must not be resized while it
    // is in use.
    const std::vector<uint8_t> &d;
    uint64_t pos = 0;
    // Takes the highest bit of each byte first: bit 12 is in byte 1, shifted down by 7 - 4 = 3.
    // There is no bounds check, so the caller must stop before the data ends.
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++pos) v = (v << 1) | ((d[pos / 8] >> (7 - pos % 8)) & 1u);
        return v;
    }
};

TEST(BitReader, FirstReadStagesAndLoadsFourBytes) {
    ReaderFixture f;
    f.start(iota_bytes(10, 0xA0));
    // Bytes A0 A1 A2 A3 are loaded and the top 12 bits, A0 and the A of A1, are returned. That
    // leaves 32 - 12 = 20 bits, and the position rounds 12 bits up to 2 bytes.
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 12), 0xA0Au);
    EXPECT_EQ(f.bs().bytePos, 4u);
    EXPECT_EQ(f.bs().bufferFill, 10u);
    EXPECT_EQ(f.bs().bitsLeft, 20u);
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), 2u);
}

TEST(BitReader, ZeroBitReadChangesNothing) {
    ReaderFixture f;
    f.start(iota_bytes(8));
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 0), 0u);
    EXPECT_EQ(f.bs().bitsLeft, 0u);
    // Before the first load bytePos stands at the end of the chunk, which makes the first
    // non-empty read fetch input. A zero-bit read must not trigger that fetch.
    EXPECT_EQ(f.bs().bytePos, flacdec::kChunkBytes);
    EXPECT_EQ(FLACDec_GetSgndBits_FLAC(f.get(), 0), 0);
    FLACDec_GetBits_FLAC(f.get(), 32);
    // Loading is lazy: spending the whole word leaves the cache empty, and the next non-empty read
    // brings in the following one.
    EXPECT_EQ(f.bs().bitsLeft, 0u);
    FLACDec_GetBits_FLAC(f.get(), 8);
    EXPECT_EQ(f.bs().bitsLeft, 24u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 0), 0u);
    EXPECT_EQ(f.bs().bitsLeft, 24u);
}

TEST(BitReader, ThirtyTwoBitsOnEmptyCacheAreTheNextWord) {
    ReaderFixture f;
    f.start({0xDE, 0xAD, 0xBE, 0xEF, 0x01});
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 32), 0xDEADBEEFu);
    EXPECT_EQ(f.bs().bitsLeft, 0u);
}

TEST(BitReader, ReadSpanningTwoLoads) {
    ReaderFixture f;
    f.start({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    FLACDec_GetBits_FLAC(f.get(), 20);  // leaves 12 bits: 0x678
    EXPECT_EQ(f.bs().bitsLeft, 12u);
    // The 12 cached bits 0x678 become the high part and the top 8 bits of the next word, 0x9A, the
    // low part. 32 - 8 = 24 bits remain.
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 20), (0x678u << 8) | 0x9Au);
    EXPECT_EQ(f.bs().bitsLeft, 24u);
}

TEST(BitReader, EndOfDataAfterShortLoad) {
    ReaderFixture f;
    f.start({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 32), 0x01020304u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 16), 0x0506u);
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), 6u);
    // The read that meets the end returns 1, whatever its width, and sets endOfData. Later reads
    // that the cache cannot serve return 0, so a caller has to check the flag rather than the
    // value.
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 1), 1u);  // failing refill
    EXPECT_EQ(f.bs().endOfData, 1u);
    // The 1 is a flag that the input has run out, not a count: all six bytes are consumed here.
    EXPECT_EQ(FLACDec_BytesRemaining(f.get()), 1u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 8), 0u);
    EXPECT_EQ(FLACDec_GetBit_FLAC(f.get(), 1), 0u);
    EXPECT_EQ(FLACDec_GetSgndBits_FLAC(f.get(), 8), 0);
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), 6u);
    EXPECT_EQ(f.bs().bufferFill, 0u);
}

// A refill that delivers nothing leaves the chunk where it was: the position
// still counts from the input's first byte, the partly read fifth byte
// included, whichever reader ran past the end.
TEST(BitReader, RefillThatDeliversNothingKeepsThePosition) {
    using Read = uint32_t (*)(FLACDecInstance *, uint32_t);
    // The lambda casts the signed result so that both readers fit one function pointer type and
    // run through the same checks.
    const std::pair<const char *, Read> readers[] = {
        {"unsigned", &FLACDec_GetBits_FLAC},
        {"signed",
         [](FLACDecInstance *in, uint32_t n) { return static_cast<uint32_t>(FLACDec_GetSgndBits_FLAC(in, n)); }},
    };
    for (const auto &[name, read] : readers) {
        ReaderFixture f;
        f.start({1, 2, 3, 4, 5, 6});
        EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 32), 0x01020304u) << name;
        EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 1), 0u) << name;  // short load of bytes 5 and 6
        EXPECT_EQ(get_bitstream_bytes_used(f.get()), 5u) << name;
        EXPECT_EQ(read(f.get(), 20), 1u) << name;  // needs 5 bits more than the input holds
        EXPECT_EQ(f.bs().endOfData, 1u) << name;
        // 48 input bits less the 33 read leave 15, and the failed 20-bit read consumes none of
        // them.
        EXPECT_EQ(f.bs().bitsLeft, 15u) << name;
        EXPECT_EQ(get_bitstream_bytes_used(f.get()), 5u) << name;
    }
}

TEST(BitReader, FailingRefillInsideSignedReadReturnsPlainOne) {
    ReaderFixture f;
    f.start({0xFF});
    EXPECT_EQ(FLACDec_GetSgndBits_FLAC(f.get(), 8), -1);
    // The failure value skips sign extension. Once endOfData is set, the next read gives 0
    // instead.
    EXPECT_EQ(FLACDec_GetSgndBits_FLAC(f.get(), 4), 1);  // not sign-extended
    EXPECT_EQ(FLACDec_GetSgndBits_FLAC(f.get(), 4), 0);
}

TEST(BitReader, EmptyInput) {
    ReaderFixture f;
    f.start({});
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), 0u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 3), 1u);
    EXPECT_EQ(f.bs().endOfData, 1u);
    EXPECT_EQ(FLACDec_BytesRemaining(f.get()), 1u);
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), 0u);  // never past the input's end
}

TEST(BitReader, EndOfDataServesCachedBits) {
    ReaderFixture f;
    f.start({0xAB, 0xCD});
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 0), 0u);
    // Load the two bytes, then make the next load fail with 16 bits cached.
    EXPECT_EQ(FLACDec_GetBit_FLAC(f.get(), 1), 1u);
    FLACDec_GetBits_FLAC(f.get(), 15);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 1), 1u);  // fails: endOfData
    // A failed refill leaves the cached word itself intact, so restoring bitsLeft makes AB CD
    // readable again.
    f.bs().bitsLeft = 16;                               // put the word back in view
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 8), 0xABu);
    f.bs().bitsLeft = 16;
    // After the end of data a read is served only if the cache holds all of it. 24 bits exceed the
    // 16 cached, so the result is 0 and nothing is consumed.
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 24), 0u);
    EXPECT_EQ(f.bs().bitsLeft, 16u);
}

TEST(BitReader, SignedReads) {
    struct Case {
        uint8_t byte;
        uint32_t n;
        int32_t expect;
    } cases[] = {{0xB0, 5, -10}, {0x68, 5, 13}, {0x80, 1, -1}, {0x7F, 8, 127}, {0x80, 8, -128}};
    for (const Case &c : cases) {
        ReaderFixture f;
        f.start({c.byte, 0, 0, 0});
        EXPECT_EQ(FLACDec_GetSgndBits_FLAC(f.get(), c.n), c.expect) << int(c.byte) << " " << c.n;
    }
    ReaderFixture f;
    f.start({0x80, 0, 0, 1});
    EXPECT_EQ(FLACDec_GetSgndBits_FLAC(f.get(), 32), static_cast<int32_t>(0x80000001u));
}

TEST(BitReader, SkipWithinCache) {
    ReaderFixture f;
    f.start(iota_bytes(16));
    FLACDec_GetBits_FLAC(f.get(), 16);  // 16 cached
    FLACDec_BSSkipBytes_FLAC(f.get(), 1);
    EXPECT_EQ(f.bs().bitsLeft, 8u);
    ReaderFixture g;
    g.start(iota_bytes(16));
    // The 13 cached bits are the last 5 of byte 2 and all of byte 3. Skipping one byte counts from
    // the next byte boundary, so both parts go and the next read returns byte 4, 0x14, without the
    // skip having loaded anything.
    FLACDec_GetBits_FLAC(g.get(), 19);  // 13 cached
    const uint32_t pos = g.bs().bytePos;
    FLACDec_BSSkipBytes_FLAC(g.get(), 1);
    EXPECT_EQ(g.bs().bitsLeft, 0u);
    EXPECT_EQ(g.bs().bytePos, pos);
    EXPECT_EQ(FLACDec_GetBits_FLAC(g.get(), 8), 0x14u);
}

TEST(BitReader, SkipPastEndSetsExhaustedNotEndOfData) {
    ReaderFixture f;
    f.start(iota_bytes(10));
    FLACDec_GetBits_FLAC(f.get(), 8);
    FLACDec_BSSkipBytes_FLAC(f.get(), 100);
    // Running out during a skip marks only the input as exhausted. endOfData is left for the next
    // read that fails, which the last two checks confirm.
    EXPECT_EQ(f.bs().endOfData, 0u);
    EXPECT_EQ(FLACDec_BytesRemaining(f.get()), 1u);
    EXPECT_LE(get_bitstream_bytes_used(f.get()), 10u);
    // A second skip after the failed refill stays put as well.
    FLACDec_BSSkipBytes_FLAC(f.get(), 5);
    EXPECT_LE(get_bitstream_bytes_used(f.get()), 10u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 8), 1u);
    EXPECT_EQ(f.bs().endOfData, 1u);
}

TEST(BitReader, ByteAlign) {
    ReaderFixture f;
    f.start(iota_bytes(8));
    FLACDec_GetBits_FLAC(f.get(), 12);
    EXPECT_EQ(f.bs().bitsLeft, 20u);
    FLACDec_ByteAlign(f.get());
    // Only the 4 bits left of the half-read byte are dropped, 20 to 16. On a boundary the call
    // changes nothing, so repeating it is harmless.
    EXPECT_EQ(f.bs().bitsLeft, 16u);
    FLACDec_ByteAlign(f.get());
    EXPECT_EQ(f.bs().bitsLeft, 16u);
}

TEST(BitReader, NullInstanceAndInput) {
    uint32_t err = 0;
    EXPECT_EQ(FLACDec_InitBitStream(nullptr, nullptr, 0, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    auto inst = make_instance();
    err = 0;
    EXPECT_EQ(FLACDec_InitBitStream(inst.get(), nullptr, 10, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NO_INPUT);
    const uint8_t b = 0;
    err = 77;
    // A valid pointer with length 0 is accepted as empty input, while a null pointer is refused
    // whatever the length.
    EXPECT_EQ(FLACDec_InitBitStream(inst.get(), &b, 0, &err), 0u);
    EXPECT_EQ(err, 77u);  // untouched on success
    // The return convention is the reverse of FLACDec_InitBitStream: here 1 means success and 0 a
    // null instance.
    EXPECT_EQ(FLACDec_BSInit(nullptr), 0u);
    EXPECT_EQ(FLACDec_BSInit(inst.get()), 1u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(nullptr, 8), 0u);
    EXPECT_EQ(FLACDec_GetBit_FLAC(nullptr, 1), 0u);
    EXPECT_EQ(FLACDec_GetSgndBits_FLAC(nullptr, 8), 0);
    FLACDec_BSSkipBytes_FLAC(nullptr, 8);
    EXPECT_EQ(get_bitstream_bytes_used(nullptr), 1u);
    EXPECT_EQ(FLACDec_BytesRemaining(nullptr), 0u);
}

TEST(BitReader, GetDataAndDataInit) {
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    FLACDecInputData w{src, 5, 5, 0};
    uint8_t dst[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(FLACDec_GetData(dst, 3, &got, &w), 0u);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(w.remainingBytes, 2u);
    EXPECT_EQ(FLACDec_GetData(dst, 3, &got, &w), 0u);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(dst[0], 4);
    // Handing out the last bytes does not set exhausted, even with nothing remaining. It takes a
    // further call that delivers 0 bytes.
    EXPECT_EQ(w.exhausted, 0u);
    FLACDec_GetData(dst, 3, &got, &w);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(w.exhausted, 1u);
    uint32_t rec[2] = {7, 7};
    FlacDec_GetDataInit(rec);
    EXPECT_EQ(rec[0], 1048576u);
    EXPECT_EQ(rec[1], 0u);
}

// Random reads over a 1 MiB buffer agree with the reference bit for bit, and
// the position stays in input coordinates across the chunk boundary.
TEST(BitReader, RandomReadsAcrossChunkBoundaryMatchReference) {
    // The fixed seed gives the same reads on every run, so a failure at a given bit can be
    // reproduced.
    std::mt19937 rng(12345);
    std::vector<uint8_t> data(1u << 20);
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    ReaderFixture f;
    f.start(data);
    ReferenceReader ref{f.input};
    bool crossed = false;
    // A read takes at most 32 bits, so stopping 64 bits early keeps both readers clear of the
    // end-of-data rules.
    while (ref.pos + 64 < data.size() * 8) {
        const uint32_t n = rng() % 33;
        const int kind = static_cast<int>(rng() % 4);
        uint32_t expect, got;
        // Width 0 has no sign bit to extend, so it falls through to the unsigned branch.
        if (kind == 0 && n > 0) {
            expect = static_cast<uint32_t>(flacdec::sign_extend(ref.get(n), n));
            got = static_cast<uint32_t>(FLACDec_GetSgndBits_FLAC(f.get(), n));
        } else if (kind == 1) {
            expect = ref.get(1);
            got = FLACDec_GetBit_FLAC(f.get(), 1);
        } else {
            expect = ref.get(n);
            got = FLACDec_GetBits_FLAC(f.get(), n);
        }
        ASSERT_EQ(got, expect) << "at bit " << ref.pos;
        ASSERT_EQ(get_bitstream_bytes_used(f.get()), (ref.pos + 7) / 8);
        ASSERT_EQ(flacdec::bit_position(f.bs()), ref.pos);
        if (ref.pos > 8u * flacdec::kChunkBytes) crossed = true;
    }
    // Guards the test itself: if the chunk grew to hold all the data, the boundary would go
    // untested. The next check relies on the data filling exactly two chunks, the second holding
    // the remainder.
    EXPECT_TRUE(crossed);
    EXPECT_EQ(f.bs().bufferFill, data.size() - flacdec::kChunkBytes);
}

TEST(BitReader, SkipAcrossChunks) {
    std::vector<uint8_t> data(1200000);
    // Since 7 is odd, any 256 consecutive bytes all differ, so landing a few bytes off shows up as
    // a wrong value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ReaderFixture f;
    f.start(data);
    FLACDec_GetBits_FLAC(f.get(), 8);
    FLACDec_BSSkipBytes_FLAC(f.get(), 1100000);
    // One byte read plus 1100000 skipped. The next byte is 7700007 modulo 256, which is 39.
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), 1100001u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 8), static_cast<uint8_t>(1100001 * 7));
}

}  // namespace
