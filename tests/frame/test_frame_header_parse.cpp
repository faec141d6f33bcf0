// SPDX-License-Identifier: BSD-3-Clause
// The byte-level frame header parser: fields, lengths, early and late
// verdicts, and what it asks for when the bytes end too soon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "frame/frame_header_parse.h"
#include "frame/header_cases.h"
#include "support/frame_builder.h"

using namespace flacdec;
using namespace flacdec_test;

namespace {

// The block sizes matter beyond their own fields: equal ones limit a header without the variable
// flag to 31-bit coded numbers, unequal ones admit 36 bits. The width is what a header's size code
// is checked against, or taken from when that code is 0.
FLACDecStreamInfo stream_info(uint32_t bits = 16, uint32_t minBlock = 4096, uint32_t maxBlock = 4096) {
    FLACDecStreamInfo si{};
    si.minBlockSize = minBlock;
    si.maxBlockSize = maxBlock;
    si.sampleRate = 44100;
    si.channels = 2;
    si.bitsPerSample = bits;
    return si;
}

// Holds the header alone, with no subframes after it, so the size of the result is the exact
// length the parser should report.
std::vector<uint8_t> header_of(const FrameHeaderFields &f) {
    BitWriter w;
    write_frame_header(w, f);
    return w.take();
}

// The size is capped before it is narrowed to 32 bits, so the default means all of the bytes and a
// smaller value shows the parser just a prefix. A null si stands for a stream whose information is
// unknown.
Status parse(const std::vector<uint8_t> &b, const FLACDecStreamInfo *si, ParsedFrameHeader &h, size_t size = SIZE_MAX) {
    return parse_frame_header_bytes(b.data(), static_cast<uint32_t>(std::min(size, b.size())), si, &h);
}

// The example's fields and prefixes are the first row of the table below.
TEST(FrameHeaderParse, ReferenceHeaderAndEveryPrefix) {
    const FLACDecStreamInfo si = stream_info();
    const std::vector<uint8_t> b = kReferenceHeader;
    ASSERT_EQ(header_of({}), b);
    ParsedFrameHeader h;
    std::vector<uint8_t> bad = b;
    // Byte 5 is the checksum that closes this six-byte header. One flipped bit there can only be
    // noticed once the whole header is read, hence a length of 6.
    bad[5] ^= 1;
    EXPECT_EQ(parse(bad, &si, h), Status::corrupt_frame);
    EXPECT_EQ(h.length, 6u);
}

TEST(FrameHeaderParse, FieldsAndLengthsOfBuiltHeaders) {
    const FLACDecStreamInfo si = stream_info();
    for (const HeaderFieldCase &c : accepted_header_cases()) {
        const auto b = header_of(c.fields);
        ParsedFrameHeader h;
        ASSERT_EQ(parse(b, &si, h), Status::ok) << c.name;
        EXPECT_EQ(h.length, b.size()) << c.name;
        EXPECT_EQ(h.blockSize, c.blockSize) << c.name;
        EXPECT_EQ(h.sampleRate, c.sampleRate) << c.name;
        EXPECT_EQ(h.channels, c.channels) << c.name;
        EXPECT_EQ(h.channelAssignment, c.assignment) << c.name;
        EXPECT_EQ(h.bitsPerSample, c.bits) << c.name;
        EXPECT_EQ(h.variableBlocking, 0u) << c.name;
        EXPECT_EQ(h.codedNumber, 0u) << c.name;
        // On a cut header, length is how many bytes the parser asks for. It must exceed the n it
        // was given, or a caller fetching that many would never advance, and must not go past the
        // real header: with 4 of 6 bytes given, 5 or 6 will do.
        for (size_t n = 0; n < b.size(); ++n) {
            EXPECT_EQ(parse(b, &si, h, n), Status::cut) << c.name << " " << n;
            EXPECT_GT(h.length, n) << c.name;
            EXPECT_LE(h.length, b.size()) << c.name;
        }
    }
}

TEST(FrameHeaderParse, CodedNumbersOfEveryLength) {
    // 1 to 7 bytes; the seven-byte form only where 36 bits are allowed.
    const uint64_t numbers[] = {0, 127, 128, 2047, 2048, 65535, 65536, (1u << 21) - 1, 1u << 21,
                                (1u << 26) - 1, 1u << 26, (1u << 31) - 1, 1ull << 31, (1ull << 36) - 1};
    // Neither stream sets the header's variable flag; the unequal sizes 1152 and 4608 alone open
    // the seven-byte form.
    const FLACDecStreamInfo fixed = stream_info(), variable = stream_info(16, 1152, 4608);
    for (uint64_t v : numbers) {
        FrameHeaderFields f;
        f.number = v;
        const auto b = header_of(f);
        ParsedFrameHeader h;
        // Six bytes carry at most 31 bits, so 2^31 - 1 is the last number the fixed stream accepts
        // and 2^31 the first it refuses.
        const bool needsWide = v >= (1ull << 31);
        EXPECT_EQ(parse(b, &fixed, h), needsWide ? Status::corrupt_frame : Status::ok) << v;
        if (needsWide) {
            // Two sync bytes, two code bytes and the lead byte make 5; the continuation bytes are
            // not needed for the refusal.
            EXPECT_EQ(h.length, 5u) << "decided by the lead byte";
        }
        ASSERT_EQ(parse(b, &variable, h), Status::ok) << v;
        EXPECT_EQ(h.codedNumber, v);
        EXPECT_EQ(h.length, b.size());
        // The flag in the header admits the wide form even where the stream's block sizes are
        // equal. The header is built again because the flag is part of its bytes.
        f.variable = true;
        ASSERT_EQ(parse(header_of(f), &fixed, h), Status::ok) << v;
        EXPECT_EQ(h.codedNumber, v);
        EXPECT_EQ(h.variableBlocking, 1u);
    }
}

struct RefusalCase {
    const char *name;
    std::vector<uint8_t> bytes;
    bool streamInfo;
    uint32_t length;  // bytes the verdict rests on
};

// The checksum is computed over the changed fields, so a refusal comes from the field itself and
// not from a checksum mismatch.
std::vector<uint8_t> header_with(void (*mutate)(FrameHeaderFields &)) { return header_of(with(mutate)); }

TEST(FrameHeaderParse, Refusals) {
    // Overwrites the first byte of the coded number and leaves the checksum stale. The expected
    // length of 5 shows that the lead byte decides before the checksum is reached.
    auto lead = [](uint8_t b) {
        auto h = header_of({});
        h[4] = b;
        return h;
    };
    // Rows run from early to late verdicts. Some faults end the parse at the byte that shows them,
    // while others wait for the complete header: the reserved bit sits in the second byte, yet its
    // verdict rests on all 6.
    const RefusalCase cases[] = {
        {"not a sync byte", {0x00, 0xF8, 0xC9, 0x18, 0x00, 0xC2}, true, 1},
        {"second sync byte", {0xFF, 0xF4, 0xC9, 0x18, 0x00, 0xC2}, true, 2},
        {"rate code 15", header_with([](auto &f) { f.rateCode = 15; }), true, 3},
        {"width unlike the stream's", header_with([](auto &f) { f.sizeCode = 6; }), true, 4},
        {"lead byte 0x80", lead(0x80), true, 5},
        {"lead byte 0xBF", lead(0xBF), true, 5},
        {"lead byte 0xFF", lead(0xFF), true, 5},
        {"lead byte 0xFE, 31-bit number", lead(0xFE), true, 5},
        {"reserved bit", header_with([](auto &f) { f.reservedBit = 1; }), true, 6},
        {"block code 0", header_with([](auto &f) { f.blockCode = 0; }), true, 6},
        {"channel code 11", header_with([](auto &f) { f.channelCode = 11; }), true, 6},
        {"channel code 15", header_with([](auto &f) { f.channelCode = 15; }), true, 6},
        {"size code 3", header_with([](auto &f) { f.sizeCode = 3; }), true, 6},
        {"size code 7", header_with([](auto &f) { f.sizeCode = 7; }), true, 6},
        {"zero bit", header_with([](auto &f) { f.zeroBit = 1; }), true, 6},
        {"rate code 0 without stream", header_with([](auto &f) { f.rateCode = 0; }), false, 6},
        {"size code 0 without stream", header_with([](auto &f) { f.sizeCode = 0; }), false, 6},
    };
    const FLACDecStreamInfo si = stream_info();
    for (const RefusalCase &c : cases) {
        ParsedFrameHeader h;
        EXPECT_EQ(parse(c.bytes, c.streamInfo ? &si : nullptr, h), Status::corrupt_frame) << c.name;
        EXPECT_EQ(h.length, c.length) << c.name;
        // Bytes beyond the verdict change nothing.
        std::vector<uint8_t> longer = c.bytes;
        longer.resize(32, 0xA5);
        EXPECT_EQ(parse(longer, c.streamInfo ? &si : nullptr, h), Status::corrupt_frame) << c.name;
        EXPECT_EQ(h.length, c.length) << c.name;
    }
    // A header that takes its width from the stream takes only one the
    // output layout describes: a host may have set any width.
    for (uint32_t bits : {0u, 2u, 3u, 25u, 32u}) {
        const FLACDecStreamInfo odd = stream_info(bits);
        ParsedFrameHeader h;
        // Size code 0 defers to the stream, so these widths reach the header unchecked by any code
        // table; 3 and 25 lie just outside the accepted 4 to 24.
        EXPECT_EQ(parse(header_with([](auto &f) { f.sizeCode = 0; }), &odd, h), Status::corrupt_frame) << bits;
    }
    for (uint32_t bits : {4u, 17u, 24u}) {
        const FLACDecStreamInfo fine = stream_info(bits);
        ParsedFrameHeader h;
        EXPECT_EQ(parse(header_with([](auto &f) { f.sizeCode = 0; }), &fine, h), Status::ok) << bits;
        EXPECT_EQ(h.bitsPerSample, bits);
    }
    // Without stream information no width is refused for being unlike it.
    ParsedFrameHeader h;
    // The same header is refused after 4 bytes in the table above, where the stream states 16
    // bits.
    EXPECT_EQ(parse(header_with([](auto &f) { f.sizeCode = 6; }), nullptr, h), Status::ok);
    EXPECT_EQ(h.bitsPerSample, 24u);
}

}  // namespace
