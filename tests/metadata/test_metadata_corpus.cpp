// SPDX-License-Identifier: BSD-3-Clause
// Real streams: every corpus file yields the STREAMINFO values of its
// manifest row and the tags that metaflac lists; a stream written by the flac
// encoder yields what metaflac reports for it, seek points included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "bitstream/reader_core.h"
#include "metadata/metadata_stream.h"
#include "support/corpus.h"
#include "support/process.h"

using namespace flacdec_test;

namespace {

// Writes two lower-case digits per byte, high nibble first, so 0x0A gives "0a". The case matters
// because the result is compared as text with the manifest and with metaflac's MD5 line.
std::string hex_of(const uint8_t *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Splits at newlines and drops them. A newline at the end adds no empty last line and an empty
// text gives no lines, but blank lines in between are kept as empty strings.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

// The comments as metaflac prints them, one per line, bytes unconverted.
std::vector<std::string> metaflac_comments(const std::string &path) {
    // A comment value holding a line break would come back as two entries here. The exit code is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    const ProcessResult r = run_process({"metaflac", "--no-utf8-convert", "--export-tags-to=-", path});
    EXPECT_EQ(r.exitCode, 0) << path;
    return lines_of(r.output);
}

TEST(MetadataCorpus, StreamInfoMatchesTheManifest) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    // With an empty manifest the loop below would pass without checking a single file.
    ASSERT_FALSE(corpus_manifest().empty());
    // One fixture serves the whole manifest, so each walk also has to replace the values left by
    // the file before it.
    ReaderFixture f;
    for (const CorpusEntry &e : corpus_manifest()) {
        SCOPED_TRACE(e.file);
        const WalkResult r = search_and_walk(f, read_file(corpus_path(e)));
        ASSERT_EQ(r.searchResult, 0u);
        ASSERT_EQ(r.walkResult, 0u) << "error " << r.error;
        const FLACDecStreamInfo &si = f.get()->streamInfo;
        EXPECT_EQ(si.sampleRate, e.rate);
        EXPECT_EQ(si.channels, e.channels);
        EXPECT_EQ(si.bitsPerSample, e.bits);
        EXPECT_EQ(si.minBlockSize, e.minBlock);
        EXPECT_EQ(si.maxBlockSize, e.maxBlock);
        EXPECT_EQ(si.totalSamples, e.totalSamples);
        EXPECT_EQ(hex_of(si.md5, 16), e.md5);
        EXPECT_EQ(FLACDec_GetSampleRate(f.get()), e.rate);
        EXPECT_EQ(FLACDec_GetNumChannels(f.get()), e.channels);
        EXPECT_EQ(FLACDec_GetSampleSize(f.get()), e.bits);
    }
}

TEST(MetadataCorpus, TagsMatchMetaflac) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    if (!program_available("metaflac")) GTEST_SKIP() << "metaflac (Debian package flac) is not installed";
    for (const CorpusEntry &e : corpus_manifest()) {
        SCOPED_TRACE(e.file);
        ReaderFixture f;  // fresh: a file without tags leaves the instance's empty ones
        const WalkResult r = search_and_walk(f, read_file(corpus_path(e)));
        ASSERT_EQ(r.walkResult, 0u);
        EXPECT_EQ(tags_of(f.get()->metaData), expected_tags(metaflac_comments(corpus_path(e))));
    }
}

// ---- A stream written by the flac encoder ----

// "name: value" lines of `metaflac --list` for one block type.
std::vector<std::string> metaflac_list(const std::string &path, const std::string &type) {
    const ProcessResult r = run_process({"metaflac", "--list", "--block-type=" + type, path});
    EXPECT_EQ(r.exitCode, 0);
    return lines_of(r.output);
}

// Returns the rest of the first line that contains the name followed by a colon and a space. The
// name may match anywhere in a line, so it must not also end a longer name listed earlier. A
// missing name records a failure and returns "0", which keeps std::stoull in the caller from
// throwing.
std::string listed(const std::vector<std::string> &lines, const std::string &name) {
    for (const std::string &l : lines) {
        const size_t at = l.find(name + ": ");
        if (at != std::string::npos) return l.substr(at + name.size() + 2);
    }
    ADD_FAILURE() << "metaflac listed no " << name;
    return "0";
}

// One second of stereo 16-bit audio, tagged, with seek points (a placeholder
// among them) and a comment long enough to carry the tags after it beyond the
// first chunk of input.
class EncodedFlac : public testing::Test {
protected:
    // Encodes once for the whole suite. If a tool is missing or the encoder fails, path_ stays
    // empty and SetUp decides between a skip and a failure.
    static void SetUpTestSuite() {
        if (!program_available("flac") || !program_available("metaflac")) return;
        const std::string dir = temp_dir();
        const std::string raw = dir + "/meta_in.raw", comment = dir + "/meta_comment.txt";
        std::vector<uint8_t> pcm;
        for (int i = 0; i < 44100; ++i) {
            // The second channel is the first one inverted and halved; a peak of 12000 keeps both
            // within 16 bits.
            const int16_t v = static_cast<int16_t>(12000 * std::sin(i * 0.031));
            for (const int16_t x : {v, static_cast<int16_t>(-v / 2)}) {
                pcm.push_back(static_cast<uint8_t>(x));
                // Low byte first, as --endian=little announces below: -2 is 0xFFFE and is written
                // as FE FF.
                pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8));
            }
        }
        write_file(raw, pcm);
        write_file(comment, std::vector<uint8_t>(600000, 'c'));
        // ARTISTSORT and GENRES begin with the names of other tags, and the title occurs twice in
        // different case. ALBUM ends in two-byte UTF-8 characters, which --no-utf8-convert passes
        // on unchanged.
        const std::vector<std::string> tags = {
            "ARTIST=Some Artist", "ARTISTSORT=Artist, Some", "TITLE=" + std::string(120, 't'),
            "ALBUM=" + std::string(93, 'a') + "\xC3\xA9t\xC3\xA9", "DATE=2004-05-12", "GENRE=Rock",
            "GENRES=Rock;Pop", "TRACKNUMBER=3/12", "title=Second title"};
        // Raw input has no header, so the format options must agree with the samples written
        // above. "7x" asks for seven evenly spaced seek points, "X" for one placeholder, and -P
        // for 100 bytes of padding.
        std::vector<std::string> argv = {"flac", "-s", "-f", "--no-utf8-convert", "--force-raw-format",
                                         "--endian=little", "--sign=signed", "--channels=2", "--bps=16",
                                         "--sample-rate=44100", "-b", "1152", "-S", "7x", "-S", "X", "-P", "100"};
        for (size_t i = 0; i < tags.size(); ++i) {
            argv.push_back("-T");
            argv.push_back(tags[i]);
            // The long comment follows ALBUM, so DATE and the tags after it lie behind its 600000
            // bytes.
            if (i == 3) argv.push_back("--tag-from-file=COMMENT=" + comment);
        }
        const std::string out = dir + "/meta_encoded.flac";
        argv.insert(argv.end(), {"-o", out, raw});
        if (run_process(argv).exitCode == 0) path_ = out;
        std::remove(raw.c_str());
        std::remove(comment.c_str());
    }
    static void TearDownTestSuite() {
        if (!path_.empty()) std::remove(path_.c_str());
        // Cleared so that a repeated run of the suite whose encoding fails does not find the name
        // of a deleted file.
        path_.clear();
    }
    void SetUp() override {
        // Tested before path_, which is also empty when the tools are missing; that case is a
        // skip, not an encoder failure.
        if (!program_available("flac") || !program_available("metaflac"))
            GTEST_SKIP() << "flac and metaflac (Debian package flac) are not installed";
        ASSERT_FALSE(path_.empty()) << "the flac encoder failed";
    }
    static const std::string &path() { return path_; }

private:
    // Static because googletest makes a new fixture object for each test, while the file is shared
    // by the suite.
    static inline std::string path_;
};

TEST_F(EncodedFlac, StreamInfoAndTagsMatchMetaflac) {
    ReaderFixture f;
    const WalkResult r = search_and_walk(f, read_file(path()));
    ASSERT_EQ(r.walkResult, 0u);
    const std::vector<std::string> info = metaflac_list(path(), "STREAMINFO");
    const FLACDecStreamInfo &si = f.get()->streamInfo;
    // std::stoull stops at the first character that is no digit, so a unit after the number does
    // no harm: "44100 Hz" gives 44100.
    EXPECT_EQ(si.minBlockSize, std::stoull(listed(info, "minimum blocksize")));
    EXPECT_EQ(si.maxBlockSize, std::stoull(listed(info, "maximum blocksize")));
    EXPECT_EQ(si.minFrameSize, std::stoull(listed(info, "minimum framesize")));
    EXPECT_EQ(si.maxFrameSize, std::stoull(listed(info, "maximum framesize")));
    EXPECT_EQ(si.sampleRate, std::stoull(listed(info, "sample_rate")));
    EXPECT_EQ(si.channels, std::stoull(listed(info, "channels")));
    EXPECT_EQ(si.bitsPerSample, std::stoull(listed(info, "bits-per-sample")));
    EXPECT_EQ(si.totalSamples, std::stoull(listed(info, "total samples")));
    EXPECT_EQ(hex_of(si.md5, 16), listed(info, "MD5 signature"));

    const std::vector<std::string> comments = metaflac_comments(path());
    // Nine tags from the list and the long comment from the file.
    ASSERT_EQ(comments.size(), 10u);
    const Tags tags = tags_of(f.get()->metaData);
    EXPECT_EQ(tags, expected_tags(comments));
    // The oracle saw what the encoder was given.
    EXPECT_EQ(tags.title, "Second title");
    // The year is the start of "2004-05-12" and the track the part of "3/12" before the slash.
    // Both tags come after the long comment, so they also show that the reader got past it.
    EXPECT_EQ(tags.year, 2004u);
    EXPECT_EQ(tags.trackNumber, 3u);
}

// Each point of the table read in turn (one 18-byte body per call), then the
// whole table at once, which leaves the last point and the reader on the next
// block header.
TEST_F(EncodedFlac, SeekPointsMatchMetaflac) {
    const std::vector<uint8_t> bytes = read_file(path());
    // Find the SEEKTABLE body by the block headers.
    size_t at = 4, length = 0;
    for (;;) {
        ASSERT_LE(at + 4, bytes.size());
        const uint32_t type = bytes[at] & 0x7Fu;
        // The length is 24 bits, high byte first, and does not count the header: 00 00 90 is 144
        // bytes, or eight points of 18.
        length = (size_t{bytes[at + 1]} << 16) | (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        at += 4;
        if (type == kSeekTable) break;
        // The header's first byte is now four back. If its top bit is set, this was the last block
        // and there is no table to find.
        ASSERT_EQ(bytes[at - 4] & 0x80u, 0u) << "no SEEKTABLE block";
        at += length;
    }
    std::vector<std::string> points;
    // The space in "point " leaves out the line that gives the number of points. The text kept
    // starts after the first colon and its space.
    for (const std::string &l : metaflac_list(path(), "SEEKTABLE"))
        if (l.find("point ") != std::string::npos) points.push_back(l.substr(l.find(':') + 2));
    ASSERT_EQ(points.size(), length / 18);

    ReaderFixture f;
    f.start(bytes);
    // The reader starts at the marker, so the offset found above is also the number of bytes to
    // skip.
    FLACDec_BSSkipBytes_FLAC(f.get(), static_cast<uint32_t>(at));
    // Declared outside the loop because the last point is compared with the second reading below.
    FLACDecSeekPoint p{};
    for (const std::string &want : points) {
        // Each call continues where the one before stopped, so the points must be read in order
        // with no skip between them.
        ASSERT_EQ(FLACDec_ParseSeekTable(&p, f.get(), 18), 0u);
        std::ostringstream got;
        // A sample number with all bits set marks a placeholder, for which metaflac prints a word
        // instead of the three values.
        if (p.sampleNumber == ~0ull)
            got << "PLACEHOLDER";
        else
            got << "sample_number=" << p.sampleNumber << ", stream_offset=" << p.streamOffset
                << ", frame_samples=" << p.frameSamples;
        EXPECT_EQ(got.str(), want);
    }

    // Starting again puts the reader back at the marker, so the same skip reaches the table a
    // second time.
    f.start(bytes);
    FLACDec_BSSkipBytes_FLAC(f.get(), static_cast<uint32_t>(at));
    FLACDecSeekPoint last{};
    ASSERT_EQ(FLACDec_ParseSeekTable(&last, f.get(), static_cast<uint32_t>(length)), 0u);
    EXPECT_EQ(last.sampleNumber, p.sampleNumber);
    // The count runs from the start of the stream and includes the skipped bytes, so it must equal
    // the offset just past the table.
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), at + length);
}

}  // namespace
