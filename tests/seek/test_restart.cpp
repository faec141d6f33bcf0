// SPDX-License-Identifier: BSD-3-Clause
// Restarting after a reposition: FLACDec_Init keeps the stream information,
// FLACDec_Reposition also passes over marker bytes that occur in the data,
// and the wrapper's CFlacDecoderLib_Reposition does the same for its host.
#include <gtest/gtest.h>

#include <cstring>

#include "seek/seek_support.h"
#include "support/corpus.h"
#include "support/md5.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

// Checks that a decoder can go on from a new position without reading the stream header again.
// Each test gives an instance its stream information, restarts it, hands it one frame from
// elsewhere in the stream and compares the decoded samples' MD5 with that frame's MD5 from a
// whole-file reference decode. The same frame is also fed behind a planted marker, which the
// restart has to pass over. The order matters throughout: stream information first, then the
// restart, then the frame, and a restart without that information is expected to fail.
struct Decoded {
    uint32_t result = 0, error = 0, used = 0, samples = 0;
    std::string md5;
};

// Makes a single decode call and hashes its samples, so that one frame can be compared with the
// reference. The buffers are static to spare an allocation per call, so calls must not overlap.
// When the decode fails, md5 stays empty and the caller finds the reason in error.
Decoded decode_once(FLACDecInstance *in, const uint8_t *p, size_t n) {
    static std::vector<uint8_t> out(kRoomForAnyFrame);
    static std::vector<int32_t> frame;
    Decoded d;
    // Passed by address, so it is set to the full capacity anew for each call.
    uint32_t outSize = static_cast<uint32_t>(out.size());
    d.result = FLACDec_DecodeFrame(in, p, static_cast<uint32_t>(n), &d.used, out.data(), &outSize, &d.samples,
                                   &d.error, nullptr);
    if (d.result == 0) {
        const uint32_t bits = FLACDec_GetSampleSize(in);
        // Samples of up to 16 bits take 2 bytes in the output and wider ones 4, so a 24-bit stream
        // is read here in steps of 4.
        interleave_output(out.data(), d.samples, FLACDec_GetNumChannels(in), bits, bits <= 16 ? 2 : 4, frame);
        std::vector<uint8_t> bytes;
        append_sample_bytes(bytes, frame.data(), frame.size(), bits);
        d.md5 = md5_hex(bytes.data(), bytes.size());
    }
    return d;
}

SeekReference corpus_stream(const char *name) {
    std::string why;
    // EXPECT is used because ASSERT cannot return from a function with a result. Callers therefore
    // test ref.name and stop there themselves.
    SeekReference ref = make_reference(name, read_file(corpus_dir() + "/subset/" + name + ".flac"), &why);
    EXPECT_TRUE(why.empty()) << why;
    return ref;
}

// Frame k's bytes preceded by a stream marker and a block header whose length
// runs far beyond the input: what a chance "fLaC" in audio data looks like.
std::vector<uint8_t> frame_after_false_marker(const SeekReference &ref, size_t k) {
    // One stray byte, the marker, then a block header: 0x00 means type 0 and not the last block,
    // and 0x7FFFFF is a length of 8388607 bytes. With the closing stray byte that makes 10 bytes
    // before the frame.
    const uint8_t marker[] = {0x12, 'f', 'L', 'a', 'C', 0x00, 0x7F, 0xFF, 0xFF, 0x34};
    const size_t n = ref.frames[k].end - ref.frames[k].start;
    std::vector<uint8_t> v(sizeof marker + n);
    std::memcpy(v.data(), marker, sizeof marker);
    std::memcpy(v.data() + sizeof marker, ref.flac.data() + ref.frames[k].start, n);
    return v;
}

TEST(Restart, InitAndRepositionKeepTheStreamInformation) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    // A variable-block-size stream: its frames' first samples need the
    // stream's information.
    const SeekReference ref = corpus_stream("24 - variable blocksize file created with flake revision 264");
    ASSERT_FALSE(ref.name.empty());
    // A frame from the middle has a first sample well away from 0, so a restart that merely
    // counted from the start would be noticed.
    const size_t k = ref.frames.size() / 2;
    const std::string want = ref.decode.frames[k].md5;
    for (bool viaInit : {true, false}) {
        SCOPED_TRACE(viaInit ? "FLACDec_Init" : "FLACDec_Reposition");
        // A new decoder for each way of restarting, so that state left by one cannot help the
        // other.
        PositionedDecoder dec(ref.flac);
        uint32_t err = 0;
        ASSERT_EQ(viaInit ? FLACDec_Init(dec.get(), &err) : FLACDec_Reposition(dec.get(), &err), 0u);
        // The input runs to the end of the file, so the check of used below shows that the call
        // stops at the end of frame k.
        const Decoded d = decode_once(dec.get(), ref.flac.data() + ref.frames[k].start,
                                      ref.flac.size() - ref.frames[k].start);
        ASSERT_EQ(d.result, 0u) << FLACDec_ErrorString(d.error);
        EXPECT_EQ(d.used, ref.frames[k].end - ref.frames[k].start);
        EXPECT_EQ(d.md5, want);
        uint64_t first = 0;
        ASSERT_EQ(FLACDec_GetFrameFirstSample(dec.get(), &first), 0u);
        EXPECT_EQ(first, ref.frames[k].firstSample);
        FLACDecInfo info{};
        FLACDec_GetInfo(dec.get(), &info);
        EXPECT_EQ(info.sampleRate, ref.facts.rate);
        EXPECT_EQ(info.fixedBlockSize, 0u);
        // Marker bytes in the data: the reposition restart never looks for a
        // marker, so it goes past them (FLACDec_Init would take them for a
        // new stream's header).
        if (viaInit) continue;
        ASSERT_EQ(FLACDec_Reposition(dec.get(), &err), 0u);
        const std::vector<uint8_t> tricky = frame_after_false_marker(ref, k);
        const Decoded t = decode_once(dec.get(), tricky.data(), tricky.size());
        ASSERT_EQ(t.result, 0u) << FLACDec_ErrorString(t.error);
        EXPECT_EQ(t.md5, want);
    }
}

TEST(Restart, RepositionNeedsStreamInformation) {
    InstancePtr in = make_instance();
    uint32_t err = 0;
    FLACDec_Create(in.get(), &err);
    // Created but given no header and no setter call, the instance has nothing to restart with.
    EXPECT_EQ(FLACDec_Reposition(in.get(), &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NO_STREAMINFO);
    EXPECT_EQ(FLACDec_Reposition(nullptr, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    // Set through the setters, it is enough.
    FLACDec_SetMetaDataStreamInfoSampleSize(in.get(), 16);
    // The same instance that was refused above is now accepted, after the sample size alone was
    // set.
    EXPECT_EQ(FLACDec_Reposition(in.get(), &err), 0u);
    EXPECT_EQ(err, FLACDEC_SUCCESS);
}

TEST(Restart, WrapperRepositionDecodesOnFromTheNewPosition) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const SeekReference ref = corpus_stream("01 - blocksize 4096");
    ASSERT_FALSE(ref.name.empty());
    CFlacDecoderLibContext ctx{};
    // Starts as 1 so that the 0 asserted below must have been written by the call.
    uint32_t status = 1;
    CFlacDecoderLib_Meminit(&ctx, &status, 16);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(CFlacDecoderLib_Reposition(&ctx), 1u) << "no stream information read yet";
    std::vector<uint8_t> out(room_for(2));
    uint32_t outSize = static_cast<uint32_t>(out.size()), used = 0, samples = 0;
    // The input starts at the file's header, which gives the context the stream information that
    // the next restart depends on.
    ASSERT_EQ(CFlacDecoderLib_Process(&ctx, ref.flac.data(), static_cast<uint32_t>(ref.flac.size()), out.data(),
                                      &outSize, &used, &samples),
              0u);
    // Needs a stream of at least two frames, as the unsigned subtraction would wrap otherwise.
    const size_t k = ref.frames.size() - 2;
    const std::vector<uint8_t> tricky = frame_after_false_marker(ref, k);
    ASSERT_EQ(CFlacDecoderLib_Reposition(&ctx), 0u);
    outSize = static_cast<uint32_t>(out.size());
    ASSERT_EQ(CFlacDecoderLib_Process(&ctx, tricky.data(), static_cast<uint32_t>(tricky.size()), out.data(), &outSize,
                                      &used, &samples),
              0u);
    EXPECT_EQ(samples, ref.frames[k].samples);
    // The 10 planted bytes count as consumed along with the frame.
    EXPECT_EQ(used, tricky.size());
    std::vector<int32_t> frame;
    // Stereo at 16 bits is fixed here to suit the chosen corpus file; another file may need other
    // values.
    interleave_output(out.data(), samples, 2, 16, 2, frame);
    std::vector<uint8_t> bytes;
    append_sample_bytes(bytes, frame.data(), frame.size(), 16);
    EXPECT_EQ(md5_hex(bytes.data(), bytes.size()), ref.decode.frames[k].md5);
    CFlacDecoderLib_End(&ctx);
    // After the end call the context is still there as a variable but can no longer be restarted,
    // and the call has to report that, as it does for null.
    EXPECT_EQ(CFlacDecoderLib_Reposition(&ctx), 1u);
    EXPECT_EQ(CFlacDecoderLib_Reposition(nullptr), 1u);
}

}  // namespace
