// SPDX-License-Identifier: BSD-3-Clause
// The harness's own oracles: the MD5 against RFC 1321's test suite, and the
// synthetic PCM, its WAVE form and FLAC's MD5 layout against the `flac`
// encoder, which signs exactly the samples it read.
#include <gtest/gtest.h>

#include "support/flac_encoder.h"
#include "support/md5.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

// The digest covers exactly msg.size() bytes and is compared as lowercase hex. The 62-byte message
// leaves no room in its 64-byte block for MD5's padding and length, so it needs a second block,
// and the 80-byte one spans two blocks by itself.
TEST(Md5Oracle, MatchesTheRfc1321TestSuite) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[msg, digest] : vectors) EXPECT_EQ(md5_hex(msg.data(), msg.size()), digest) << '"' << msg << '"';
}

TEST(Md5Oracle, PiecewiseUpdatesEqualOneUpdate) {
    std::string msg;
    // The cast keeps the low eight bits. As 37 is odd, each run of 256 bytes holds every byte
    // value once.
    for (int i = 0; i < 1000; ++i) msg += static_cast<char>(i * 37 + 11);
    const std::string whole = md5_hex(msg.data(), msg.size());
    // The sizes lie around MD5's 64-byte block and its 56-byte padding limit, so updates end
    // before, on and after a block boundary.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        Md5 m;
        // std::min shortens the last piece: with pieces of 64, fifteen updates cover 960 bytes and
        // the sixteenth gets the remaining 40.
        for (size_t at = 0; at < msg.size(); at += piece) m.update(msg.data() + at, std::min(piece, msg.size() - at));
        EXPECT_EQ(m.finish_hex(), whole) << "pieces of " << piece;
    }
}

TEST(SyntheticPcm, IsDeterministicAndWithinRange) {
    const PcmFormat f{13, 4, 48000};
    // The signals' order matters: negation_of(1) refers to the extremes in channel 1, and the loop
    // below finds both by their index.
    const std::vector<ChannelSignal> sig = {music(), extremes(), with_offset(noise(0.9), 3000), negation_of(1)};
    const Pcm a = make_pcm(f, 3000, sig), b = make_pcm(f, 3000, sig);
    EXPECT_EQ(a.samples, b.samples);
    for (size_t i = 0; i < a.samples.size(); ++i) {
        // 13 signed bits hold -4096 to 4095. ASSERT stops at the first sample out of range instead
        // of reporting thousands.
        ASSERT_GE(a.samples[i], -4096);
        ASSERT_LE(a.samples[i], 4095);
    }
    bool sawMin = false, sawMax = false;
    for (size_t i = 0; i < a.frames(); ++i) {
        // Samples are interleaved, so channel 1 of frame i is at i * 4 + 1 and its negation two
        // places later.
        sawMin |= a.samples[i * 4 + 1] == -4096;
        sawMax |= a.samples[i * 4 + 1] == 4095;
        // negating the minimum clips to the maximum
        EXPECT_EQ(a.samples[i * 4 + 3], a.samples[i * 4 + 1] == -4096 ? 4095 : -a.samples[i * 4 + 1]);
    }
    EXPECT_TRUE(sawMin && sawMax);
}

TEST(SyntheticPcm, WastedBitsAreZero) {
    const Pcm p = make_pcm({16, 2, 44100}, 2000, {with_wasted_bits(music(), 3), copy_of(0)});
    // The mask covers the low three bits of both channels, so the copy has to carry the wasted
    // bits too.
    for (size_t i = 0; i < p.samples.size(); ++i) ASSERT_EQ(p.samples[i] & 7, 0) << i;
}

// flac signs the samples it read from our WAVE file; the same signature over
// our own samples proves the WAVE writer, the sample layout and the MD5.
struct WavCase {
    PcmFormat format;
    std::vector<std::string> options;
};

void PrintTo(const WavCase &c, std::ostream *os) {
    *os << c.format.bits << " bits, " << c.format.channels << " channels, " << c.format.rate << " Hz";
}

class WavAgainstEncoder : public testing::TestWithParam<WavCase> {};

TEST_P(WavAgainstEncoder, EncoderSignsTheGeneratedSamples) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const WavCase &c = GetParam();
    // The same three signals serve formats of one to eight channels.
    const Pcm pcm = make_pcm(c.format, 3000, {music(500, 0.7), extremes(), negation_of(0)});
    const EncodeResult enc = encode_flac(pcm, c.options);
    ASSERT_TRUE(enc.ok) << enc.message;
    const auto facts = read_flac_facts(enc.flac);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->bits, c.format.bits);
    EXPECT_EQ(facts->channels, c.format.channels);
    EXPECT_EQ(facts->rate, c.format.rate);
    EXPECT_EQ(facts->totalSamples, pcm.frames());
    EXPECT_EQ(facts->md5, pcm_md5(pcm));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WavAgainstEncoder,
    testing::Values(WavCase{{16, 2, 44100}, {}}, WavCase{{8, 1, 8000}, {}}, WavCase{{24, 6, 96000}, {}},
                    WavCase{{4, 1, 8000}, {"--lax"}}, WavCase{{12, 3, 22050}, {}},
                    WavCase{{20, 8, 48000}, {}}, WavCase{{17, 2, 44100}, {"--lax"}},
                    WavCase{{7, 5, 32000}, {"--lax"}}),
    [](const testing::TestParamInfo<WavCase> &i) {
        // The rate is not in the name, so two rows that differ only in rate would clash; gtest
        // needs unique names.
        return std::to_string(i.param.format.bits) + "bit" + std::to_string(i.param.format.channels) + "ch";
    });

}  // namespace
