// SPDX-License-Identifier: BSD-3-Clause
// The wrapper's calls for container hosts: codec data, the last error word,
// interleaved output; checked on encoded streams against the planar output
// and the STREAMINFO signature.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "flacdec.h"
#include "support/flac_encoder.h"
#include "support/md5.h"
#include "support/output_room.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Holds one wrapper context for a scope: the constructor sets it up and the destructor ends it, so
// a test that leaves early through ASSERT or GTEST_SKIP still releases the decoder. Pass it by
// reference, as decode_all does; a copy would hold the same pointers and end them a second time.
struct Context {
    CFlacDecoderLibContext ctx{};
    explicit Context(uint32_t depth) {
        // Starts at a value that is not success, so a call that leaves the status unwritten fails
        // the check.
        uint32_t status = 99;
        CFlacDecoderLib_Meminit(&ctx, &status, depth);
        EXPECT_EQ(status, 0u);
    }
    ~Context() { CFlacDecoderLib_End(&ctx); }
};

struct Encoded {
    Bytes flac;
    FlacFileFacts facts;
};

// 9000 is no multiple of the block size 1152, so the last frame is shorter than the others and a
// reader of planar output needs each frame's own sample count.
Encoded encode(unsigned bits, unsigned channels) {
    Encoded e;
    const Pcm pcm = make_pcm({bits, channels, 48000}, 9000, {music(), noise(0.3)});
    const EncodeResult r = encode_flac(pcm, {"-5", "-b", "1152"});
    // An empty flac tells the callers that encoding failed; they skip on it.
    if (!r.ok) return e;
    e.flac = r.flac;
    e.facts = read_flac_facts(r.flac).value_or(FlacFileFacts{});
    return e;
}

// Every frame of the stream through the wrapper, given the stream header as
// codec data and the frames alone; the output of all calls, as returned.
Bytes decode_all(Context &c, const Encoded &e, uint32_t layout, std::vector<uint32_t> *frameSamples = nullptr) {
    EXPECT_EQ(CFlacDecoderLib_SetOutputLayout(&c.ctx, layout), 0u);
    EXPECT_EQ(CFlacDecoderLib_SetCodecData(&c.ctx, e.flac.data(), static_cast<uint32_t>(e.facts.firstFrame)), 0u);
    EXPECT_EQ(CFlacDecoderLib_GetLastError(&c.ctx), FLACDEC_SUCCESS);
    uint32_t room = 0;
    // Asked after the codec data is set, when the stream's shape is known; the one buffer then
    // serves every frame.
    EXPECT_EQ(CFlacDecoderLib_GetOutputBuffSize(&c.ctx, &room), 0u);
    Bytes all, out(room);
    size_t pos = e.facts.firstFrame;
    while (pos < e.flac.size()) {
        // The size goes in as the buffer's capacity and comes back as the bytes written, so it is
        // set anew for each call.
        uint32_t size = room, used = 0, samples = 0;
        const uint32_t r = CFlacDecoderLib_Process(&c.ctx, e.flac.data() + pos, static_cast<uint32_t>(e.flac.size() - pos),
                                                   out.data(), &size, &used, &samples);
        EXPECT_EQ(r, 0u) << FLACDec_ErrorString(CFlacDecoderLib_GetLastError(&c.ctx));
        // EXPECT does not leave the loop, and without progress the same bytes would be offered
        // forever. The output then stays short, which the caller's size check catches.
        if (r != 0 || used == 0) break;
        all.insert(all.end(), out.begin(), out.begin() + size);
        if (frameSamples) frameSamples->push_back(samples);
        pos += used;
    }
    return all;
}

// Planar frames, one after another, interleaved frame by frame.
Bytes interleave(const Bytes &planar, const std::vector<uint32_t> &frameSamples, uint32_t channels, uint32_t width) {
    Bytes out(planar.size());
    size_t base = 0;
    for (uint32_t n : frameSamples) {
        // With 1152 samples, 3 channels and width 2, sample 1 of channel 2 moves from byte (2 *
        // 1152 + 1) * 2 = 4610 to byte (1 * 3 + 2) * 2 = 10 of its frame.
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < n; ++i)
                std::memcpy(&out[base + (size_t{i} * channels + c) * width], &planar[base + (size_t{c} * n + i) * width],
                            width);
        // The next frame starts after all channels of this one, 1152 * 3 * 2 = 6912 bytes on in
        // the same example.
        base += size_t{n} * channels * width;
    }
    return out;
}

TEST(WrapperHostCalls, InterleavedOutputIsThePlanarOutputInterleavedAtEachDepth) {
    // A pair and more channels: each has its own interleaving loop.
    for (const auto &[bits, channels] : {std::pair{16u, 3u}, std::pair{24u, 3u}, std::pair{24u, 2u}}) {
        const Encoded e = encode(bits, channels);
        if (e.flac.empty()) GTEST_SKIP() << flac_skip_message();
        for (uint32_t depth : {16u, 24u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels, depth " << depth);
            Context planar(depth), inter(depth);
            std::vector<uint32_t> frameSamples;
            const Bytes p = decode_all(planar, e, FLACDEC_LAYOUT_PLANAR, &frameSamples);
            const Bytes i = decode_all(inter, e, FLACDEC_LAYOUT_INTERLEAVED);
            const uint32_t width = depth == 24 ? 4 : 2;
            // Checked before the comparison, since two outputs cut short at the same frame would
            // otherwise agree.
            ASSERT_EQ(p.size(), e.facts.totalSamples * channels * width);
            EXPECT_TRUE(i == interleave(p, frameSamples, channels, width));
            // At the stream's own depth the interleaved words are the signed samples.
            if (depth == bits) {
                // Three of the six runs get here: 16 bits at depth 16, and both 24-bit streams at
                // depth 24.
                std::vector<int32_t> samples;
                for (size_t k = 0; k < i.size(); k += width) {
                    int32_t v = 0;
                    if (width == 2) {
                        // Going through int16_t extends the sign: the bytes FF FF become -1, not
                        // 65535.
                        int16_t s;
                        std::memcpy(&s, &i[k], 2);
                        v = s;
                    } else {
                        std::memcpy(&v, &i[k], 4);
                    }
                    samples.push_back(v);
                }
                Bytes md5In;
                append_sample_bytes(md5In, samples.data(), samples.size(), bits);
                // The signature covers the interleaved samples before encoding, so this check does
                // not lean on the planar output.
                EXPECT_EQ(md5_hex(md5In.data(), md5In.size()), e.facts.md5);
            }
        }
    }
}

// Result 1 with consumed 0 means "call again with more" or "not a stream":
// the last error word tells which.
TEST(WrapperHostCalls, TheLastErrorTellsACutFrameFromNotAStream) {
    const Encoded e = encode(16, 2);
    if (e.flac.empty()) GTEST_SKIP() << flac_skip_message();
    Bytes out(kRoomForAnyFrame);
    // Thirty bytes hold the 4-byte marker, the 4-byte block header and only 22 of STREAMINFO's 34
    // bytes.
    struct Case {
        const char *what;
        Bytes input;
        uint32_t result, error;
    } const cases[] = {
        {"a cut first frame", Bytes(e.flac.begin(), e.flac.begin() + static_cast<long>(e.facts.firstFrame) + 40), 1,
         FLACDEC_ERR_BUFFER},
        {"cut inside the metadata", Bytes(e.flac.begin(), e.flac.begin() + 30), 1, FLACDEC_ERR_BUFFER},
        {"not a stream", Bytes(3000, 0x00), 1, FLACDEC_ERR_NO_STREAM_MARKER},
        {"the whole stream", e.flac, 0, FLACDEC_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new context for each case, so that no error or parsed header carries over from the one
        // before.
        Context w(16);
        EXPECT_EQ(CFlacDecoderLib_GetLastError(&w.ctx), FLACDEC_SUCCESS);
        // The 99 makes sure that a consumed count of 0 was written by the call.
        uint32_t size = kRoomForAnyFrame, used = 99, samples = 0;
        EXPECT_EQ(CFlacDecoderLib_Process(&w.ctx, c.input.data(), static_cast<uint32_t>(c.input.size()), out.data(),
                                          &size, &used, &samples),
                  c.result);
        if (c.result == 1) {
            EXPECT_EQ(used, 0u);
        }
        EXPECT_EQ(CFlacDecoderLib_GetLastError(&w.ctx), c.error);
    }
}

TEST(WrapperHostCalls, CodecDataErrorsAndNullContexts) {
    Context w(16);
    // One byte short of the 34 that a STREAMINFO body takes.
    const Bytes shortBody(33, 0);
    EXPECT_EQ(CFlacDecoderLib_SetCodecData(&w.ctx, shortBody.data(), 33), 1u);
    EXPECT_EQ(CFlacDecoderLib_GetLastError(&w.ctx), FLACDEC_ERR_NO_STREAMINFO);
    // The length is sufficient here, so it is the null pointer that is refused, and its error
    // replaces the earlier one.
    EXPECT_EQ(CFlacDecoderLib_SetCodecData(&w.ctx, nullptr, 34), 1u);
    EXPECT_EQ(CFlacDecoderLib_GetLastError(&w.ctx), FLACDEC_ERR_NO_INPUT);
    EXPECT_EQ(CFlacDecoderLib_SetOutputLayout(&w.ctx, 7), 1u);

    // Zeroed and never initialised, so it has no decoder instance; each call must refuse it just
    // as it refuses a null context.
    CFlacDecoderLibContext empty{};
    uint32_t size = 0;
    EXPECT_EQ(CFlacDecoderLib_SetCodecData(nullptr, shortBody.data(), 33), 1u);
    EXPECT_EQ(CFlacDecoderLib_SetCodecData(&empty, shortBody.data(), 33), 1u);
    // With no instance to hold an error word, the call returns the null-pointer error itself.
    EXPECT_EQ(CFlacDecoderLib_GetLastError(nullptr), FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(CFlacDecoderLib_GetLastError(&empty), FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(CFlacDecoderLib_SetOutputLayout(nullptr, FLACDEC_LAYOUT_PLANAR), 1u);
    EXPECT_EQ(CFlacDecoderLib_SetOutputLayout(&empty, FLACDEC_LAYOUT_PLANAR), 1u);
    EXPECT_EQ(CFlacDecoderLib_GetOutputBuffSize(nullptr, &size), 1u);
    EXPECT_EQ(CFlacDecoderLib_GetOutputBuffSize(&empty, &size), 1u);
    EXPECT_EQ(CFlacDecoderLib_GetOutputBuffSize(&w.ctx, nullptr), 1u);
}

}  // namespace
