// SPDX-License-Identifier: BSD-3-Clause
// Round trips through Debian's `flac` encoder: synthetic PCM encoded with a
// table of encoder settings decodes to exactly the samples that went in, with
// every frame's CRC-16 matching. Each row is small; the encoder runs once per row.
#include <gtest/gtest.h>

#include "support/flac_encoder.h"
#include "support/host_loop.h"

using namespace flacdec_test;

namespace {

// Frame-header codes a row is there to produce in its first frame (block size,
// sample rate, sample size) or in some frame (channel assignment); -1: any.
// Checking them keeps the table honest if the encoder's choices change.
struct Covers {
    int blockSizeCode = -1, rateCode = -1, bitsCode = -1, assignment = -1;
};

// One row of the table. The name becomes the gtest name as it stands, so it has to be unique and
// made of letters, digits or underscores.
struct RoundTrip {
    std::string name;
    PcmFormat format;
    // Samples per channel, not the total over all channels.
    size_t frames;
    std::vector<ChannelSignal> signals;
    std::vector<std::string> options;
    Covers covers;
};

// ctest lists the parameter beside the test name: keep it readable.
void PrintTo(const RoundTrip &r, std::ostream *os) { *os << r.name; }

const std::vector<ChannelSignal> kStereoMusic = {music(440, 0.5, 1), music(660, 0.4, 2)};
constexpr PcmFormat kCd{16, 2, 44100};

// For rows that vary only the encoder's options: CD format, fixed signals and no header code to
// check.
RoundTrip row(std::string name, std::vector<std::string> options) {
    return {std::move(name), kCd, 10000, kStereoMusic, std::move(options), {}};
}

// The length gives two full blocks and a shorter third: for 192 it is 384 + 64 + 1 = 449 frames,
// so the last block has 65. The first frame therefore has the full block size, and its header must
// carry the code.
RoundTrip block_size_row(uint32_t blockSize, int code, bool lax = false) {
    RoundTrip r{"BlockSize" + std::to_string(blockSize), {16, 1, 44100}, 2 * size_t{blockSize} + blockSize / 3 + 1,
                {music(440, 0.6, 3)}, {"-5", "-b", std::to_string(blockSize)}, {}};
    if (lax) r.options.push_back("--lax");
    r.covers.blockSizeCode = code;
    return r;
}

// A bitsCode of 0 is a real expectation, not "any": the frame header then leaves the sample size
// to STREAMINFO.
RoundTrip depth_row(unsigned bits, unsigned channels, uint32_t rate, int bitsCode) {
    RoundTrip r{std::to_string(bits) + "Bit", {bits, channels, rate}, 6000,
                {music(500, 0.7, 4), extremes(5), negation_of(0)}, {"-5"}, {}};
    if (bitsCode == 0) r.options.push_back("--lax");  // the subset knows only 8, 12, 16, 20 and 24 bits
    r.covers.bitsCode = bitsCode;
    return r;
}

RoundTrip rate_row(uint32_t rate, int code, bool lax = false) {
    RoundTrip r{"Rate" + std::to_string(rate) + "Hz", {16, 1, rate}, 5000, {music(997, 0.5, 6)}, {"-5"}, {}};
    if (lax) r.options.push_back("--lax");
    r.covers.rateCode = code;
    return r;
}

RoundTrip channels_row(std::string name, PcmFormat f, std::vector<ChannelSignal> signals) {
    RoundTrip r{std::move(name), f, 6000, std::move(signals), {"-5"}, {}};
    // Independent channels are coded as their count minus one, so six channels give 5. This does
    // not suit stereo, where the encoder may choose codes 8 to 10 instead.
    r.covers.assignment = static_cast<int>(f.channels) - 1;
    return r;
}

std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> t;
    // The inner braces build a two-character string, "-0" to "-8", as the row's only option.
    for (char level = '0'; level <= '8'; ++level) t.push_back(row(std::string("Level") + level, {{'-', level}}));
    t.push_back(row("ExhaustiveModelSearch", {"-5", "-e"}));
    t.push_back(row("PrecisionSearch", {"-5", "-p"}));
    t.push_back(row("Level8ExhaustiveAndPrecisionSearch", {"-8", "-e", "-p"}));
    // A loud and a quiet copy of one signal: the encoder picks order 32 for some subframes.
    t.push_back({"LpcOrder32", kCd, 10000, {music(440, 0.8, 1), music(440, 0.2, 1)},
                 {"-8", "--lax", "-l", "32"}, {}});
    // With 24-bit samples and up to 32 coefficients, a prediction sum can need more than 32 bits.
    t.push_back({"LpcOrderUpTo32At24Bits", {24, 2, 96000}, 10000, {music(440, 0.9, 7), music(300, 0.9, 8)},
                 {"-8", "--lax", "-l", "32"}, {}});
    t.push_back(row("CoefficientPrecision15", {"-5", "-q", "15"}));
    t.push_back(row("FixedPredictorsOnly", {"-5", "-l", "0"}));
    t.push_back(row("PartitionOrder0", {"-5", "-r", "0"}));
    // Minimum and maximum order are both 8: a 4096-sample block splits into 256 partitions of 16
    // residuals, the first one shortened by the predictor order.
    t.push_back(row("PartitionOrder8", {"-5", "-r", "8,8"}));
    // A block of 32768 samples allows order 15, which would leave one sample per partition. The
    // 40000 frames give one such block and a shorter one.
    t.push_back({"PartitionOrder15", {16, 1, 44100}, 40000, {bursts()}, {"--lax", "-b", "32768", "-r", "15"}, {}});
    // The four-bit Rice coding holds parameters up to 14, as 15 is its escape code; large 24-bit
    // residuals can need more.
    t.push_back({"FiveBitRiceParameters", {24, 1, 96000}, 10000, {music(440, 0.95, 9)}, {"-5"}, {}});

    // Codes 1 to 5 and 8 to 15 name fixed sizes; 6 and 7 store the size minus one in 8 or 16 extra
    // bits. So 255 takes code 6 and 257 code 7, while 256 has its own code 8. The first pair
    // spells out its type so that the others can be plain braces.
    for (auto [size, code] : {std::pair{192u, 1}, {576u, 2}, {1152u, 3}, {2304u, 4}, {4608u, 5}, {16u, 6},
                              {255u, 6}, {257u, 7}, {4097u, 7}, {256u, 8}, {512u, 9}, {1024u, 10},
                              {2048u, 11}, {4096u, 12}})
        t.push_back(block_size_row(size, code));
    // At 44.1 kHz the subset ends at 4608 samples per block, so these rows need --lax.
    t.push_back(block_size_row(8192, 13, true));
    t.push_back(block_size_row(16384, 14, true));
    t.push_back(block_size_row(32768, 15, true));
    t.push_back(block_size_row(65535, 7, true));

    // Each row copies c, so an assignment set here holds for the rows that follow until the next
    // change.
    Covers c;
    c.assignment = 1;
    t.push_back({"IndependentStereo", kCd, 10000, kStereoMusic, {"--no-mid-side"}, c});
    c.assignment = 8;
    // The right channel is the left plus 3, so the side channel, left minus right, is a constant
    // -3 and costs almost nothing.
    t.push_back({"MidSideTriedFindsLeftSide", kCd, 10000, {music(440, 0.5, 1), with_offset(copy_of(0), 3)},
                 {"-m"}, c});
    c.assignment = 9;
    // The left channel is the loudest of the candidates: side has amplitude 0.6 and right 0.2, so
    // storing those two is cheapest.
    t.push_back({"MidSideTriedFindsRightSide", kCd, 10000, {music(440, 0.8, 1), music(440, 0.2, 1)}, {"-m"}, c});
    c.assignment = 10;
    // The channels cancel out, which leaves the mid channel practically silent.
    t.push_back({"MidSideTriedFindsMidSide", kCd, 10000, {noise(0.6, 1), negation_of(0)}, {"-m"}, c});
    t.push_back({"AdaptiveMidSide", kCd, 10000, {music(440, 0.5, 1), with_offset(copy_of(0), 3)}, {"-M"}, c});
    // Side needs one bit more than the samples: -8388608 - 8388607 = -16777215 takes 25 bits.
    t.push_back({"MidSideAt24BitsFullScale", {24, 2, 48000}, 10000, {extremes(3), negation_of(0)}, {"-8"}, c});
    c.assignment = 8;
    t.push_back({"LeftSideAt20Bits", {20, 2, 48000}, 10000, {music(440, 0.9, 1), with_offset(copy_of(0), -7)},
                 {"-m"}, c});

    for (unsigned bits = 4; bits <= 24; ++bits) {
        // Depths without a code of their own get 0. For example, 16 bits gives code 4 with two
        // channels at 48000 Hz, and 17 bits gives code 0 with three channels at 32000 Hz.
        const int code = bits == 8 ? 1 : bits == 12 ? 2 : bits == 16 ? 4 : bits == 20 ? 5 : bits == 24 ? 6 : 0;
        t.push_back(depth_row(bits, 1 + bits % 3, bits % 2 ? 32000 : 48000, code));
    }

    // The channels waste different numbers of bits, so the shift has to be kept per subframe.
    t.push_back({"WastedBits", kCd, 10000, {with_wasted_bits(music(), 3), with_wasted_bits(music(330), 5)},
                 {"-5"}, {}});
    t.push_back({"WastedBitsOnBothSidesOfMidSide", kCd, 10000,
                 {with_wasted_bits(noise(0.6, 2), 4), with_wasted_bits(negation_of(0), 4)}, {"-m"}, {}});
    // With 23 of 24 bits zero, only the values 0 and -8388608 remain.
    t.push_back({"AllButOneBitWasted", {24, 1, 48000}, 6000, {with_wasted_bits(extremes(4), 23)}, {"-5"}, {}});
    t.push_back({"Silence", kCd, 10000, {silence(), silence()}, {"-5"}, {}});
    t.push_back({"DcOffsetAndConstant", kCd, 10000, {constant(-1234), with_offset(music(440, 0.3), 20000)},
                 {"-5"}, {}});
    t.push_back({"SilentLeftChannel", kCd, 10000, {silence(), music()}, {"-5"}, {}});
    t.push_back({"FullScaleExtremes", kCd, 10000, {extremes(1), extremes(2)}, {"-8"}, {}});
    // No subframe type is checked here: with empty covers, this row tests the samples and the
    // signature only.
    t.push_back({"FullScaleNoiseVerbatim", {16, 1, 44100}, 10000, {noise(1.0, 3)}, {"-0"}, {}});
    t.push_back({"ChannelAndItsNegation", kCd, 10000, {music(440, 0.9), negation_of(0)}, {"-8"}, {}});

    t.push_back(channels_row("Mono", {16, 1, 44100}, {music()}));
    t.push_back(channels_row("ThreeChannels", {16, 3, 44100}, {music(), copy_of(0), negation_of(0)}));
    t.push_back(channels_row("FourChannels12Bit", {12, 4, 44100}, {music(), extremes(), silence(), copy_of(1)}));
    t.push_back(channels_row("FiveChannels20Bit", {20, 5, 48000},
                             {music(), negation_of(0), noise(), constant(-5), music(90)}));
    // One signal for six channels: some rows give fewer signals than channels and leave the rest
    // to make_pcm.
    t.push_back(channels_row("SixChannels24Bit", {24, 6, 96000}, {music()}));
    t.push_back(channels_row("SevenChannels8Bit", {8, 7, 22050}, {music(), extremes()}));
    t.push_back(channels_row("EightChannels", {16, 8, 48000},
                             {music(), copy_of(0), negation_of(0), extremes(), silence(), noise()}));
    t.push_back(channels_row("EightChannels24BitFullScale", {24, 8, 48000},
                             {extremes(), negation_of(0), music(200, 0.99)}));

    // Codes 1 to 11 name fixed rates. Code 12 stores kHz in 8 bits (255000 is the largest), 13
    // stores Hz in 16 bits, and 14 stores tens of Hz in 16 bits (up to 655350). Where several fit,
    // the table expects kHz first, then tens: 12000 gives 12, and 37800 gives 14 although it would
    // fit code 13.
    for (auto [rate, code] : {std::pair{88200u, 1}, {176400u, 2}, {192000u, 3}, {8000u, 4}, {16000u, 5},
                              {22050u, 6}, {24000u, 7}, {32000u, 8}, {44100u, 9}, {48000u, 10}, {96000u, 11},
                              {1000u, 12}, {12000u, 12}, {255000u, 12}, {1u, 13}, {11025u, 13}, {12001u, 13},
                              {65535u, 13}, {10u, 14}, {37800u, 14}, {256000u, 14}, {384000u, 14}, {655350u, 14}})
        t.push_back(rate_row(rate, code));
    // These rates are above 65535 Hz and not multiples of ten, so no header form can hold them.
    // Code 0 leaves the rate to STREAMINFO, which requires --lax.
    for (uint32_t rate : {65536u, 100001u, 654321u}) t.push_back(rate_row(rate, 0, true));
    return t;
}

// Returns an empty string when the samples agree. The sizes are compared first, so the loop can
// index both vectors; in stereo, index 5 is reported as frame 2, channel 1.
std::string first_difference(const std::vector<int32_t> &got, const std::vector<int32_t> &want, unsigned channels) {
    if (got.size() != want.size())
        return "decoded " + std::to_string(got.size()) + " samples, expected " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "first difference at frame " + std::to_string(i / channels) + ", channel " +
                   std::to_string(i % channels) + ": decoded " + std::to_string(got[i]) + ", expected " +
                   std::to_string(want[i]);
    return {};
}

class RoundTripThroughEncoder : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripThroughEncoder, DecodesExactlyTheEncodedSamples) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const RoundTrip &rt = GetParam();
    const Pcm pcm = make_pcm(rt.format, rt.frames, rt.signals);
    const EncodeResult enc = encode_flac(pcm, rt.options);
    ASSERT_TRUE(enc.ok) << enc.message;
    const auto facts = read_flac_facts(enc.flac);
    ASSERT_TRUE(facts.has_value());
    // Checked before decoding, so that a fault in writing or encoding the input is not blamed on
    // the decoder.
    ASSERT_EQ(facts->md5, pcm_md5(pcm)) << "the encoder did not read the samples that were written";

    HostLoopOptions opt;
    // Without the samples kept, the comparison by first_difference would have nothing to look at.
    opt.keepSamples = true;
    const HostLoopResult r = run_host_loop(enc.flac, opt);
    SCOPED_TRACE(r.summary());
    expect_clean_run(r);
    for (const DeliveredFrame &f : r.frames) EXPECT_EQ(f.error, 0u) << "frame ending at byte " << f.end;
    EXPECT_EQ(r.bits, rt.format.bits);
    EXPECT_EQ(r.channels, rt.format.channels);
    EXPECT_EQ(r.rate, rt.format.rate);
    EXPECT_EQ(first_difference(r.samples, pcm.samples, rt.format.channels), "");
    EXPECT_EQ(r.md5, facts->md5);

    // What the row is there to cover, read from the frame headers.
    ASSERT_FALSE(r.frames.empty());
    const std::vector<uint8_t> &f = enc.flac;
    // Bytes 0 and 1 of a frame hold the sync code. Byte 2 has the block size code above the rate
    // code; byte 3 has the channel assignment, three bits of sample size code and a reserved bit.
    const size_t first = facts->firstFrame;
    ASSERT_LT(first + 4, f.size());
    const auto expect_code = [](int want, int got, const char *what) {
        // Only negative values mean "any"; 0 is a code like the others and is compared.
        if (want >= 0) {
            EXPECT_EQ(got, want) << what << " of the first frame header";
        }
    };
    // For example, 4096 samples at 44100 Hz make byte 2 0xC9: code 12 in the high half, 9 in the
    // low.
    expect_code(rt.covers.blockSizeCode, f[first + 2] >> 4, "block size code");
    expect_code(rt.covers.rateCode, f[first + 2] & 15, "sample rate code");
    // A 16-bit mid-side frame has 0xA8 in byte 3: the high half is 10, and shifting right by one
    // and masking gives 4.
    expect_code(rt.covers.bitsCode, (f[first + 3] >> 1) & 7, "sample size code");
    if (rt.covers.assignment >= 0) {
        bool seen = f[first + 3] >> 4 == rt.covers.assignment;
        // The next header begins where a frame ends, so its assignment is three bytes on. The loop
        // leaves out the last frame, which has no successor. One match is enough, since the
        // encoder chooses the assignment frame by frame.
        for (size_t i = 0; i + 1 < r.frames.size(); ++i) seen |= f[r.frames[i].end + 3] >> 4 == rt.covers.assignment;
        EXPECT_TRUE(seen) << "no frame uses channel assignment " << rt.covers.assignment;
    }
}

INSTANTIATE_TEST_SUITE_P(EncoderSettings, RoundTripThroughEncoder, testing::ValuesIn(round_trips()),
                         [](const testing::TestParamInfo<RoundTrip> &i) { return i.param.name; });

}  // namespace
