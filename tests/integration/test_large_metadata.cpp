// Streams whose marker and metadata are larger than one staging load (cover
// art, big padding) decode completely when the host's first call holds the
// whole file, and the frame search never takes metadata bytes for a frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/host_loop.h"

using namespace flacdec_test;

namespace {

constexpr size_t kStagingBytes = 524288;

struct Encoded {
    Pcm pcm;
    std::vector<uint8_t> flac;
    FlacFileFacts facts;
};

// A short stereo stream without padding, so that the tests place the first frame.
Encoded encode_base(std::vector<std::string> options) {
    Encoded e;
    e.pcm = make_pcm({16, 2, 44100}, 20000, {music(440, 0.5, 1), music(660, 0.4, 2)});
    options.push_back("--no-padding");
    const EncodeResult r = encode_flac(e.pcm, options);
    if (!r.ok) throw std::runtime_error(r.message);
    e.flac = r.flac;
    e.facts = read_flac_facts(e.flac).value();
    return e;
}

void expect_complete_decode(const std::vector<uint8_t> &file, const Pcm &pcm) {
    const HostLoopResult r = run_host_loop(file);
    SCOPED_TRACE(r.summary());
    EXPECT_EQ(r.end, LoopEnd::EndOfInput);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(r.crcMismatches, 0u);
    EXPECT_EQ(r.samplesPerChannel, pcm.frames());
    EXPECT_EQ(r.md5, pcm_md5(pcm));
}

// Appends a block to the metadata chain and makes it the last one.
std::vector<uint8_t> with_metadata_block(const Encoded &e, unsigned type, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> f = e.flac;
    f[e.facts.blocks.back().offset] &= 0x7F;
    const size_t n = body.size();
    std::vector<uint8_t> block = {static_cast<uint8_t>(0x80 | type), static_cast<uint8_t>(n >> 16),
                                  static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    block.insert(block.end(), body.begin(), body.end());
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(e.facts.firstFrame), block.begin(), block.end());
    return f;
}

TEST(LargeMetadata, ThreeMegabytesOfPaddingBeforeTheFirstFrame) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    if (!metaflac_available()) GTEST_SKIP() << metaflac_skip_message();
    const Encoded e = encode_base({"-5"});
    const EncodeResult padded = edit_with_metaflac(e.flac, {"--add-padding=3000000"});
    ASSERT_TRUE(padded.ok) << padded.message;
    ASSERT_GT(read_flac_facts(padded.flac).value().firstFrame, 3000000u);
    expect_complete_decode(padded.flac, e.pcm);
}

// Cover art of 1.5 MB full of sync codes, among them copies of the stream's
// own first frame header (whose CRC-8 is right): a search that scanned the
// metadata would take them for frames.
TEST(LargeMetadata, PictureFullOfFrameSyncsBeforeTheFirstFrame) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    if (!metaflac_available()) GTEST_SKIP() << metaflac_skip_message();
    const Encoded e = encode_base({"-5"});
    std::vector<uint8_t> picture(1500000);
    std::mt19937 rng(42);
    for (uint8_t &b : picture) b = static_cast<uint8_t>(rng());
    const auto header = e.flac.begin() + static_cast<std::ptrdiff_t>(e.facts.firstFrame);
    for (size_t at = 1000; at + 64 < picture.size(); at += 4096) std::copy(header, header + 64, picture.begin() + at);
    const std::string path = unique_temp_path(".jpg");
    write_file(path, picture);
    const EncodeResult withPicture =
        edit_with_metaflac(e.flac, {"--import-picture-from=3|image/jpeg|cover|1000x1000x24|" + path});
    std::remove(path.c_str());
    ASSERT_TRUE(withPicture.ok) << withPicture.message;
    ASSERT_GT(read_flac_facts(withPicture.flac).value().firstFrame, picture.size());
    expect_complete_decode(withPicture.flac, e.pcm);
}

// The first frame begins at or just beyond the end of the first staging load.
class FirstFrameNearStagingEnd : public testing::TestWithParam<size_t> {};

TEST_P(FirstFrameNearStagingEnd, DecodesCompletely) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Encoded e = encode_base({"-5"});
    const size_t target = GetParam();
    ASSERT_GT(target, e.facts.firstFrame + 4);
    const std::vector<uint8_t> f = with_metadata_block(e, 1, std::vector<uint8_t>(target - e.facts.firstFrame - 4));
    ASSERT_EQ(read_flac_facts(f).value().firstFrame, target);
    expect_complete_decode(f, e.pcm);
}

INSTANTIATE_TEST_SUITE_P(Offsets, FirstFrameNearStagingEnd,
                         testing::Values(kStagingBytes - 4, kStagingBytes - 1, kStagingBytes, kStagingBytes + 1,
                                         kStagingBytes + 2, kStagingBytes + 3, kStagingBytes + 5,
                                         kStagingBytes + 4096, 2 * kStagingBytes + 1),
                         [](const testing::TestParamInfo<size_t> &i) { return "At" + std::to_string(i.param); });

}  // namespace
