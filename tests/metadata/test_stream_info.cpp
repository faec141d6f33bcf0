// SPDX-License-Identifier: BSD-3-Clause
// The STREAMINFO body: field layout, range tests, what a rejected block
// leaves in the record, and the declared-length remainder.
#include <gtest/gtest.h>

#include <cstring>

#include "bitstream/reader_core.h"
#include "metadata/metadata_stream.h"

using namespace flacdec_test;

namespace {

// Feeds STREAMINFO bodies to FLACDec_ParseStreamInfo and checks the result, the error code, the
// record and the reader position. The range cases preset the record and the error to one byte
// pattern, so a field that was never stored can be recognised and the point where parsing stopped
// can be read off. The length cases put a known word after the body to show where the reader was
// left. The remaining tests cover input that ends early, null arguments and empty reader slots.
constexpr uint32_t kUnset = 0xEEEEEEEEu;

// How far a rejected block got: the fields up to the failing test are stored.
enum StoredUpTo { blockSizes, sampleRate, bitsPerSample, all };

// An error of kUnset means the call must leave the caller's error variable alone, as it does on
// success.
struct RangeCase {
    const char *name;
    StreamInfoFields fields;
    uint32_t result, error;
    StoredUpTo stored;
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

// Fields a case doesn't name keep their StreamInfoFields defaults, so a rejection comes from the
// named field. The cases sit on both sides of each limit: block sizes from 16, rates 1 to 655350,
// widths 4 to 24 bits. The 36-bit sample total would lose its top four bits in a 32-bit store.
std::vector<RangeCase> range_cases() {
    return {
        {"Typical", {}, 0, kUnset, all},
        {"MinBlock15", {.minBlock = 15}, 1, FLACDEC_ERR_STREAMINFO_BLOCK_SIZE, blockSizes},
        {"MaxBlock15", {.maxBlock = 15}, 1, FLACDEC_ERR_STREAMINFO_BLOCK_SIZE, blockSizes},
        {"BlockSizes16", {.minBlock = 16, .maxBlock = 16}, 0, kUnset, all},
        {"MinAboveMaxIsNotTested", {.minBlock = 65535, .maxBlock = 16}, 0, kUnset, all},
        {"Rate0", {.rate = 0}, 1, FLACDEC_ERR_STREAMINFO_SAMPLE_RATE, sampleRate},
        {"Rate655350", {.rate = 655350}, 0, kUnset, all},
        {"Rate655351", {.rate = 655351}, 1, FLACDEC_ERR_STREAMINFO_SAMPLE_RATE, sampleRate},
        {"Rate1", {.rate = 1}, 0, kUnset, all},
        {"Bits3", {.bits = 3}, 1, FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE, bitsPerSample},
        {"Bits4", {.bits = 4}, 0, kUnset, all},
        {"Bits24", {.bits = 24}, 0, kUnset, all},
        {"Bits25", {.bits = 25}, 1, FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE, bitsPerSample},
        {"Bits32", {.bits = 32}, 1, FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE, bitsPerSample},
        {"EightChannels", {.channels = 8}, 0, kUnset, all},
        {"TotalSamplesAll36Bits", {.totalSamples = (1ull << 36) - 1}, 0, kUnset, all},
        {"LargestFrameSizes", {.minFrame = 0xFFFFFF, .maxFrame = 0xFFFFFF}, 0, kUnset, all},
    };
}

class StreamInfoRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(StreamInfoRanges, ParsesAndTests) {
    const RangeCase &c = GetParam();
    const StreamInfoFields &f = c.fields;
    ReaderFixture r;
    r.start(streaminfo_body(f));
    FLACDecStreamInfo si;
    // Filling with 0xEE makes each 32-bit field equal kUnset and the 64-bit total equal the
    // constant compared at the end.
    std::memset(&si, 0xEE, sizeof si);
    uint32_t err = kUnset;
    EXPECT_EQ(FLACDec_ParseStreamInfo(&si, r.get(), 34, &err), c.result);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(si.reserved, kUnset);  // the leading word is never written

    // Stored before tested: the failing field and those before it are in the
    // record, the later ones are untouched.
    const StoredUpTo stage = c.stored;
    // Both block sizes are expected in every case, even when the minimum is the one refused, so
    // both are stored before either is tested.
    EXPECT_EQ(si.minBlockSize, f.minBlock);
    EXPECT_EQ(si.maxBlockSize, f.maxBlock);
    // The comparisons rely on the order of the StoredUpTo enumerators. The frame sizes have no
    // range test of their own and appear together with the rate: Rate0 stores them and the 0, but
    // leaves channels and width unset.
    EXPECT_EQ(si.minFrameSize, stage >= sampleRate ? f.minFrame : kUnset);
    EXPECT_EQ(si.maxFrameSize, stage >= sampleRate ? f.maxFrame : kUnset);
    EXPECT_EQ(si.sampleRate, stage >= sampleRate ? f.rate : kUnset);
    // Channels are stored before the width is tested, so Bits3 still has its channel count in the
    // record.
    EXPECT_EQ(si.channels, stage >= bitsPerSample ? f.channels : kUnset);
    EXPECT_EQ(si.bitsPerSample, stage >= bitsPerSample ? f.bits : kUnset);
    if (stage == all) {
        EXPECT_EQ(si.totalSamples, f.totalSamples);
        EXPECT_EQ(0, std::memcmp(si.md5, f.md5.data(), 16));
        EXPECT_EQ(flacdec::bit_position(r.bs()), 34u * 8);
    } else {
        EXPECT_EQ(si.totalSamples, 0xEEEEEEEEEEEEEEEEull);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamInfoRanges, testing::ValuesIn(range_cases()),
                         [](const testing::TestParamInfo<RangeCase> &i) { return std::string(i.param.name); });

// The declared length decides how much is passed over after the 34 bytes read.
struct LengthCase {
    uint32_t declared;
    size_t present;          // body bytes in the stream
    uint64_t expectedBits;   // reader position afterwards
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << "declared " << c.declared; }

class StreamInfoLength : public testing::TestWithParam<LengthCase> {};

TEST_P(StreamInfoLength, RemainderIsPassedOver) {
    const LengthCase &c = GetParam();
    std::vector<uint8_t> body = streaminfo_body();
    // For 40 declared bytes this adds six bytes of 0xFF, which can't be mistaken for the start of
    // the word that follows.
    body.resize(c.present, 0xFF);
    body.insert(body.end(), {0xC0, 0xFF, 0xEE, 0x11});
    ReaderFixture r;
    r.start(body);
    FLACDecStreamInfo si{};
    uint32_t err = kUnset;
    ASSERT_EQ(FLACDec_ParseStreamInfo(&si, r.get(), c.declared, &err), 0u);
    EXPECT_EQ(flacdec::bit_position(r.bs()), c.expectedBits);
    // Reading the word directly confirms the position by content, not just by the computed bit
    // count.
    EXPECT_EQ(FLACDec_GetBits_FLAC(r.get(), 32), 0xC0FFEE11u);
    EXPECT_EQ(err, kUnset);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamInfoLength,
                         testing::Values(LengthCase{34, 34, 34 * 8}, LengthCase{40, 40, 40 * 8},
                                         LengthCase{30, 34, 34 * 8}, LengthCase{0, 34, 34 * 8},
                                         LengthCase{35, 35, 35 * 8}),
                         [](const testing::TestParamInfo<LengthCase> &i) {
                             return "Declared" + std::to_string(i.param.declared);
                         });

TEST(StreamInfoInput, BodyCutShortAfterTheTestedFieldsIsAccepted) {
    // The input ends inside the MD5 signature of a body declared as 1,000 bytes.
    std::vector<uint8_t> body = streaminfo_body();
    // The fields before the signature fill 18 bytes, so 30 bytes leave 12 of its 16. The call
    // still returns 0, and the shortage shows only in endOfData; a caller that needs the signature
    // has to look there.
    body.resize(30);
    ReaderFixture r;
    r.start(body);
    FLACDecStreamInfo si{};
    uint32_t err = kUnset;
    EXPECT_EQ(FLACDec_ParseStreamInfo(&si, r.get(), 1000, &err), 0u);
    EXPECT_EQ(r.bs().endOfData, 1u);
    EXPECT_EQ(si.sampleRate, 44100u);
}

// A body that the input ends inside the fields with limits (its first 14
// bytes) gives no verdict: reported as input that ended, the record left as
// it was. Cut after them, the body is taken (see above).
TEST(StreamInfoInput, BodyCutInsideTheTestedFieldsIsACut) {
    const std::vector<uint8_t> whole = streaminfo_body();
    for (size_t kept = 0; kept <= 18; ++kept) {
        std::vector<uint8_t> body(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
        ReaderFixture r;
        r.start(body);
        FLACDecStreamInfo si;
        std::memset(&si, 0xEE, sizeof si);
        uint32_t err = kUnset;
        const bool cut = kept < 14;
        EXPECT_EQ(FLACDec_ParseStreamInfo(&si, r.get(), 34, &err), cut ? 1u : 0u) << kept << " bytes";
        EXPECT_EQ(err, cut ? FLACDEC_ERR_BUFFER : kUnset) << kept << " bytes";
        EXPECT_EQ(si.minBlockSize, cut ? kUnset : 4096u) << kept << " bytes";
        EXPECT_EQ(si.bitsPerSample, cut ? kUnset : 16u) << kept << " bytes";
    }
}

TEST(StreamInfoInput, NullArguments) {
    ReaderFixture r;
    r.start(streaminfo_body());
    FLACDecStreamInfo si{};
    uint32_t err = 0;
    EXPECT_EQ(FLACDec_ParseStreamInfo(nullptr, r.get(), 34, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    // Cleared so that the second check can't pass on the code left by the first call.
    err = 0;
    EXPECT_EQ(FLACDec_ParseStreamInfo(&si, nullptr, 34, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(flacdec::bit_position(r.bs()), 0u);
}

TEST(StreamInfoInput, EmptySlotsFallBackToTheLibraryReader) {
    ReaderFixture r;
    std::vector<uint8_t> body = streaminfo_body();
    // Six bytes beyond the 34 make the call pass over a remainder as well as read fields, all with
    // empty slots. The 0x5A after them is found only if both were done in full.
    body.resize(40, 0);
    body.push_back(0x5A);
    r.start(body);
    FLACDecStreamInfo si{};
    uint32_t err = kUnset;
    {
        const ScopedSlots slots(Slots::empty());
        EXPECT_EQ(FLACDec_ParseStreamInfo(&si, r.get(), 40, &err), 0u);
    }
    EXPECT_EQ(si.sampleRate, 44100u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(r.get(), 8), 0x5Au);
}

}  // namespace
