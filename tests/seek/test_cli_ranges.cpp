// SPDX-License-Identifier: BSD-3-Clause
// The flacdec tool's --skip/--until and -j: a range decodes to exactly the
// matching slice of the whole decode (read back with libsndfile), and the
// output of -j 8 is byte for byte that of -j 1, on every corpus file and on
// damaged files.
#include <gtest/gtest.h>

// Built only with the tool (and libsndfile to read its output back).
#ifdef FLACDEC_CLI
#include <sndfile.h>

#include <cmath>
#include <random>

#include "common/big_endian.h"
#include "seek/seek_support.h"
#include "support/corpus.h"
#include "support/frame_builder.h"
#include "support/process.h"

using namespace flacdec_test;

namespace {

// Runs the command-line tool as a separate process and compares the WAV files it writes. The range
// tests check each --skip/--until run against the samples it should hold: a slice of the whole
// decode, also with an altered seek table, or the known values of a long stream built frame by
// frame. The parallel test compares exit codes and output bytes of one and eight threads on intact
// and damaged files. Tests skip themselves when the tool, the corpus or the encoder they need is
// not there.
const std::string kCli = FLACDEC_CLI;

// `ok` stays false when the file cannot be opened or gives fewer frames than its header states, so
// check it before using the samples.
struct Audio {
    bool ok = false;
    uint32_t channels = 0, rate = 0;
    std::vector<int32_t> samples;  // interleaved, scaled to 32 bits by libsndfile
};

Audio read_audio(const std::string &path) {
    Audio a;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.channels = static_cast<uint32_t>(info.channels);
    a.rate = static_cast<uint32_t>(info.samplerate);
    a.samples.resize(static_cast<size_t>(info.frames) * a.channels);
    // sf_readf_int counts frames, one sample of every channel, while the buffer is sized in single
    // samples.
    a.ok = sf_readf_int(f, a.samples.data(), info.frames) == info.frames;
    sf_close(f);
    return a;
}

// Runs the tool; returns its exit status and fills *out with the file it wrote.
int decode(const std::string &input, const std::vector<std::string> &options, std::vector<uint8_t> *out) {
    const std::string path = unique_temp_path(".wav");
    std::vector<std::string> argv = {kCli, "-q", "-f", "-o", path};
    // The case's options follow the fixed ones, and the input file comes last.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(input);
    const int code = run_process(argv).exitCode;
    if (out) *out = read_file(path);
    std::remove(path.c_str());
    return code;
}

// `end` is exclusive, so a range holds end - first samples per channel.
struct Range {
    std::vector<std::string> options;
    uint64_t first, end;  // expected, in samples
};

std::vector<Range> ranges_for(uint64_t total, uint32_t rate, uint32_t maxBlock) {
    const uint64_t b = maxBlock;
    // Cuts to whole samples: 1.25 s at 44,100 Hz is sample 55,125.
    auto secs = [&](double s) { return static_cast<uint64_t>(s * rate); };
    // The first range is set around block borders: with blocks of 4096 it runs from 4095 to
    // 12,289, that is the last sample of the first block, two whole blocks and the first sample of
    // the fourth. In --until, a leading '-' counts back from the stream's end and a leading '+'
    // counts on from the start of the range.
    std::vector<Range> r = {
        {{"--skip=" + std::to_string(b - 1), "--until=" + std::to_string(3 * b + 1)}, b - 1, 3 * b + 1},
        {{"--skip=" + std::to_string(total / 2)}, total / 2, total},
        {{"--until=-" + std::to_string(b + 7)}, 0, total - b - 7},
        {{"--skip=" + std::to_string(total - 1)}, total - 1, total},
        {{"--skip=0:00.5", "--until=+" + std::to_string(b)}, secs(0.5), secs(0.5) + b},
        {{"--skip=1.25", "--until=-0:01"}, secs(1.25), total - secs(1.0)},
    };
    // Drops ranges that a short file cannot hold. The subtractions above are unsigned, so where
    // the total is too small `end` wraps to a huge value, and the test against `total` removes it.
    std::vector<Range> fit;
    for (const Range &x : r)
        if (x.first < x.end && x.end <= total) fit.push_back(x);
    return fit;
}

TEST(CliRanges, SkipAndUntilGiveTheSliceOfTheWholeDecode) {
    if (kCli.empty()) GTEST_SKIP() << "the flacdec tool is not built";
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    size_t checked = 0;
    for (const char *name : {"01 - blocksize 4096", "24 - variable blocksize file created with flake revision 264",
                             "28 - high resolution audio, default settings", "30 - high resolution audio, blocksize 13456",
                             "38 - 3 channels (3.0)", "46 - no min-max framesize set", "03 - blocksize 16"}) {
        SCOPED_TRACE(name);
        const std::string input = corpus_dir() + "/subset/" + name + ".flac";
        const std::string whole = unique_temp_path(".wav");
        // The reference for all slices is decoded whole and with one job, so neither seeking nor
        // threads play a part in it.
        ASSERT_EQ(run_process({kCli, "-q", "-f", "-j", "1", "-o", whole, input}).exitCode, 0);
        const Audio all = read_audio(whole);
        ASSERT_TRUE(all.ok);
        const auto facts = read_flac_facts(read_file(input)).value();
        // Counted from the decoded samples, not taken from the stream's header.
        const uint64_t total = all.samples.size() / all.channels;
        for (const Range &r : ranges_for(total, all.rate, facts.maxBlock)) {
            SCOPED_TRACE(r.options[0] + (r.options.size() > 1 ? " " + r.options[1] : ""));
            for (const char *jobs : {"1", "4"}) {
                const std::string path = unique_temp_path(".wav");
                std::vector<std::string> argv = {kCli, "-q", "-f", "-j", jobs, "-o", path};
                argv.insert(argv.end(), r.options.begin(), r.options.end());
                argv.push_back(input);
                ASSERT_EQ(run_process(argv).exitCode, 0);
                const Audio slice = read_audio(path);
                std::remove(path.c_str());
                ASSERT_TRUE(slice.ok);
                // Must hold before the comparison: std::equal takes its length from the slice
                // alone, and a slice that is too long would read past the end of `all`.
                ASSERT_EQ(slice.samples.size(), (r.end - r.first) * all.channels);
                EXPECT_TRUE(std::equal(slice.samples.begin(), slice.samples.end(),
                                       all.samples.begin() + static_cast<std::ptrdiff_t>(r.first * all.channels)));
                ++checked;
            }
        }
        std::remove(whole.c_str());
    }
    // Seven files, up to six ranges and two job counts give at most 84 runs. The bound catches a
    // range filter that drops so much that the test proves little.
    EXPECT_GE(checked, 60u);
}

TEST(CliRanges, RangesOutsideTheStreamAreRefused) {
    if (kCli.empty()) GTEST_SKIP() << "the flacdec tool is not built";
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::string input = corpus_dir() + "/subset/01 - blocksize 4096.flac";
    // These values are well formed but name no samples of the stream: a start or an end past the
    // last sample, an empty range, an end before the beginning, and a start at 99 minutes.
    for (const std::vector<std::string> &o :
         {std::vector<std::string>{"--skip=308700"}, {"--until=308701"}, {"--skip=10", "--until=10"},
          {"--until=-400000"}, {"--skip=99:00"}})
        EXPECT_EQ(decode(input, o, nullptr), 2) << o[0];
    // Here the option values themselves are refused, with the same exit status 2.
    for (const std::vector<std::string> &o : {std::vector<std::string>{"--skip=-5"}, {"--skip=1:x"}, {"--until="},
                                              {"-j", "0"}, {"--jobs=x"}})
        EXPECT_EQ(decode(input, o, nullptr), 2) << o[0];
}

// Overwrites eight bytes in place, the lowest byte at the highest address; they must already lie
// within the vector.
void put_be64(std::vector<uint8_t> &f, size_t at, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v);
}
uint64_t get_be64(const std::vector<uint8_t> &f, size_t at) { return flacdec::be<uint64_t>(f.data() + at, 8); }

// Seek points that lie: one names a place inside a frame, one a frame after
// its sample. Ranges that start past them still come out exact.
TEST(CliRanges, AWrongSeekTableStillGivesTheExactSlice) {
    if (kCli.empty()) GTEST_SKIP() << "the flacdec tool is not built";
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({16, 2, 44100}, 200000, {music(440, 0.5, 1), noise(0.3, 2)});
    // Asks the encoder for ten evenly spaced seek points; the edits below use points 3, 6 and 7.
    const EncodeResult enc = encode_flac(pcm, {"-5", "-S", "10x"});
    ASSERT_TRUE(enc.ok) << enc.message;
    std::vector<uint8_t> f = enc.flac;
    const FlacFileFacts facts = read_flac_facts(f).value();
    size_t table = 0;
    // Type 3 is the SEEKTABLE block, and its points start behind the 4-byte block header. Without
    // such a block `table` stays 0 and the assertion ends the test before anything is overwritten.
    for (const MetadataBlock &b : facts.blocks)
        if (b.type == 3) table = b.offset + 4;
    ASSERT_NE(table, 0u);
    // A seek point has 18 bytes: 8 for the sample number, 8 for the byte offset and 2 for the
    // frame's sample count. Only the offset at +8 changes. Point 3 now leads 777 bytes too far,
    // and point 6 leads to point 7's frame, while both keep their sample numbers.
    put_be64(f, table + 3 * 18 + 8, get_be64(f, table + 3 * 18 + 8) + 777);
    put_be64(f, table + 6 * 18 + 8, get_be64(f, table + 7 * 18 + 8));
    const std::string input = unique_temp_path(".flac"), whole = unique_temp_path(".wav");
    write_file(input, f);
    ASSERT_EQ(run_process({kCli, "-q", "-f", "-o", whole, input}).exitCode, 0);
    const Audio all = read_audio(whole);
    ASSERT_TRUE(all.ok);
    for (size_t point : {size_t{3}, size_t{6}}) {
        const uint64_t at = get_be64(f, table + point * 18);
        // Starts at and shortly after the point's sample, for which that point is the natural one
        // to use although its offset is wrong.
        for (uint64_t first : {at, at + 5, at + 4097}) {
            SCOPED_TRACE("point " + std::to_string(point) + ", skip " + std::to_string(first));
            const std::string path = unique_temp_path(".wav");
            ASSERT_EQ(run_process({kCli, "-q", "-f", "-o", path, "--skip=" + std::to_string(first),
                                   "--until=+1000", input})
                          .exitCode,
                      0);
            const Audio slice = read_audio(path);
            ASSERT_TRUE(slice.ok);
            ASSERT_EQ(slice.samples.size(), 1000u * all.channels);
            EXPECT_TRUE(std::equal(slice.samples.begin(), slice.samples.end(),
                                   all.samples.begin() + static_cast<std::ptrdiff_t>(first * all.channels)));
        }
    }
}

// Frame numbers that only the stream's first frames explain: in a stream
// that states no total and different block sizes, frames of 65,535 samples
// numbered past 2^28 samples (frame 4150, or 5900) read as an early
// encoder's sample numbers too. The range is searched for once the decoder
// has seen how the stream numbers its frames. Eight channels of 24 bits, one
// value per frame: the file is a few times the bisection's 64 KiB window,
// and the range straddles two frames.
TEST(CliRanges, FrameNumbersPastAnHourAndAHalfWithoutATotalGiveTheExactSlice) {
    if (kCli.empty()) GTEST_SKIP() << "the flacdec tool is not built";
    constexpr uint32_t kBlock = 65535, kFrames = 6000, kChannels = 8;
    // Values run from 1 to 30,000 and repeat only after 30,000 frames, more than the stream has,
    // so each sample tells which frame it came from and none is silence.
    auto value = [](uint32_t k) { return static_cast<int32_t>(k % 30000 + 1); };
    std::vector<uint8_t> f = stream_header(16, kBlock, 44100, kChannels, 24, 0);
    size_t largest = 0;
    for (uint32_t k = 0; k < kFrames; ++k) {
        FrameHeaderFields h;
        // Block size code 7 means that the size less one follows in 16 bits, here 65,534. The
        // channel code is likewise the channel count less one.
        h.blockCode = 7;
        h.blockTail = kBlock - 1;
        h.channelCode = kChannels - 1;
        h.sizeCode = 6;  // 24 bits
        h.number = k;
        const std::vector<uint8_t> frame = build_frame(h, [&](BitWriter &w) {
            for (uint32_t c = 0; c < kChannels; ++c) constant_subframe(w, value(k), 24);
        });
        largest = std::max(largest, frame.size());
        f.insert(f.end(), frame.begin(), frame.end());
    }
    // The largest frame is known only now, so it is patched into the finished header: 4 bytes of
    // marker, 4 of block header and 7 for both block sizes and the minimum frame size put the
    // field at byte 15, three bytes with the highest first.
    for (int i = 0; i < 3; ++i) f[4 + 4 + 7 + i] = static_cast<uint8_t>(largest >> (16 - 8 * i));  // maximum frame size
    // Constant subframes make frames of a few dozen bytes, so this checks that the file still
    // exceeds three 64 KiB windows and leaves something to search.
    ASSERT_GT(f.size(), size_t{3} << 16);
    const std::string input = unique_temp_path(".flac");
    write_file(input, f);
    // Frame 5 lies far below 2^28 = 268,435,456 samples; frame 4150 starts at 271,970,250, just
    // above it.
    for (const uint32_t k : {5u, 4150u, 5900u}) {
        // Starts 500 samples before the end of frame k, so the 1000 samples asked for are half
        // from frame k and half from frame k + 1.
        const uint64_t first = uint64_t{k + 1} * kBlock - 500;
        SCOPED_TRACE("frame " + std::to_string(k) + ", skip " + std::to_string(first));
        const std::string path = unique_temp_path(".wav");
        const ProcessResult p =
            run_process({kCli, "-q", "-f", "-o", path, "--skip=" + std::to_string(first), "--until=+1000", input});
        ASSERT_EQ(p.exitCode, 0) << p.errors;
        const Audio slice = read_audio(path);
        std::remove(path.c_str());
        ASSERT_TRUE(slice.ok);
        ASSERT_EQ(slice.samples.size(), 1000u * kChannels);
        // Looks at the first channel only. The factor 256 comes from libsndfile, which scales
        // 24-bit samples up to 32 bits.
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_EQ(slice.samples[i * kChannels], value(i < 500 ? k : k + 1) * 256) << "sample " << first + i;
    }
    std::remove(input.c_str());
}

// A copy with bytes flipped every `step` bytes after the header, a run of
// garbage in the middle and the last few hundred bytes cut.
std::vector<uint8_t> damaged(std::vector<uint8_t> f, size_t from, size_t step, uint32_t seed) {
    // The seed is fixed by the caller, so every run damages a file in the same way.
    std::mt19937 rng(seed);
    // XOR with a single set bit always changes the byte. The first hit lies a third of a step
    // behind `from`, so the metadata before it stays whole.
    for (size_t at = from + step / 3; at < f.size(); at += step) f[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    const size_t mid = f.size() / 2;
    for (size_t i = 0; i < 3000 && mid + i < f.size(); ++i) f[mid + i] = static_cast<uint8_t>(rng());
    // The input must have at least 300 bytes, as the subtraction is unsigned; the caller passes
    // files of a million bytes or more.
    f.resize(f.size() - 300);
    return f;
}

TEST(CliParallel, EightThreadsWriteWhatOneWritesOnEveryCorpusFileAndOnDamagedFiles) {
    if (kCli.empty()) GTEST_SKIP() << "the flacdec tool is not built";
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    size_t damagedChecked = 0;
    for (const CorpusEntry &e : corpus_manifest()) {
        SCOPED_TRACE(e.file);
        const std::string input = corpus_path(e);
        std::vector<uint8_t> one, eight;
        const int c1 = decode(input, {"-j", "1"}, &one), c8 = decode(input, {"-j", "8"}, &eight);
        // Compared with each other first, then with 0: two runs that fail alike would pass the
        // first check only.
        EXPECT_EQ(c1, c8);
        EXPECT_EQ(c1, 0);
        EXPECT_TRUE(one == eight) << "-j 8 differs from -j 1";
        const std::vector<uint8_t> f = read_file(input);
        if (f.size() < 1000000) continue;  // the larger files, several runs each
        const size_t header = read_flac_facts(f).value().firstFrame;
        for (size_t step : {size_t{20011}, size_t{65536}}) {
            const std::string bad = unique_temp_path(".flac");
            write_file(bad, damaged(f, header, step, static_cast<uint32_t>(step)));
            // --keep-partial leaves the output of a failed decode in place, so there is something
            // to compare even though the exit status is not 0.
            const int d1 = decode(bad, {"-j", "1", "--keep-partial"}, &one);
            const int d8 = decode(bad, {"-j", "8", "--keep-partial"}, &eight);
            std::remove(bad.c_str());
            EXPECT_EQ(d1, d8);
            EXPECT_NE(d1, 0);
            // Two empty outputs would also be equal, so this makes sure that the comparison below
            // is about real data.
            EXPECT_FALSE(one.empty());
            EXPECT_TRUE(one == eight) << "-j 8 differs from -j 1 on the file damaged every " << step << " bytes";
            ++damagedChecked;
        }
    }
    // Each large file counts twice, once per step, so the corpus must supply at least four of
    // them.
    EXPECT_GE(damagedChecked, 8u);
}

}  // namespace

#endif  // FLACDEC_CLI
