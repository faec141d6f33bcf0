// SPDX-License-Identifier: BSD-3-Clause
// The instance's memory: any address malloc may return will do (8 bytes past
// a 16-byte boundary, the least malloc promises on 32-bit ARM), and a sized
// instance takes what the stream it was made for needs; what it cannot hold
// is refused with nothing taken or written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "flacdec.h"
#include "instance/instance.h"
#include "support/corpus.h"
#include "support/decode_once.h"
#include "support/frame_builder.h"
#include "support/host_loop.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

uint32_t size_for(uint32_t channels, uint32_t block) {
    uint32_t size = 0, err = 1;
    EXPECT_EQ(FLACDec_GetInstanceSizeFor(channels, block, &size, &err), 0u) << channels << " x " << block;
    EXPECT_EQ(err, FLACDEC_SUCCESS);
    return size;
}

// Every channel buffer of the instance starts on a cache line and lies, with
// its whole block, inside the `size` bytes from the instance's start.
void expect_buffers_inside(const FLACDecInstance *in, uint32_t size, uint32_t channels, uint32_t block) {
    const auto *base = reinterpret_cast<const uint8_t *>(in);
    for (uint32_t c = 0; c < channels; ++c) {
        const auto *b = reinterpret_cast<const uint8_t *>(in->ch.channelBuffer[c]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u) << "channel " << c;
        EXPECT_GE(b, base + sizeof(FLACDecInstance)) << "channel " << c;
        EXPECT_LE(b + size_t{block} * sizeof(int32_t), base + size) << "channel " << c;
    }
}

TEST(InstanceMemory, AnInstanceAtEightPastASixteenByteBoundaryDecodesBitExact) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    for (const char *part : {"blocksize 4096", "8 channels", "high resolution audio, default"}) {
        const CorpusEntry *e = find_corpus_entry(part);
        ASSERT_NE(e, nullptr) << part;
        SCOPED_TRACE(e->file);
        for (const bool sized : {false, true}) {
            InstancePtr inst = sized ? make_instance_for(e->channels, e->maxBlock) : make_instance();
            ASSERT_EQ(reinterpret_cast<uintptr_t>(inst.get()) % 16, 8u);
            const uint32_t channels = sized ? e->channels : 8, block = sized ? e->maxBlock : 65536;
            expect_buffers_inside(inst.get(), size_for(channels, block), channels, block);
            HostLoopOptions opt;
            opt.instance = inst.get();
            const HostLoopResult r = run_host_loop(read_file(corpus_path(*e)), opt);
            SCOPED_TRACE(r.summary());
            expect_clean_run(r);
            EXPECT_EQ(r.md5, e->md5) << (sized ? "sized" : "full");
        }
    }
}

TEST(InstanceMemory, SizesForEachShape) {
    uint32_t full = 0, err = 1;
    ASSERT_EQ(FLACDec_GetInstanceSize(&full, &err), 0u);
    EXPECT_EQ(size_for(8, 65536), full);
    // The channel buffers whole, cache line per channel, plus the record and
    // a line of slack to align them in the host's memory.
    const uint32_t record = static_cast<uint32_t>(sizeof(FLACDecInstance)) + 63;
    struct Case {
        // samples: channels x the block rounded up to 16, at least the
        // longest warm-up of a predicted subframe (32)
        uint32_t channels, block, samples;
    };
    const Case cases[] = {{1, 1, 32},      {1, 16, 32},      {2, 32, 64},      {1, 33, 48},     {2, 4096, 8192},
                          {2, 4608, 9216}, {6, 4096, 24576}, {8, 4096, 32768}, {2, 65535, 131072}, {8, 65536, 524288}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.block);
        EXPECT_EQ(size_for(c.channels, c.block), record + 4 * c.samples);
    }
    // What a stereo stream of 4096-sample blocks needs, on every target.
    EXPECT_LE(size_for(2, 4096), 65536u);
    EXPECT_LT(size_for(2, 4096), full / 50);
}

TEST(InstanceMemory, ShapesOutsideAStreamsAreRefusedByName) {
    const uint32_t bad[][2] = {{0, 4096}, {9, 4096}, {2, 0}, {2, 65537}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    void *mem = host_memory(size_for(1, 16));
    for (const auto &b : bad) {
        SCOPED_TRACE(testing::Message() << b[0] << " x " << b[1]);
        uint32_t size = 12345, err = 0;
        EXPECT_EQ(FLACDec_GetInstanceSizeFor(b[0], b[1], &size, &err), 1u);
        EXPECT_EQ(err, FLACDEC_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(size, 12345u);
        err = 0;
        EXPECT_EQ(FLACDec_CreateFor(static_cast<FLACDecInstance *>(mem), b[0], b[1], &err), 1u);
        EXPECT_EQ(err, FLACDEC_ERR_INVALID_ARGUMENT);
    }
    uint32_t err = 0;
    EXPECT_EQ(FLACDec_GetInstanceSizeFor(2, 4096, nullptr, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    uint32_t size = 0;
    EXPECT_EQ(FLACDec_GetInstanceSizeFor(2, 4096, &size, nullptr), 1u);
    EXPECT_EQ(FLACDec_CreateFor(nullptr, 2, 4096, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_CreateFor(static_cast<FLACDecInstance *>(mem), 2, 4096, nullptr), 1u);
    free_host_memory(mem);
}

// The instance's record, bytes: what a refusal must leave as it was.
std::vector<uint8_t> record_of(const FLACDecInstance *in) {
    const auto *p = reinterpret_cast<const uint8_t *>(in);
    return std::vector<uint8_t>(p, p + sizeof(FLACDecInstance));
}

// A verbatim frame of `channels` independent 16-bit channels of n samples.
std::vector<uint8_t> frame(uint32_t channels, uint32_t n, uint32_t number) {
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = n - 1;
    h.channelCode = channels - 1;
    h.sizeCode = 4;
    h.number = number;
    return build_frame(h, [&](BitWriter &w) {
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<int32_t> s(n);
            for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<int32_t>((i * 37u + c * 1001u) % 65536u) - 32768;
            verbatim_subframe(w, s, 16);
        }
    });
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A stream whose STREAMINFO (stereo, `stated` samples a block) is more than
// the instance holds: the first call takes nothing of it and writes nothing,
// and the instance then decodes a stream it holds.
TEST(SizedInstance, RefusesAStreamInfoLargerThanItsShapeWithNothingTaken) {
    struct Case {
        uint32_t channels, block;  // the instance's
        uint32_t streamChannels, streamBlock;
    };
    for (const Case &c : {Case{1, 4096, 2, 4096}, Case{2, 4095, 2, 4096}, Case{2, 16, 8, 16}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.block);
        InstancePtr inst = make_instance_for(c.channels, c.block);
        const std::vector<uint8_t> stream =
            cat(stream_header(c.streamBlock, c.streamBlock, 44100, c.streamChannels, 16),
                frame(c.streamChannels, c.streamBlock, 0));
        const std::vector<uint8_t> before = record_of(inst.get());
        std::vector<uint8_t> out;
        const DecodeOnce d = decode_once(inst.get(), stream, out);
        EXPECT_EQ(d.result, 1u);
        EXPECT_EQ(d.error, FLACDEC_ERR_INSTANCE_TOO_SMALL) << FLACDec_ErrorString(d.error);
        EXPECT_EQ(d.consumed, 0u);
        EXPECT_EQ(std::count(out.begin(), out.end(), kUntouchedByte), static_cast<std::ptrdiff_t>(out.size()));
        FLACDecInstance *in = inst.get();
        // The reader moves, and the slots are stored; the stream's record is not.
        EXPECT_EQ(std::memcmp(&in->streamInfo, before.data() + offsetof(FLACDecInstance, streamInfo),
                              sizeof in->streamInfo),
                  0);
        EXPECT_EQ(std::memcmp(&in->metaData, before.data() + offsetof(FLACDecInstance, metaData),
                              sizeof in->metaData),
                  0);
        EXPECT_EQ(in->progress.streamInfoValid, 0u);
        EXPECT_EQ(FLACDec_GetNumChannels(in), 0u);
        // Still usable: a stream it holds decodes.
        const std::vector<uint8_t> fits =
            cat(stream_header(c.block, c.block, 44100, c.channels, 16), frame(c.channels, c.block, 0));
        const DecodeOnce ok = decode_once(inst.get(), fits, out);
        EXPECT_EQ(ok.result, 0u) << FLACDec_ErrorString(ok.error);
        EXPECT_EQ(ok.samples, c.block);
    }
}

TEST(SizedInstance, RefusesCodecDataLargerThanItsShapeWithNothingWritten) {
    InstancePtr inst = make_instance_for(2, 1024);
    const std::vector<uint8_t> fits = stream_header(1024, 1024, 48000, 2, 16);
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_SetCodecData(inst.get(), fits.data(), static_cast<uint32_t>(fits.size()), &err), 0u);
    for (const auto &[channels, block] : {std::pair{3u, 1024u}, std::pair{2u, 1025u}, std::pair{8u, 65535u}}) {
        SCOPED_TRACE(testing::Message() << channels << " x " << block);
        const std::vector<uint8_t> big = stream_header(block, block, 44100, channels, 16);
        const std::vector<uint8_t> before = record_of(inst.get());
        err = 0;
        EXPECT_EQ(FLACDec_SetCodecData(inst.get(), big.data(), static_cast<uint32_t>(big.size()), &err), 1u);
        EXPECT_EQ(err, FLACDEC_ERR_INSTANCE_TOO_SMALL);
        EXPECT_TRUE(record_of(inst.get()) == before);
    }
    FLACDecStreamInfo si{};
    ASSERT_EQ(FLACDec_GetStreamInfo(inst.get(), &si), 0u);
    EXPECT_EQ(si.sampleRate, 48000u);
}

// A frame with a larger block than STREAMINFO said (the stream's own
// information fits the instance): refused at its header with nothing
// consumed or written, the frames before it delivered and its record kept;
// an instance for any stream then decodes it from the same byte.
TEST(SizedInstance, RefusesAFrameLargerThanItsShapeAtTheSameByte) {
    InstancePtr inst = make_instance_for(2, 1024);
    const std::vector<uint8_t> header = stream_header(1024, 1024, 44100, 2, 16);
    const std::vector<uint8_t> first = frame(2, 1024, 0);
    const std::vector<uint8_t> large = frame(2, 4096, 1);
    std::vector<uint8_t> out;
    const DecodeOnce a = decode_once(inst.get(), cat(cat(header, first), large), out);
    ASSERT_EQ(a.result, 0u) << FLACDec_ErrorString(a.error);
    EXPECT_EQ(a.consumed, header.size() + first.size());
    const std::vector<uint8_t> before = record_of(inst.get());
    const DecodeOnce b = decode_once(inst.get(), large, out);
    EXPECT_EQ(b.result, 1u);
    EXPECT_EQ(b.error, FLACDEC_ERR_INSTANCE_TOO_SMALL) << FLACDec_ErrorString(b.error);
    EXPECT_EQ(b.consumed, 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), kUntouchedByte), static_cast<std::ptrdiff_t>(out.size()));
    EXPECT_EQ(std::memcmp(&inst->frameInfo, before.data() + offsetof(FLACDecInstance, frameInfo),
                          sizeof inst->frameInfo),
              0);
    EXPECT_EQ(FLACDec_GetBlockSize(inst.get()), 1024u);
    // The stage entry point refuses it too, the record as it was.
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_InitBitStream(inst.get(), large.data(), static_cast<uint32_t>(large.size()), &err), 0u);
    ASSERT_EQ(FLACDec_SearchFrameSync(inst.get(), &err), 0u);
    EXPECT_EQ(FLACDec_DecodeFrameHeader(inst.get(), &err), 0u);
    EXPECT_EQ(err, FLACDEC_ERR_INSTANCE_TOO_SMALL);
    EXPECT_EQ(FLACDec_GetBlockSize(inst.get()), 1024u);
    // An instance for any stream takes the frame where the sized one left it.
    InstancePtr full = make_instance();
    ASSERT_EQ(FLACDec_SetCodecData(full.get(), header.data(), static_cast<uint32_t>(header.size()), &err), 0u);
    const DecodeOnce c = decode_once(full.get(), large, out);
    EXPECT_EQ(c.result, 0u) << FLACDec_ErrorString(c.error);
    EXPECT_EQ(c.samples, 4096u);
    EXPECT_EQ(c.consumed, large.size());
}

// A subframe's warm-up longer than the instance's block (order 32 in a
// 16-sample frame: damage) stays in its channel's buffer: the next
// channel's samples are not touched.
TEST(SizedInstance, AWarmUpLongerThanItsBlockStaysInItsChannel) {
    InstancePtr inst = make_instance_for(2, 16);
    const std::vector<uint8_t> header = stream_header(16, 16, 44100, 2, 16);
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_SetCodecData(inst.get(), header.data(), static_cast<uint32_t>(header.size()), &err), 0u);
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = 15;
    h.channelCode = 1;
    const std::vector<uint8_t> f = build_frame(h, [](BitWriter &w) {
        w.bits(0x3F << 1, 8);  // linear prediction of order 32, no wasted bits
        for (int i = 0; i < 32; ++i) w.sbits(1000 + i, 16);
        w.bits(15, 4);  // the reserved precision: refused right after the warm-up
    });
    int32_t *next = inst->ch.channelBuffer[1];
    for (uint32_t i = 0; i < 16; ++i) next[i] = 777;
    std::vector<uint8_t> out;
    const DecodeOnce d = decode_once(inst.get(), f, out);
    EXPECT_EQ(d.result, 1u);
    EXPECT_EQ(d.error, FLACDEC_ERR_LPC_PRECISION) << FLACDec_ErrorString(d.error);
    EXPECT_EQ(std::count(next, next + 16, 777), 16);
}

}  // namespace
