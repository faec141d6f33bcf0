// SPDX-License-Identifier: BSD-3-Clause
// Stream information from codec data: each form a container stores STREAMINFO
// in, taken whole and then used to decode the stream's frames alone (the
// signature in STREAMINFO is the oracle); each malformation refused with its
// code and the instance left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flacdec.h"
#include "support/flac_encoder.h"
#include "support/frame_builder.h"
#include "support/host_loop.h"
#include "support/instance_fixture.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

using Bytes = std::vector<uint8_t>;

// A stream made by the encoder, tagged, with the facts of its header.
struct Encoded {
    Bytes flac;
    FlacFileFacts facts;
};

const Encoded &encoded_stream() {
    static const Encoded e = [] {
        Encoded r;
        const Pcm pcm = make_pcm({16, 2, 44100}, 20000, {music()});
        const EncodeResult enc = encode_flac(pcm, {"-5", "-b", "2048", "-T", "ARTIST=Codec Data Artist"});
        if (!enc.ok) return r;
        r.flac = enc.flac;
        r.facts = read_flac_facts(enc.flac).value_or(FlacFileFacts{});
        return r;
    }();
    return e;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The forms, cut from the encoded stream's header.
Bytes streaminfo_body(const Bytes &flac) { return Bytes(flac.begin() + 8, flac.begin() + 42); }
Bytes streaminfo_block(const Bytes &flac) { return Bytes(flac.begin() + 4, flac.begin() + 42); }
Bytes ogg_prefix() { return {0x7F, 'F', 'L', 'A', 'C', 1, 0, 0, 2}; }
Bytes marker() { return {'f', 'L', 'a', 'C'}; }

// STREAMINFO with its block header's last-block flag set.
Bytes last_streaminfo_block(const Bytes &flac) {
    Bytes b = streaminfo_block(flac);
    b[0] |= 0x80;
    return b;
}

std::string hex(const uint8_t *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

void expect_stream_info(const FLACDecInstance *in, const FlacFileFacts &f) {
    FLACDecStreamInfo si{};
    ASSERT_EQ(FLACDec_GetStreamInfo(in, &si), 0u);
    EXPECT_EQ(si.minBlockSize, f.minBlock);
    EXPECT_EQ(si.maxBlockSize, f.maxBlock);
    EXPECT_EQ(si.minFrameSize, f.minFrame);
    EXPECT_EQ(si.maxFrameSize, f.maxFrame);
    EXPECT_EQ(si.sampleRate, f.rate);
    EXPECT_EQ(si.channels, f.channels);
    EXPECT_EQ(si.bitsPerSample, f.bits);
    EXPECT_EQ(si.totalSamples, f.totalSamples);
    EXPECT_EQ(hex(si.md5, 16), f.md5);
    // What the queries report before the first frame.
    EXPECT_EQ(FLACDec_GetSampleRate(in), f.rate);
    EXPECT_EQ(FLACDec_GetNumChannels(in), f.channels);
    EXPECT_EQ(FLACDec_GetSampleSize(in), f.bits);
}

TEST(SetCodecData, EveryFormSetsTheStreamAndItsFramesDecodeWithoutTheLastArgument) {
    const Encoded &e = encoded_stream();
    if (e.flac.empty()) GTEST_SKIP() << flac_skip_message();
    const Bytes &flac = e.flac;
    const Bytes header(flac.begin(), flac.begin() + static_cast<long>(e.facts.firstFrame));
    // The blocks after STREAMINFO, as an Ogg stream's later header packets hold them.
    const Bytes laterBlocks(flac.begin() + 42, flac.begin() + static_cast<long>(e.facts.firstFrame));
    struct Case {
        const char *form;
        Bytes data;
        bool tags;
    } const cases[] = {
        {"bare STREAMINFO body", streaminfo_body(flac), false},
        {"block header and body", streaminfo_block(flac), false},
        {"block flagged last", last_streaminfo_block(flac), false},
        {"marker and block", cat({marker(), streaminfo_block(flac)}), false},
        {"complete stream header", header, true},
        {"stream header and the first frames", Bytes(flac.begin(), flac.begin() + static_cast<long>(e.facts.firstFrame) + 100), true},
        {"Ogg mapping packet", cat({ogg_prefix(), marker(), streaminfo_block(flac)}), false},
        {"Ogg packet and the later header packets", cat({ogg_prefix(), marker(), streaminfo_block(flac), laterBlocks}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        InstancePtr inst = make_instance();
        uint32_t err = 99;
        ASSERT_EQ(FLACDec_SetCodecData(inst.get(), c.data.data(), static_cast<uint32_t>(c.data.size()), &err), 0u);
        EXPECT_EQ(err, FLACDEC_SUCCESS);
        expect_stream_info(inst.get(), e.facts);
        FLACDecMetaData md{};
        FLACDec_GetMetaData(inst.get(), &md);
        EXPECT_STREQ(md.artist, c.tags ? "Codec Data Artist" : "");

        // The frames alone, and a null last argument on every call.
        HostLoopOptions o;
        o.instance = inst.get();
        o.window = 8192;
        const HostLoopResult r =
            run_host_loop(flac.data() + e.facts.firstFrame, flac.size() - e.facts.firstFrame, o);
        SCOPED_TRACE(r.summary());
        expect_clean_run(r);
        EXPECT_EQ(r.samplesPerChannel, e.facts.totalSamples);
        EXPECT_EQ(r.md5, e.facts.md5);
    }
}

// Frames whose header codes defer the rate and width to the stream take them
// from the codec data; the last argument is not needed even on the first call.
TEST(SetCodecData, MarksTheStreamInformationTakenForTheFirstCall) {
    const Encoded &e = encoded_stream();
    if (e.flac.empty()) GTEST_SKIP() << flac_skip_message();
    InstancePtr inst = make_instance();
    const Bytes body = streaminfo_body(e.flac);
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_SetCodecData(inst.get(), body.data(), 34, &err), 0u);
    std::vector<uint8_t> out(kRoomForAnyFrame);
    uint32_t used = 0, size = static_cast<uint32_t>(out.size()), samples = 0;
    const uint8_t *frames = e.flac.data() + e.facts.firstFrame;
    ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), frames, static_cast<uint32_t>(e.flac.size() - e.facts.firstFrame),
                                  &used, out.data(), &size, &samples, &err, nullptr),
              0u)
        << FLACDec_ErrorString(err);
    EXPECT_EQ(samples, 2048u);
    EXPECT_GT(used, 0u);
}

// A minimum block size above the maximum is taken as it stands, the way the
// stream's own walk takes it: a stream that decodes from its file decodes
// from a container's copy of its STREAMINFO too.
TEST(SetCodecData, TakesAMinimumAboveTheMaximumAsTheStreamDoes) {
    const Encoded &e = encoded_stream();
    if (e.flac.empty()) GTEST_SKIP() << flac_skip_message();
    Bytes body = streaminfo_body(e.flac);
    body[0] = 0x10, body[1] = 0, body[2] = 0x08, body[3] = 0;  // minimum 4096, maximum 2048
    Bytes stream = e.flac;
    std::copy(body.begin(), body.end(), stream.begin() + 8);  // after the marker and the block header
    std::vector<uint8_t> out(kRoomForAnyFrame);
    auto first_frame = [&](FLACDecInstance *d, const uint8_t *p, size_t n) {
        uint32_t used = 0, size = static_cast<uint32_t>(out.size()), samples = 0, err = 0;
        const uint32_t r = FLACDec_DecodeFrame(d, p, static_cast<uint32_t>(n), &used, out.data(), &size, &samples,
                                               &err, nullptr);
        EXPECT_EQ(r, 0u) << FLACDec_ErrorString(err);
        return samples;
    };
    InstancePtr fromFile = make_instance();
    EXPECT_EQ(first_frame(fromFile.get(), stream.data(), stream.size()), 2048u);
    InstancePtr fromCodecData = make_instance();
    uint32_t err = 0;
    ASSERT_EQ(FLACDec_SetCodecData(fromCodecData.get(), body.data(), 34, &err), 0u) << FLACDec_ErrorString(err);
    FLACDecStreamInfo si{};
    FLACDec_GetStreamInfo(fromCodecData.get(), &si);
    EXPECT_EQ(si.minBlockSize, 4096u);
    EXPECT_EQ(si.maxBlockSize, 2048u);
    EXPECT_EQ(first_frame(fromCodecData.get(), e.flac.data() + e.facts.firstFrame, e.flac.size() - e.facts.firstFrame),
              2048u);
}

// Each malformation, with the code it is refused with; the instance keeps
// the stream information it had, and its next call still reads a marker.
TEST(SetCodecData, RefusesMalformedDataAndChangesNothing) {
    const Encoded &e = encoded_stream();
    if (e.flac.empty()) GTEST_SKIP() << flac_skip_message();
    const Bytes body = streaminfo_body(e.flac);
    const Bytes block = streaminfo_block(e.flac);
    auto with_body = [&](auto edit) {
        Bytes b = body;
        edit(b);
        return b;
    };
    // Sample rate: 20 bits from byte 10; bits per sample - 1: 5 bits from bit 0 of byte 12.
    auto set_rate = [](Bytes &b, uint32_t rate) {
        b[10] = static_cast<uint8_t>(rate >> 12);
        b[11] = static_cast<uint8_t>(rate >> 4);
        b[12] = static_cast<uint8_t>((b[12] & 0x0F) | ((rate & 15) << 4));
    };
    auto set_bits_field = [](Bytes &b, uint32_t field) {
        b[12] = static_cast<uint8_t>((b[12] & 0xFE) | (field >> 4));
        b[13] = static_cast<uint8_t>((b[13] & 0x0F) | ((field & 15) << 4));
    };
    Bytes commentCut = cat({marker(), streaminfo_block(e.flac), {0x84, 0, 0, 40}, Bytes(20, 'x')});
    Bytes paddingFirst = cat({marker(), {0x01, 0, 0, 4, 0, 0, 0, 0}, last_streaminfo_block(e.flac)});
    Bytes shortLength = block;
    shortLength[3] = 33;
    Bytes notStreamInfo = block;
    notStreamInfo[0] = 0x02;
    struct Case {
        const char *what;
        Bytes data;
        uint32_t code;
    } const cases[] = {
        {"33 bytes", Bytes(body.begin(), body.end() - 1), FLACDEC_ERR_NO_STREAMINFO},
        {"empty", {}, FLACDEC_ERR_NO_STREAMINFO},
        {"block cut short", Bytes(block.begin(), block.end() - 1), FLACDEC_ERR_NO_STREAMINFO},
        {"block length below 34", shortLength, FLACDEC_ERR_NO_STREAMINFO},
        {"first block not STREAMINFO", notStreamInfo, FLACDEC_ERR_NO_STREAMINFO},
        {"padding before STREAMINFO", paddingFirst, FLACDEC_ERR_NO_STREAMINFO},
        {"marker alone", marker(), FLACDEC_ERR_NO_STREAMINFO},
        {"marker and a cut block", cat({marker(), Bytes(block.begin(), block.end() - 5)}), FLACDEC_ERR_NO_STREAMINFO},
        {"a later block cut short", commentCut, FLACDEC_ERR_BUFFER},
        {"minimum block 15", with_body([](Bytes &b) { b[0] = 0, b[1] = 15; }), FLACDEC_ERR_STREAMINFO_BLOCK_SIZE},
        {"maximum block 15", with_body([](Bytes &b) { b[0] = 0, b[1] = 15, b[2] = 0, b[3] = 15; }),
         FLACDEC_ERR_STREAMINFO_BLOCK_SIZE},
        {"sample rate 0", with_body([&](Bytes &b) { set_rate(b, 0); }), FLACDEC_ERR_STREAMINFO_SAMPLE_RATE},
        {"sample rate 655351", with_body([&](Bytes &b) { set_rate(b, 655351); }),
         FLACDEC_ERR_STREAMINFO_SAMPLE_RATE},
        {"3 bits per sample", with_body([&](Bytes &b) { set_bits_field(b, 2); }),
         FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE},
        {"25 bits per sample", with_body([&](Bytes &b) { set_bits_field(b, 24); }),
         FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE},
        {"Ogg packet, wrong signature", cat({{0x7F, 'F', 'L', 'A', 'c', 1, 0, 0, 2}, marker(), block}),
         FLACDEC_ERR_NO_STREAM_MARKER},
        {"Ogg packet, major version 2", cat({{0x7F, 'F', 'L', 'A', 'C', 2, 0, 0, 2}, marker(), block}),
         FLACDEC_ERR_NO_STREAM_MARKER},
        {"Ogg packet without fLaC", cat({ogg_prefix(), {'f', 'L', 'a', 'c'}, block}), FLACDEC_ERR_NO_STREAM_MARKER},
        {"Ogg packet cut in its header", Bytes{0x7F, 'F', 'L', 'A', 'C', 1, 0}, FLACDEC_ERR_NO_STREAM_MARKER},
        {"Ogg packet, sample rate 0",
         cat({ogg_prefix(), marker(), {block[0], block[1], block[2], block[3]}, with_body([&](Bytes &b) { set_rate(b, 0); })}),
         FLACDEC_ERR_STREAMINFO_SAMPLE_RATE},
        {"Ogg packet with a cut STREAMINFO", cat({ogg_prefix(), marker(), Bytes(block.begin(), block.end() - 1)}),
         FLACDEC_ERR_NO_STREAMINFO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InstancePtr inst = make_instance();
        // What the instance held before: information set by the host.
        uint32_t err = 0;
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 8000), 0u);
        FLACDecStreamInfo before{};
        FLACDec_GetStreamInfo(inst.get(), &before);
        const uint8_t done = inst->progress.metadataDone, valid = inst->progress.streamInfoValid;
        err = 99;
        // Empty data at a valid address.
        const uint8_t *data = c.data.empty() ? body.data() : c.data.data();
        EXPECT_EQ(FLACDec_SetCodecData(inst.get(), data, static_cast<uint32_t>(c.data.size()), &err), 1u);
        EXPECT_EQ(err, c.code) << FLACDec_ErrorString(err);
        FLACDecStreamInfo after{};
        FLACDec_GetStreamInfo(inst.get(), &after);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        EXPECT_EQ(inst->progress.metadataDone, done);
        EXPECT_EQ(inst->progress.streamInfoValid, valid);
        EXPECT_EQ(FLACDec_GetSampleRate(inst.get()), 0u);
    }
}

TEST(SetCodecData, NullArguments) {
    InstancePtr inst = make_instance();
    const uint8_t data[34] = {};
    uint32_t err = 0;
    EXPECT_EQ(FLACDec_SetCodecData(nullptr, data, 34, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_SetCodecData(inst.get(), nullptr, 34, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NO_INPUT);
    EXPECT_EQ(FLACDec_SetCodecData(inst.get(), data, 34, nullptr), 1u);
    FLACDecStreamInfo si{};
    EXPECT_EQ(FLACDec_GetStreamInfo(nullptr, &si), 1u);
    EXPECT_EQ(FLACDec_GetStreamInfo(inst.get(), nullptr), 1u);
}

// Codec data made here: mono, 16 bits, 44.1 kHz, blocks of 16, with the
// total given; each form a container may hold it in.
std::vector<Bytes> forms_of_small_stream(uint64_t total) {
    const Bytes header = stream_header(16, 16, 44100, 1, 16, total);
    const Bytes block(header.begin() + 4, header.end());
    return {streaminfo_body(header), block, header, cat({ogg_prefix(), marker(), block})};
}

// Once codec data has been given, the input holds frames only: bytes "fLaC"
// in a first frame's samples are samples, not a stream marker. The smallest
// such frame: 16 verbatim mono samples, the first two 0x664C and 0x6143.
TEST(SetCodecData, AFirstFrameWhoseSamplesSpellTheMarkerIsDecodedAsAFrame) {
    FrameHeaderFields h;
    h.blockCode = 6;
    h.blockTail = 15;
    h.channelCode = 0;
    std::vector<int32_t> s(16, 7);
    s[0] = 0x664C;
    s[1] = 0x6143;
    const Bytes frame = build_frame(h, [&](BitWriter &w) { verbatim_subframe(w, s, 16); });
    ASSERT_EQ(frame.size(), 42u);
    ASSERT_EQ(Bytes(frame.begin() + 8, frame.begin() + 12), marker());
    for (const Bytes &data : forms_of_small_stream(0)) {
        SCOPED_TRACE(data.size());
        InstancePtr inst = make_instance();
        uint32_t err = 99;
        ASSERT_EQ(FLACDec_SetCodecData(inst.get(), data.data(), static_cast<uint32_t>(data.size()), &err), 0u);
        std::vector<uint8_t> out(kRoomForAnyFrame);
        uint32_t used = 0, size = static_cast<uint32_t>(out.size()), samples = 0;
        EXPECT_EQ(FLACDec_DecodeFrame(inst.get(), frame.data(), 42, &used, out.data(), &size, &samples, &err, nullptr),
                  0u);
        EXPECT_EQ(err, FLACDEC_SUCCESS) << FLACDec_ErrorString(err);
        EXPECT_EQ(samples, 16u);
        EXPECT_EQ(used, 42u);
        ASSERT_EQ(size, 32u);
        int16_t first[2];
        std::memcpy(first, out.data(), sizeof first);
        EXPECT_EQ(first[0], 0x664C);
        EXPECT_EQ(first[1], 0x6143);
    }
}

// STREAMINFO's total has 36 bits: one above 32 bits comes back whole.
TEST(SetCodecData, ATotalAboveThirtyTwoBitsComesBackWhole) {
    const uint64_t total = (uint64_t{1} << 32) + 5;
    for (const Bytes &data : forms_of_small_stream(total)) {
        SCOPED_TRACE(data.size());
        InstancePtr inst = make_instance();
        uint32_t err = 99;
        ASSERT_EQ(FLACDec_SetCodecData(inst.get(), data.data(), static_cast<uint32_t>(data.size()), &err), 0u);
        FLACDecStreamInfo si{};
        ASSERT_EQ(FLACDec_GetStreamInfo(inst.get(), &si), 0u);
        EXPECT_EQ(si.totalSamples, total);
    }
}

// The total, which the probe and the bisection consult, has a setter of its
// own; 36 bits and more are stored as given.
TEST(SetTotalSamples, StoresTheTotalAsGiven) {
    InstancePtr inst = make_instance();
    for (uint64_t total : {uint64_t{0}, uint64_t{44100}, (uint64_t{1} << 36) - 1, ~uint64_t{0}}) {
        ASSERT_EQ(FLACDec_SetMetaDataStreamInfoTotalSamples(inst.get(), total), 0u);
        FLACDecStreamInfo si{};
        ASSERT_EQ(FLACDec_GetStreamInfo(inst.get(), &si), 0u);
        EXPECT_EQ(si.totalSamples, total);
    }
    EXPECT_EQ(FLACDec_SetMetaDataStreamInfoTotalSamples(nullptr, 1), 1u);
}

}  // namespace
