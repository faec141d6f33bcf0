// SPDX-License-Identifier: BSD-3-Clause
// Decoding to audio files: what libsndfile reads back is the library's own
// output at the stream's width, and carries STREAMINFO's MD5, in every
// container, through pipes, with FLAC's channel layout.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "cli/cli_support.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/host_loop.h"
#include "support/md5.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

std::string samples_md5(const std::vector<int32_t> &s, unsigned bits) {
    std::vector<uint8_t> bytes;
    append_sample_bytes(bytes, s.data(), s.size(), bits);
    return md5_hex(bytes.data(), bytes.size());
}

// One corpus file of every shape: bit depth, channel count, fixed or variable blocks.
std::vector<CorpusEntry> corpus_shapes() {
    std::vector<CorpusEntry> picked;
    std::set<std::tuple<uint32_t, uint32_t, bool>> seen;
    if (!corpus_available()) return picked;
    for (const CorpusEntry &e : corpus_manifest()) {
        if (seen.insert({e.bits, e.channels, e.minBlock == e.maxBlock}).second) picked.push_back(e);
    }
    return picked;
}

class CorpusToWav : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusToWav, ReadsBackAsTheLibraryDecodesAndCarriesTheSignature) {
    const CorpusEntry &e = GetParam();
    const std::string out = unique_temp_path(".wav");
    const ProcessResult p = run_flacdec({"-q", "-o", out, corpus_path(e)});
    ASSERT_EQ(p.exitCode, 0) << p.errors;
    const Audio a = read_audio(out);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(static_cast<uint32_t>(a.info.channels), e.channels);
    EXPECT_EQ(static_cast<uint32_t>(a.info.samplerate), e.rate);
    if (e.totalSamples) {
        EXPECT_EQ(static_cast<uint64_t>(a.info.frames), e.totalSamples);
    }
    const int expectedSubtype = e.bits <= 8 ? SF_FORMAT_PCM_U8 : e.bits <= 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
    EXPECT_EQ(a.info.format & SF_FORMAT_SUBMASK, expectedSubtype);
    const std::vector<int32_t> got = at_width(a.samples, e.bits);
    EXPECT_EQ(samples_md5(got, e.bits), e.md5);
    const HostLoopResult lib = run_host_loop(read_file(corpus_path(e)), {0, true});
    EXPECT_TRUE(got == lib.samples) << "samples differ from the library's output";
}

INSTANTIATE_TEST_SUITE_P(Shapes, CorpusToWav, ::testing::ValuesIn(corpus_shapes()),
                         [](const auto &info) { return test_name_of(info.param.file); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusToWav);

struct Stream {
    Pcm pcm;
    std::string path;
};

Stream encoded(unsigned bits, unsigned channels, size_t frames = 9000) {
    Stream s;
    s.pcm = make_pcm({bits, channels, 48000}, frames, {music(440, 0.6, bits), noise(0.3, channels)});
    const EncodeResult r = encode_flac(s.pcm, {"-5"});
    if (!r.ok) throw std::runtime_error(r.message);
    s.path = unique_temp_path(".flac");
    write_file(s.path, r.flac);
    return s;
}

struct FormatCase {
    const char *name;
    std::vector<std::string> options;  // besides -o
    const char *extension;
    int major;                          // SF_FORMAT_* read back; 0: not checked
    bool unsigned8;                     // 8-bit samples are unsigned in this container
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, EveryContainerHoldsTheStreamAtItsWidth) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const FormatCase &c = GetParam();
    for (auto [bits, channels] : {std::pair{8u, 1u}, std::pair{12u, 2u}, std::pair{16u, 6u}, std::pair{20u, 2u},
                                  std::pair{24u, 8u}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
        const Stream s = encoded(bits, channels);
        const std::string out = unique_temp_path(c.extension);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", "-o", out, s.path});
        const ProcessResult p = run_flacdec(args);
        ASSERT_EQ(p.exitCode, 0) << p.errors;
        const unsigned width = bits <= 8 ? 8 : bits <= 16 ? 16 : 24;
        const int subtype = width == 8 ? (c.unsigned8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8)
                            : width == 16 ? SF_FORMAT_PCM_16
                                          : SF_FORMAT_PCM_24;
        const bool raw = c.options == std::vector<std::string>{"--raw"};
        const Audio a = !raw ? read_audio(out)
                                : read_audio(out, SF_FORMAT_RAW | SF_ENDIAN_LITTLE | subtype,
                                             static_cast<int>(channels), 48000);
        ASSERT_TRUE(a.ok);
        if (c.major) {
            EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, c.major);
        }
        if (!raw) {
            EXPECT_EQ(a.info.format & SF_FORMAT_SUBMASK, subtype);
        }
        EXPECT_EQ(a.info.channels, static_cast<int>(channels));
        EXPECT_EQ(static_cast<size_t>(a.info.frames), s.pcm.frames());
        EXPECT_TRUE(at_width(a.samples, bits) == s.pcm.samples);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, Formats,
    ::testing::Values(FormatCase{"wav", {}, ".wav", 0, true}, FormatCase{"w64", {}, ".w64", SF_FORMAT_W64, true},
                      FormatCase{"rf64", {}, ".rf64", SF_FORMAT_RF64, true},
                      FormatCase{"aiff", {}, ".aiff", SF_FORMAT_AIFF, false},
                      FormatCase{"caf", {}, ".caf", SF_FORMAT_CAF, false},
                      FormatCase{"raw", {"--raw"}, ".pcm", 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// WAVE files: plain PCM for 8/16-bit mono and stereo, WAVE_FORMAT_EXTENSIBLE
// with FLAC's channel mask otherwise.
TEST(WaveHeader, ExtensibleWithTheStandardChannelMask) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const std::map<unsigned, uint32_t> masks = {{1, 0x4},  {2, 0x3},  {3, 0x7},   {4, 0x33},
                                                {5, 0x37}, {6, 0x3F}, {7, 0x70F}, {8, 0x63F}};
    for (unsigned bits : {16u, 24u}) {
        for (const auto &[channels, mask] : masks) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
            const Stream s = encoded(bits, channels, 3000);
            const std::string out = unique_temp_path(".wav");
            ASSERT_EQ(run_flacdec({"-q", "-o", out, s.path}).exitCode, 0);
            const std::vector<uint8_t> w = read_file(out);
            ASSERT_GE(w.size(), 44u);
            ASSERT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
            const unsigned tag = w[20] | (w[21] << 8);
            if (channels <= 2 && bits == 16) {
                EXPECT_EQ(tag, 1u);
            } else {
                ASSERT_EQ(tag, 0xFFFEu);
                EXPECT_EQ(w[40] | (w[41] << 8) | (w[42] << 16) | (uint32_t{w[43]} << 24), mask);
            }
        }
    }
}

// A pipe gets the same bytes as a file; standard input decodes as a file does.
TEST(Pipes, StandardOutputAndInputGiveTheFileBytes) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    for (const char *name : {"subset/01 - blocksize 4096.flac", "subset/23 - 8 bit per sample.flac",
                             "subset/41 - 6 channels (5.1).flac", "subset/37 - 20 bit per sample.flac"}) {
        SCOPED_TRACE(name);
        const std::string in = corpus_dir() + "/" + name;
        const std::string file = unique_temp_path(".wav");
        ASSERT_EQ(run_flacdec({"-q", "-o", file, in}).exitCode, 0);
        const std::vector<uint8_t> expected = read_file(file);
        const ProcessResult piped = run_flacdec({"-q", "-o", "-", in});
        ASSERT_EQ(piped.exitCode, 0) << piped.errors;
        EXPECT_TRUE(std::vector<uint8_t>(piped.output.begin(), piped.output.end()) == expected);
        const std::vector<uint8_t> flac = read_file(in);
        const ProcessResult both = run_flacdec({"-q", "-"}, std::string(flac.begin(), flac.end()));
        ASSERT_EQ(both.exitCode, 0) << both.errors;
        EXPECT_TRUE(std::vector<uint8_t>(both.output.begin(), both.output.end()) == expected);
    }
}

// Frames larger than the tool's input window (8 channels of 65,535 verbatim
// 24-bit samples, 1.5 MB each): the window grows to hold them.
TEST(Windows, FramesLargerThanTheWindowDecode) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    Stream s;
    s.pcm = make_pcm({24, 8, 96000}, 131070, {noise(0.9, 3)});
    const EncodeResult r = encode_flac(s.pcm, {"-0", "--lax", "-b", "65535"});
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_GT(read_flac_facts(r.flac)->maxFrame, 1u << 20);
    // As encoded, and with STREAMINFO's frame sizes cleared ("unknown"), so
    // that the first window cannot be sized from them, and a block after it
    // whose bytes look like a frame sync: the retry of a first call whose
    // frame was cut must not search the metadata for frames.
    std::vector<uint8_t> unknownSizes = r.flac;
    std::fill(unknownSizes.begin() + 12, unknownSizes.begin() + 18, 0);
    const uint8_t application[] = {0x02, 0, 0, 12, 't', 'e', 's', 't', 0xFF, 0xF8, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    unknownSizes.insert(unknownSizes.begin() + 42, application, application + sizeof application);
    for (const std::vector<uint8_t> *flac : std::vector<const std::vector<uint8_t> *>{&r.flac, &unknownSizes}) {
        s.path = unique_temp_path(".flac");
        write_file(s.path, *flac);
        const std::string out = unique_temp_path(".wav");
        const ProcessResult p = run_flacdec({"-v", "-o", out, s.path});
        ASSERT_EQ(p.exitCode, 0) << p.errors;
        const Audio a = read_audio(out);
        ASSERT_TRUE(a.ok);
        EXPECT_TRUE(at_width(a.samples, 24) == s.pcm.samples);
    }
}

// A stream whose STREAMINFO claims more than a WAVE file holds (2^33 samples
// of 16-bit stereo, 32 GiB): RF64, which libsndfile turns back into WAVE when
// the file stays small; a pipe gets RF64's header for the claimed length.
TEST(Rf64, LengthsBeyondWaveGetRf64) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream s = encoded(16, 2, 5000);
    std::vector<uint8_t> flac = read_file(s.path);
    uint64_t packed = 0;
    for (int i = 0; i < 8; ++i) packed = (packed << 8) | flac[18 + i];
    packed = (packed & ~((uint64_t{1} << 36) - 1)) | (uint64_t{1} << 33);
    for (int i = 7; i >= 0; --i, packed >>= 8) flac[18 + i] = static_cast<uint8_t>(packed);
    const std::string in = unique_temp_path(".flac");
    write_file(in, flac);

    const std::string out = unique_temp_path(".wav");
    EXPECT_EQ(run_flacdec({"--keep-partial", "-o", out, in}).exitCode, 4);  // shorter than it claims
    const std::vector<uint8_t> w = read_file(out);
    ASSERT_GE(w.size(), 16u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(w.begin() + 12, w.begin() + 16), "JUNK");  // room that RF64 kept for its sizes
    const Audio a = read_audio(out);
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(at_width(a.samples, 16) == s.pcm.samples);

    const ProcessResult piped = run_flacdec({"-o", "-", in});
    EXPECT_EQ(piped.exitCode, 4);
    EXPECT_EQ(piped.output.substr(0, 4), "RF64");
}

// Several inputs, each to its own output named after it.
TEST(Inputs, SeveralInOneCall) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Stream a = encoded(16, 2, 5000), b = encoded(24, 1, 7000);
    const ProcessResult p = run_flacdec({"-q", a.path, b.path});
    ASSERT_EQ(p.exitCode, 0) << p.errors;
    for (const Stream *s : {&a, &b}) {
        const std::string wav = s->path.substr(0, s->path.size() - 5) + ".wav";
        const Audio au = read_audio(wav);
        ASSERT_TRUE(au.ok) << wav;
        EXPECT_TRUE(at_width(au.samples, s->pcm.format.bits) == s->pcm.samples);
    }
}

}  // namespace
