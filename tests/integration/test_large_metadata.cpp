// SPDX-License-Identifier: BSD-3-Clause
// Streams whose marker and metadata are larger than one chunk of the reader (cover
// art, big padding, a big seek table) decode completely, whether the host's
// first call holds the whole file or the host reads in windows, and the frame
// search never takes metadata bytes for a frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "flacdec.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/host_loop.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

constexpr size_t kChunkBytes = flacdec::kChunkBytes;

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

void expect_complete_decode(const std::vector<uint8_t> &file, const Pcm &pcm, size_t window = 0) {
    HostLoopOptions opt;
    opt.window = window;
    const HostLoopResult r = run_host_loop(file, opt);
    SCOPED_TRACE(r.summary());
    expect_clean_run(r);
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

// The first frame begins at or just beyond the end of the first chunk.
class FirstFrameNearChunkEnd : public testing::TestWithParam<size_t> {};

TEST_P(FirstFrameNearChunkEnd, DecodesCompletely) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Encoded e = encode_base({"-5"});
    const size_t target = GetParam();
    ASSERT_GT(target, e.facts.firstFrame + 4);
    const std::vector<uint8_t> f = with_metadata_block(e, 1, std::vector<uint8_t>(target - e.facts.firstFrame - 4));
    ASSERT_EQ(read_flac_facts(f).value().firstFrame, target);
    expect_complete_decode(f, e.pcm);
}

INSTANTIATE_TEST_SUITE_P(Offsets, FirstFrameNearChunkEnd,
                         testing::Values(kChunkBytes - 4, kChunkBytes - 1, kChunkBytes, kChunkBytes + 1,
                                         kChunkBytes + 2, kChunkBytes + 3, kChunkBytes + 5,
                                         kChunkBytes + 4096, 2 * kChunkBytes + 1),
                         [](const testing::TestParamInfo<size_t> &i) { return "At" + std::to_string(i.param); });

// A PICTURE block body: type, MIME type, description, geometry, data.
std::vector<uint8_t> picture_body(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> b;
    auto u32 = [&b](size_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    };
    const std::string mime = "image/jpeg";
    u32(3);
    u32(mime.size());
    b.insert(b.end(), mime.begin(), mime.end());
    u32(0);
    for (size_t v : {1000, 1000, 24, 0}) u32(v);
    u32(data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Random bytes with copies of the stream's first frame header in them.
std::vector<uint8_t> bytes_full_of_syncs(const Encoded &e, size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(7);
    for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
    const auto header = e.flac.begin() + static_cast<std::ptrdiff_t>(e.facts.firstFrame);
    for (size_t at = 100; at + 64 < v.size(); at += 65536) std::copy(header, header + 64, v.begin() + at);
    return v;
}

// 18-byte seek points, every one a real point.
std::vector<uint8_t> seek_table_body(size_t points) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < points; ++i) {
        const uint64_t sample = i * 4096, offset = i * 1000;
        for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(sample >> s));
        for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(offset >> s));
        b.push_back(0x10);
        b.push_back(0x00);
    }
    return b;
}

// A host that reads 1 MiB at a time gets every frame and no failed call:
// its first window grows to the stream header's size, the decoder never
// starts on a cut metadata chain, and nothing inside it is taken for a frame.
TEST(LargeMetadata, DecodesInOneMebibyteWindows) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Encoded e = encode_base({"-5"});
    constexpr size_t kWindow = size_t{1} << 20;
    const struct {
        const char *name;
        unsigned type;
        std::vector<uint8_t> body;
    } cases[] = {
        {"16 MB of padding", 1, std::vector<uint8_t>(0xFFFFFF)},
        {"4 MB seek table", 3, seek_table_body(4 * 1000 * 1000 / 18)},
        {"12 MB picture", 6, picture_body(bytes_full_of_syncs(e, 12 * 1000 * 1000))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_complete_decode(with_metadata_block(e, c.type, c.body), e.pcm, kWindow);
    }
}

// Without growing its window first, a host's first call that ends inside the
// metadata is told the input is cut (result 1, FLACDEC_ERR_BUFFER) and
// nothing is consumed, wherever the cut falls; given the whole file the same
// instance then decodes the stream.
TEST(LargeMetadata, FirstCallEndingInsideTheMetadataConsumesNothing) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Encoded e = encode_base({"-5"});
    const std::vector<uint8_t> f = with_metadata_block(e, 1, std::vector<uint8_t>(3 * kChunkBytes));
    const size_t firstFrame = read_flac_facts(f).value().firstFrame;
    const InstancePtr inst = make_instance();
    FLACDecInstance *dec = inst.get();
    std::vector<uint8_t> out(kRoomForAnyFrame);
    uint32_t err = 0;
    for (size_t cut : {size_t{10}, size_t{42}, size_t{45}, kChunkBytes, kChunkBytes + 3, 2 * kChunkBytes + 9,
                       firstFrame - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        uint32_t consumed = 1, outSize = static_cast<uint32_t>(out.size()), samples = 0;
        EXPECT_EQ(FLACDec_DecodeFrame(dec, f.data(), static_cast<uint32_t>(cut), &consumed, out.data(), &outSize,
                                      &samples, &err, nullptr),
                  1u);
        EXPECT_EQ(err, FLACDEC_ERR_BUFFER);
        EXPECT_EQ(consumed, 0u);
    }
    uint32_t consumed = 0, outSize = static_cast<uint32_t>(out.size()), samples = 0;
    ASSERT_EQ(FLACDec_DecodeFrame(dec, f.data(), static_cast<uint32_t>(f.size()), &consumed, out.data(), &outSize,
                                  &samples, &err, nullptr),
              0u);
    EXPECT_GT(consumed, firstFrame);
    uint64_t first = 1;
    EXPECT_EQ(FLACDec_GetFrameFirstSample(dec, &first), 0u);
    EXPECT_EQ(first, 0u);
    // A new stream starts without a frame position.
    ASSERT_EQ(FLACDec_Init(dec, &err), 0u);
    EXPECT_EQ(FLACDec_GetFrameFirstSample(dec, &first), 1u);
    EXPECT_EQ(FLACDec_GetFrameFirstSample(dec, nullptr), 1u);
    EXPECT_EQ(FLACDec_GetFrameFirstSample(nullptr, &first), 1u);
}

// A first call whose first frame is cut consumes nothing, and the retry from
// the same byte reads the stream header again: it does not search the
// metadata, full of copies of the first frame's header, for frames.
TEST(LargeMetadata, FirstCallWithItsFirstFrameCutIsRetriedFromTheMarker) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Encoded e = encode_base({"-5"});
    const std::vector<uint8_t> f = with_metadata_block(e, 1, bytes_full_of_syncs(e, 300000));
    const size_t firstFrame = read_flac_facts(f).value().firstFrame;
    const InstancePtr inst = make_instance();
    FLACDecInstance *dec = inst.get();
    std::vector<uint8_t> out(kRoomForAnyFrame);
    uint32_t err = 0;
    for (size_t window : {firstFrame + 20, firstFrame + 100, f.size()}) {
        SCOPED_TRACE("window " + std::to_string(window));
        uint32_t consumed = 1, outSize = static_cast<uint32_t>(out.size()), samples = 0;
        const uint32_t result = FLACDec_DecodeFrame(dec, f.data(), static_cast<uint32_t>(window), &consumed,
                                                    out.data(), &outSize, &samples, &err, nullptr);
        if (window < f.size()) {
            EXPECT_EQ(result, 1u);
            EXPECT_EQ(err, FLACDEC_ERR_BUFFER);
            EXPECT_EQ(consumed, 0u);
            continue;
        }
        ASSERT_EQ(result, 0u) << "error " << err;
        EXPECT_GT(consumed, firstFrame);
        uint64_t first = 1;
        EXPECT_EQ(FLACDec_GetFrameFirstSample(dec, &first), 0u);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(FLACDec_GetFrameCrcStatus(dec), FLACDEC_FRAME_CRC_OK);
    }
}

}  // namespace
