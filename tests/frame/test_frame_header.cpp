// SPDX-License-Identifier: BSD-3-Clause
// Frame sync search and frame header decoding.
#include <gtest/gtest.h>

#include "frame/header_cases.h"
#include "support/frame_builder.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

struct HeaderRun {
    uint32_t syncResult = 0, error = 0, consumed = 0;
};

HeaderRun run_header(ReaderFixture &f, const std::vector<uint8_t> &bytes, uint32_t streamBits = 16,
                     bool valid = true, uint32_t minBlock = 4096, uint32_t maxBlock = 4096) {
    f.start(bytes);
    f.inst->streamInfo.bitsPerSample = streamBits;
    f.inst->streamInfo.sampleRate = 44100;
    f.inst->streamInfo.minBlockSize = minBlock;
    f.inst->streamInfo.maxBlockSize = maxBlock;
    f.inst->progress.streamInfoValid = valid ? 1 : 0;
    HeaderRun r;
    r.syncResult = FLACDec_SearchFrameSync(f.get(), &r.error);
    if (r.syncResult == 0) {
        r.error = 0;
        FLACDec_DecodeFrameHeader(f.get(), &r.error);
    }
    r.consumed = get_bitstream_bytes_used(f.get());
    return r;
}

std::vector<uint8_t> header_bytes(const FrameHeaderFields &h, size_t trailing = 8) {
    BitWriter w;
    write_frame_header(w, h);
    for (size_t i = 0; i < trailing; ++i) w.byte(0);
    return w.take();
}

// The example's fields are the first row of the code table below.
TEST(FrameHeader, ReferenceExample) {
    ASSERT_EQ(header_bytes({}, 0), kReferenceHeader);
    ReaderFixture f;
    const HeaderRun r = run_header(f, header_bytes({}, 4));
    EXPECT_EQ(r.syncResult, 0u);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.consumed, 6u);

    std::vector<uint8_t> wrongCrc = header_bytes({}, 4);
    wrongCrc[5] ^= 1;
    ReaderFixture g;
    const HeaderRun bad = run_header(g, wrongCrc);
    EXPECT_EQ(bad.error, FLACDEC_ERR_CORRUPT_FRAME);
    EXPECT_EQ(bad.consumed, 6u);
}

TEST(FrameHeader, SyncSearch) {
    struct Case {
        std::vector<uint8_t> prefix;
        uint32_t syncAt;  // index of the 0xFF that starts the sync
    } cases[] = {{{}, 0}, {{0xFF, 0xFF}, 2}, {{0x00, 0xFF, 0xFC, 0x12}, 4}, {{0xFF, 0x00}, 2}};
    for (const auto &c : cases) {
        std::vector<uint8_t> in = c.prefix;
        const auto hdr = header_bytes({});
        in.insert(in.end(), hdr.begin(), hdr.end());
        ReaderFixture f;
        const HeaderRun r = run_header(f, in);
        EXPECT_EQ(r.syncResult, 0u);
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.consumed, c.syncAt + 6);  // the six header bytes from the sync on
    }
    // Exactly four bytes: all in the cache after the first read, so the
    // search stops after one byte.
    ReaderFixture f;
    f.start({0xFF, 0xF8, 0xC9, 0x18});
    uint32_t err = 0;
    EXPECT_EQ(FLACDec_SearchFrameSync(f.get(), &err), FLACDEC_RESULT_NO_SYNC);
    EXPECT_EQ(err, FLACDEC_ERR_END_OF_DATA);
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), 1u);
}

TEST(FrameHeader, VariableBlockingUsesWideNumber) {
    FrameHeaderFields h;
    h.variable = true;
    h.number = 1ull << 33;  // needs the seven-byte form
    ReaderFixture f;
    const HeaderRun r = run_header(f, header_bytes(h));
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(f.inst->frameInfo.variableBlocking, 1u);
    EXPECT_EQ(f.inst->frameInfo.codedNumber, h.number);

    // A fixed-blocking stream whose stream information has unequal block
    // sizes is read with the wide reader too.
    FrameHeaderFields g;
    g.number = 1ull << 33;
    ReaderFixture f2;
    EXPECT_EQ(run_header(f2, header_bytes(g), 16, true, 1152, 4608).error, 0u);
    ReaderFixture f3;
    EXPECT_EQ(run_header(f3, header_bytes(g), 16, true, 4096, 4096).error, FLACDEC_ERR_CORRUPT_FRAME);
}

// Every accepted header decodes to the values it codes; the refused ones
// are refused with the frame's error.
TEST(FrameHeader, CodeTables) {
    for (const HeaderFieldCase &c : accepted_header_cases()) {
        ReaderFixture f;
        f.inst->frameInfo.blockSize = 0;
        f.inst->frameInfo.channelAssignment = 0;
        const HeaderRun r = run_header(f, header_bytes(c.fields));
        EXPECT_EQ(r.error, 0u) << c.name;
        const FLACDecFrameInfo &fi = f.inst->frameInfo;
        EXPECT_EQ(fi.blockSize, c.blockSize) << c.name;
        EXPECT_EQ(fi.sampleRate, c.sampleRate) << c.name;
        EXPECT_EQ(fi.channels, c.channels) << c.name;
        EXPECT_EQ(fi.channelAssignment, c.assignment) << c.name;
        EXPECT_EQ(fi.bitsPerSample, c.bits) << c.name;
        EXPECT_EQ(fi.variableBlocking, 0u) << c.name;
        EXPECT_EQ(fi.codedNumber, 0u) << c.name;
        EXPECT_EQ(r.consumed, header_bytes(c.fields, 0).size()) << c.name;
    }
    const std::pair<const char *, FrameHeaderFields> refused[] = {
        {"reserved block code", with([](auto &h) { h.blockCode = 0; })},
        {"reserved bit", with([](auto &h) { h.reservedBit = 1; })},
        {"zero bit set", with([](auto &h) { h.zeroBit = 1; })},
        {"channel code 11", with([](auto &h) { h.channelCode = 11; })},
        {"size code 3", with([](auto &h) { h.sizeCode = 3; })},
        {"size code 7", with([](auto &h) { h.sizeCode = 7; })},
        {"size differs from stream", with([](auto &h) { h.sizeCode = 6; })},
    };
    for (const auto &[name, fields] : refused) {
        ReaderFixture f;
        EXPECT_EQ(run_header(f, header_bytes(fields)).error, FLACDEC_ERR_CORRUPT_FRAME) << name;
    }
}

TEST(FrameHeader, EarlyRejections) {
    // Rate code 15 stops after the first header byte; a refused header
    // leaves the frame fields as the last accepted one set them.
    FrameHeaderFields h;
    h.rateCode = 15;
    ReaderFixture f;
    f.inst->frameInfo.sampleRate = 22050;
    const HeaderRun r = run_header(f, header_bytes(h));
    EXPECT_EQ(r.error, FLACDEC_ERR_CORRUPT_FRAME);
    EXPECT_EQ(FLACDec_GetSampleRate(f.get()), 22050u);
    EXPECT_EQ(r.consumed, 3u);

    // A width that differs from the stream's stops before the coded number.
    FrameHeaderFields g;
    g.sizeCode = 6;
    ReaderFixture f2;
    const HeaderRun r2 = run_header(f2, header_bytes(g));
    EXPECT_EQ(r2.error, FLACDEC_ERR_CORRUPT_FRAME);
    EXPECT_EQ(f2.bs().bitsLeft % 8, 1u);  // 15 bits after the sync

    // Rate and size code 0 without stream information are rejected.
    FrameHeaderFields z;
    z.rateCode = 0;
    ReaderFixture f3;
    EXPECT_EQ(run_header(f3, header_bytes(z), 16, false).error, FLACDEC_ERR_CORRUPT_FRAME);

    // FF FA: the reserved bit of the sync byte rejects a header with a good CRC.
    ReaderFixture f4;
    FrameHeaderFields res;
    res.reservedBit = 1;
    EXPECT_EQ(run_header(f4, header_bytes(res)).error, FLACDEC_ERR_CORRUPT_FRAME);
    EXPECT_EQ(f4.inst->frameInfo.syncByte1, 0xFA);
}

TEST(FrameHeader, StaleErrorWordStaysForAcceptedHeader) {
    ReaderFixture f;
    f.start(header_bytes({}));
    f.inst->streamInfo.bitsPerSample = 16;
    f.inst->progress.streamInfoValid = 1;
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_SearchFrameSync(f.get(), &err), 0u);
    err = 1234;
    EXPECT_EQ(FLACDec_DecodeFrameHeader(f.get(), &err), 0u);
    EXPECT_EQ(err, 1234u);
    EXPECT_EQ(FLACDec_DecodeFrameHeader(nullptr, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_SearchFrameSync(nullptr, &err), 1u);
}

}  // namespace
