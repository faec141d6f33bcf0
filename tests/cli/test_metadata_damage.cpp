// SPDX-License-Identifier: BSD-3-Clause
// Damaged metadata through a file and through a pipe. Both inputs reach the
// stream's end, so a block whose length runs past it is damage: with frames
// after the sound blocks, every sample is decoded (exit 1, the output kept,
// the verdict naming the damaged block); with none, the input is taken as
// cut inside its metadata (exit 4, no output). --info alone, which reads no
// audio, gives the same verdict and status. An impossible block is damage
// too. flac fails on every one of these byte strings and writes no samples;
// the tool recovers the audio wherever frames are there.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "cli/cli_support.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

struct Stream {
    Pcm pcm;
    std::vector<uint8_t> flac;
    FlacFileFacts facts;
};

const Stream &stream() {
    static const Stream s = [] {
        Stream st;
        st.pcm = make_pcm({16, 2, 44100}, 30000, {music(440, 0.5, 1)});
        const EncodeResult r = encode_flac(st.pcm, {"-5", "--padding=4096", "-T", "TITLE=t"});
        if (!r.ok) throw std::runtime_error(r.message);
        st.flac = r.flac;
        st.facts = *read_flac_facts(r.flac);
        return st;
    }();
    return s;
}

const MetadataBlock &block(unsigned type) {
    for (const MetadataBlock &b : stream().facts.blocks)
        if (b.type == type) return b;
    throw std::runtime_error("no such block");
}

void set_length(std::vector<uint8_t> &f, size_t header, uint32_t length) {
    f[header + 1] = static_cast<uint8_t>(length >> 16);
    f[header + 2] = static_cast<uint8_t>(length >> 8);
    f[header + 3] = static_cast<uint8_t>(length);
}

constexpr unsigned kPadding = 1, kComment = 4;

struct Damage {
    const char *name;
    std::function<std::vector<uint8_t>()> bytes;
    std::function<size_t()> damageAt;  // the offset the verdict names
    bool framesFollow;
};

const Damage kDamage[] = {
    {"last_block_runs_past_the_end",
     [] {
         std::vector<uint8_t> f = stream().flac;
         set_length(f, block(kPadding).offset, 0xFFFFFF);
         return f;
     },
     [] { return block(kPadding).offset; }, true},
    {"inner_block_runs_past_the_end",
     [] {
         std::vector<uint8_t> f = stream().flac;
         set_length(f, block(kComment).offset, 0xFFFFFF);
         return f;
     },
     [] { return block(kComment).offset; }, true},
    {"forbidden_block_type",
     [] {
         std::vector<uint8_t> f = stream().flac;
         f[block(kComment).offset] = 127;
         set_length(f, block(kComment).offset, 10);
         return f;
     },
     [] { return block(kComment).offset; }, true},
    {"block_past_the_end_no_frames",
     [] {
         std::vector<uint8_t> f(stream().flac.begin(), stream().flac.begin() + stream().facts.firstFrame);
         set_length(f, block(kPadding).offset, 0xFFFFFF);
         return f;
     },
     [] { return size_t{0}; }, false},
    {"cut_inside_the_last_block",
     [] {
         return std::vector<uint8_t>(stream().flac.begin(), stream().flac.begin() + block(kPadding).offset + 1000);
     },
     [] { return size_t{0}; }, false},
};

class MetadataDamage : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(MetadataDamage, DecodesWhatFollowsOrIsACut) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Damage &d = kDamage[std::get<0>(GetParam())];
    const bool pipe = std::get<1>(GetParam());
    const std::vector<uint8_t> bytes = d.bytes();
    const std::string in = unique_temp_path(".flac");
    write_file(in, bytes);

    // The peer on the same bytes: a failure, no samples.
    const std::string peerOut = unique_temp_path(".wav");
    EXPECT_NE(run_process({"flac", "-s", "-t", in}, {}, true).exitCode, 0);
    EXPECT_NE(run_process({"flac", "-s", "-d", "-o", peerOut, in}, {}, true).exitCode, 0);
    EXPECT_TRUE(!file_exists(peerOut) || read_audio(peerOut).info.frames == 0);

    const std::string out = unique_temp_path(".wav");
    const std::string source = pipe ? "-" : in;
    const std::string name = pipe ? "(standard input)" : in;
    const std::string stdinData = pipe ? std::string(bytes.begin(), bytes.end()) : std::string();
    const ProcessResult p = run_flacdec({"-o", out, source}, stdinData);
    const ProcessResult t = run_flacdec({"-t", source}, stdinData);
    // --info alone reads no audio, yet says what its metadata walk found as -t does.
    const ProcessResult info = run_flacdec({"--info", source}, stdinData);
    EXPECT_EQ(info.exitCode, t.exitCode) << info.errors;
    EXPECT_NE(info.errors.find("flacdec: " + t.output), std::string::npos) << info.errors << t.output;
    if (d.framesFollow) {
        EXPECT_EQ(p.exitCode, 1) << p.errors;
        EXPECT_EQ(t.exitCode, 1) << t.errors;
        const std::string verdict = name + ": damaged metadata at byte " + std::to_string(d.damageAt());
        EXPECT_NE(t.output.find(verdict), std::string::npos) << t.output;
        const Audio a = read_audio(out);
        ASSERT_TRUE(a.ok);
        EXPECT_TRUE(at_width(a.samples, 16) == stream().pcm.samples) << "the samples are not the stream's";
        // A range is found past the damage (by bisection in a file).
        const std::string part = unique_temp_path(".raw");
        const ProcessResult r = run_flacdec({"--skip=10000", "--until=20000", "--raw", "-o", part, source}, stdinData);
        EXPECT_EQ(r.exitCode, 1) << r.errors;
        const std::vector<uint8_t> raw = read_file(part);
        ASSERT_EQ(raw.size(), 10000u * 4);
        for (size_t i = 0; i < 20000; ++i)
            ASSERT_EQ(static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8), stream().pcm.samples[20000 + i]) << i;
        const ProcessResult j = run_flacdec({"--json", "-t", source}, stdinData);
        EXPECT_NE(j.output.find("\"damaged_metadata_offset\":" + std::to_string(d.damageAt())), std::string::npos)
            << j.output;
    } else {
        EXPECT_EQ(p.exitCode, 4) << p.errors;
        EXPECT_EQ(t.exitCode, 4) << t.errors;
        EXPECT_NE(t.output.find(name + ": truncated at byte " + std::to_string(bytes.size()) + ": 0 of 30000 samples"),
                  std::string::npos)
            << t.output;
        EXPECT_FALSE(file_exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, MetadataDamage,
                         ::testing::Combine(::testing::Range(size_t{0}, std::size(kDamage)), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>> &i) {
                             return std::string(kDamage[std::get<0>(i.param)].name) +
                                    (std::get<1>(i.param) ? "_pipe" : "_file");
                         });

// An intact stream says nothing of metadata.
TEST(MetadataDamage, IntactStreamIsOk) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const std::string in = unique_temp_path(".flac");
    write_file(in, stream().flac);
    const ProcessResult j = run_flacdec({"--json", "-t", in});
    EXPECT_EQ(j.exitCode, 0) << j.errors;
    EXPECT_NE(j.output.find("\"damaged_metadata_offset\":null"), std::string::npos) << j.output;
}

}  // namespace
