// SPDX-License-Identifier: BSD-3-Clause
// Corpus streams of every depth and channel count decoded with the
// interleaved layout give the planar decode's samples and the stream's
// signature, fed both ways hosts feed the decoder.
#include <gtest/gtest.h>

#include "support/corpus.h"
#include "support/host_loop.h"

using namespace flacdec_test;

namespace {

// 8, 12, 16, 20 and 24 bits; mono, stereo (the encoder picks every channel
// assignment across these), 3, 6 and 8 channels.
const char *const kFiles[] = {
    "subset/23 - 8 bit per sample.flac",
    "subset/22 - 12 bit per sample.flac",
    "subset/01 - blocksize 4096.flac",
    "subset/17 - all fixed orders.flac",
    "subset/37 - 20 bit per sample.flac",
    "subset/28 - high resolution audio, default settings.flac",
    "subset/60 - mono audio.flac",
    "subset/63 - predictor overflow check, 24-bit.flac",
    "subset/38 - 3 channels (3.0).flac",
    "subset/41 - 6 channels (5.1).flac",
    "subset/43 - 8 channels (7.1).flac",
};

struct Case {
    std::string file;
    size_t window;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.file << ", window " << c.window; }

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const char *f : kFiles)
        for (size_t w : {size_t{0}, size_t{1} << 20}) out.push_back({f, w});
    return out;
}

class InterleavedCorpus : public testing::TestWithParam<Case> {};

TEST_P(InterleavedCorpus, SamePlanarSamplesAndSignature) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const CorpusEntry *e = find_corpus_entry(GetParam().file);
    ASSERT_NE(e, nullptr) << "not in the manifest";
    const std::vector<uint8_t> file = read_file(corpus_path(*e));
    HostLoopOptions opt;
    opt.window = GetParam().window;
    opt.keepSamples = true;
    const HostLoopResult planar = run_host_loop(file, opt);
    opt.interleaved = true;
    const HostLoopResult inter = run_host_loop(file, opt);
    SCOPED_TRACE(inter.summary());
    expect_clean_run(inter);
    EXPECT_EQ(inter.md5, e->md5);
    EXPECT_EQ(inter.channels, e->channels);
    EXPECT_EQ(inter.bits, e->bits);
    EXPECT_EQ(inter.samplesPerChannel, planar.samplesPerChannel);
    EXPECT_EQ(inter.frames.size(), planar.frames.size());
    EXPECT_TRUE(inter.samples == planar.samples);
}

INSTANTIATE_TEST_SUITE_P(Files, InterleavedCorpus, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &i) {
                             return test_name_of(i.param.file) + (i.param.window == 0 ? "Whole" : "Windowed");
                         });

}  // namespace
