// SPDX-License-Identifier: BSD-3-Clause
// The wrapper's sized decoder (CFlacDecoderLib_MeminitFor): what it
// allocates, what it refuses; and the counts of a call that delivers no
// frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "flacdec.h"
#include "support/frame_builder.h"
#include "wrapper/wrapper_test_support.h"

using namespace flacdec_test;

namespace {

using Bytes = std::vector<uint8_t>;

// STREAMINFO for `channels` x `block` at 16 bits, then one verbatim frame
// of that shape.
Bytes stream(uint32_t channels, uint32_t block) {
    Bytes s = stream_header(block, block, 44100, channels, 16);
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = block - 1;
    h.channelCode = channels - 1;
    h.sizeCode = 4;
    const Bytes f = build_frame(h, [&](BitWriter &w) {
        for (uint32_t c = 0; c < channels; ++c) {
            std::vector<int32_t> v(block);
            for (uint32_t i = 0; i < block; ++i) v[i] = static_cast<int32_t>(i * 7 + c) - 1000;
            verbatim_subframe(w, v, 16);
        }
    });
    s.insert(s.end(), f.begin(), f.end());
    return s;
}

TEST(WrapperMeminitFor, AllocatesTheSizedInstanceAndRefusesShapesOutsideAStreamsWithNothingTaken) {
    {
        AccountingAllocator alloc;
        CFlacDecoderLibContext ctx;
        std::memset(&ctx, 0x5A, sizeof ctx);
        uint32_t status = 99;
        CFlacDecoderLib_MeminitFor(&ctx, &status, 16, 2, 4096);
        ASSERT_EQ(status, 0u);
        uint32_t size = 0, err = 0;
        ASSERT_EQ(FLACDec_GetInstanceSizeFor(2, 4096, &size, &err), 0u);
        // The stream-information buffer, then the instance in whole units of 8 bytes above its size.
        EXPECT_EQ(alloc.requests(), (std::vector<size_t>{56, (size_t{size} + 8) & ~size_t{7}}));
        EXPECT_LE(alloc.requests()[1], 65536u);
        EXPECT_EQ(ctx.outputBitDepth, 16u);
        CFlacDecoderLib_End(&ctx);
        EXPECT_EQ(alloc.live(), 0u);
    }
    const uint32_t bad[][2] = {{0, 4096}, {9, 4096}, {2, 0}, {2, 65537}};
    for (const auto &b : bad) {
        SCOPED_TRACE(testing::Message() << b[0] << " x " << b[1]);
        AccountingAllocator alloc;
        CFlacDecoderLibContext ctx;
        std::memset(&ctx, 0x5A, sizeof ctx);
        uint32_t status = 99;
        CFlacDecoderLib_MeminitFor(&ctx, &status, 16, b[0], b[1]);
        EXPECT_EQ(status, FLACDEC_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(ctx.decoderInstance, nullptr);
        EXPECT_EQ(ctx.streamInfoBuffer, nullptr);
        EXPECT_TRUE(alloc.requests().empty());
        CFlacDecoderLib_End(&ctx);
        EXPECT_EQ(alloc.releases(), 0u);
    }
    uint32_t status = 99;
    CFlacDecoderLib_MeminitFor(nullptr, &status, 16, 2, 4096);
    EXPECT_EQ(status, FLACDEC_ERR_NULL_POINTER);
    CFlacDecoderLibContext ctx{};
    CFlacDecoderLib_MeminitFor(&ctx, nullptr, 16, 2, 4096);
    EXPECT_EQ(ctx.decoderInstance, nullptr);
}

// A stream beyond the sized decoder is refused by name, nothing consumed or
// written; one that fits decodes.
TEST(WrapperMeminitFor, RefusesAStreamLargerThanItsShapeAndDecodesOneThatFits) {
    CFlacDecoderLibContext ctx{};
    uint32_t status = 99;
    CFlacDecoderLib_MeminitFor(&ctx, &status, 24, 2, 1024);
    ASSERT_EQ(status, 0u);
    const Bytes big = stream(2, 2048);
    EXPECT_EQ(CFlacDecoderLib_SetCodecData(&ctx, big.data(), 4 + 4 + 34), 1u);
    EXPECT_EQ(CFlacDecoderLib_GetLastError(&ctx), FLACDEC_ERR_INSTANCE_TOO_SMALL);
    Bytes out(2 * 2048 * 4, 0xEE);
    uint32_t size = static_cast<uint32_t>(out.size()), used = 99, samples = 99;
    EXPECT_EQ(CFlacDecoderLib_Process(&ctx, big.data(), static_cast<uint32_t>(big.size()), out.data(), &size, &used,
                                      &samples),
              1u);
    EXPECT_EQ(CFlacDecoderLib_GetLastError(&ctx), FLACDEC_ERR_INSTANCE_TOO_SMALL);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(samples, 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), static_cast<std::ptrdiff_t>(out.size()));
    const Bytes fits = stream(2, 1024);
    size = static_cast<uint32_t>(out.size());
    ASSERT_EQ(CFlacDecoderLib_Process(&ctx, fits.data(), static_cast<uint32_t>(fits.size()), out.data(), &size,
                                      &used, &samples),
              0u)
        << FLACDec_ErrorString(CFlacDecoderLib_GetLastError(&ctx));
    EXPECT_EQ(samples, 1024u);
    EXPECT_EQ(size, 2u * 1024 * 4);
    EXPECT_EQ(used, fits.size());
    CFlacDecoderLib_End(&ctx);
}

// A call that delivers no frame reports no samples, whatever the host's
// variable held from the frame before: the empty call a host makes at the
// end of its stream, and one given only the stream's last bytes.
TEST(WrapperProcess, ACallWithoutAFrameReportsNoSamples) {
    CFlacDecoderLibContext ctx{};
    uint32_t status = 99;
    CFlacDecoderLib_Meminit(&ctx, &status, 16);
    ASSERT_EQ(status, 0u);
    const Bytes s = stream(1, 576);
    Bytes out(576 * 2);
    uint32_t size = static_cast<uint32_t>(out.size()), used = 0, samples = 0;
    ASSERT_EQ(CFlacDecoderLib_Process(&ctx, s.data(), static_cast<uint32_t>(s.size()), out.data(), &size, &used,
                                      &samples),
              0u);
    ASSERT_EQ(samples, 576u);
    ASSERT_EQ(used, s.size());
    for (const uint32_t have : {0u, 3u}) {
        SCOPED_TRACE(have);
        size = static_cast<uint32_t>(out.size());
        used = 99;
        const uint32_t r =
            CFlacDecoderLib_Process(&ctx, s.data() + s.size() - have, have, out.data(), &size, &used, &samples);
        EXPECT_EQ(r, FLACDEC_RESULT_NO_SYNC);
        EXPECT_EQ(samples, 0u);
        EXPECT_LE(used, have);
        samples = 576;
    }
    CFlacDecoderLib_End(&ctx);
}

}  // namespace
