// SPDX-License-Identifier: BSD-3-Clause
// The tag reader: name tests, value cuts, numbers, several comments and
// blocks, lengths and counts that the input does not hold.
#include <gtest/gtest.h>

#include <cstring>

#include "bitstream/reader_core.h"
#include "metadata/metadata_stream.h"

using namespace flacdec_test;

namespace {

// Feeds built comment blocks to the tag reader and compares the tags it leaves with the expected
// ones. Some tests call FLACDec_Metadata directly, where the lengths inside the body lead the
// reading; others go through the block walk, where the declared block length bounds it. Three
// tables drive the parameterized suites: what comments say, what a block declares, and inputs that
// run out early. The last suite also puts a counting bit reader into the dispatch slots, so the
// amount of reading is bounded as well as the result.
constexpr uint32_t kAfterBody = 0xC0DEC0DEu;

// Reads one VORBIS_COMMENT body over tags left by an earlier block and checks
// that the reader stops right at the body's end.
Tags read_tags(const std::vector<uint8_t> &body) {
    ReaderFixture f;
    std::vector<uint8_t> input = body;
    BitWriter tail;
    // The word behind the body shows where the reading stopped: a byte too few or too many, and
    // the 32-bit read after the call gives another value.
    tail.bits(kAfterBody, 32);
    input.insert(input.end(), tail.data().begin(), tail.data().end());
    f.start(input);
    FLACDecMetaData &md = f.get()->metaData;
    // The fill stands for old tags without a terminating zero, so a field that the reader does not
    // clear shows up as a wrong tag even when the body has no comment for it.
    std::memset(&md, 'z', sizeof md);
    EXPECT_EQ(FLACDec_Metadata(f.get(), f.get()), 0u);
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 32), kAfterBody);
    return tags_of(md);
}

// Fields that `expected` does not name keep their defaults, so `{}` says that no comment of the
// row may set a tag.
struct TagCase {
    const char *name;
    std::vector<std::string> comments;
    Tags expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const TagCase &c, std::ostream *os) { *os << c.name; }

std::string repeat(char c, size_t n) { return std::string(n, c); }

// The cuts follow from one limit, the first 100 bytes of a comment including its name. "TITLE="
// takes 6 and leaves 94, "ARTIST=" takes 7 and leaves 93. In DigitsAfterTheHundredthByteAreCut,
// "DATE=" and 93 spaces take 98, so 1 and 2 are kept, 3 is not, and the year is 12. The limit
// counts bytes and may split a character. Numbers wrap at 2^32: 99999999999 becomes 1215752191.
std::vector<TagCase> tag_cases() {
    return {
        // The examples, one comment each; numbers are the first run of digits
        // and names end at '='.
        {"Date1999", {"DATE=1999"}, {.year = 1999}},
        {"DateWithMonthAndDay", {"DATE=2004-05-12"}, {.year = 2004}},
        {"DateAfterSpace", {"DATE= 1999"}, {.year = 1999}},
        {"SmallDateWithLetter", {"date=2004a"}, {.year = 2004}},
        {"TrackOfTotal", {"TRACKNUMBER=3/12"}, {.trackNumber = 3}},
        {"TrackLeadingZero", {"TRACKNUMBER=07"}, {.trackNumber = 7}},
        {"Title", {"TITLE=Foo"}, {.title = "Foo"}},
        {"TitleWithColon", {"TITLE:Foo"}, {}},
        {"ArtistsIsNotArtist", {"ARTISTS=Foo"}, {}},
        {"MixedCaseName", {"Title=Foo"}, {}},
        // Names.
        {"AllSmallNames", {"artist=a", "title=t", "album=l", "genre=g", "date=1", "tracknumber=2"},
         {.artist = "a", .title = "t", .album = "l", .genre = "g", .year = 1, .trackNumber = 2}},
        {"AllCapitalNames", {"ARTIST=A", "TITLE=T", "ALBUM=L", "GENRE=G", "DATE=3", "TRACKNUMBER=4"},
         {.artist = "A", .title = "T", .album = "L", .genre = "G", .year = 3, .trackNumber = 4}},
        {"OneLetterOfOtherCase", {"ARTISt=a", "Genre=g", "tracknumbeR=5"}, {}},
        {"SortNamesDoNotOverwrite", {"ARTIST=Abc", "ARTISTSORT=Zed", "TITLE=T", "TITLESORT=S", "GENRE=G", "GENRES=H"},
         {.artist = "Abc", .title = "T", .genre = "G"}},
        {"AlbumArtistIsNotArtist", {"ALBUMARTIST=x", "ALBUMSORT=y"}, {}},
        {"NameWithoutValue", {"ALBUM"}, {}},
        {"ShortComments", {"D", "DATE", "TITLE", "ARTIST"}, {}},
        // Values.
        {"EmptyArtistReplacesEarlier", {"ARTIST=abc", "ARTIST="}, {}},
        {"SevenByteAlbum", {"ALBUM=x"}, {.album = "x"}},
        {"LaterCommentOverwrites", {"ARTIST=first", "ARTIST=second"}, {.artist = "second"}},
        {"TitleCutAt94Bytes", {"TITLE=" + repeat('t', 200)}, {.title = repeat('t', 94)}},
        {"ArtistCutAt93Bytes", {"ARTIST=" + repeat('a', 200)}, {.artist = repeat('a', 93)}},
        {"GenreOfExactly94Bytes", {"GENRE=" + repeat('g', 94)}, {.genre = repeat('g', 94)}},
        {"CutInsideAMultiByteCharacter", {"ALBUM=" + repeat('a', 93) + "\xC3\xA9"}, {.album = repeat('a', 93) + "\xC3"}},
        {"BytesAreCopiedAsTheyAre", {"TITLE=\xFF\x01 \xE2\x82\xAC"}, {.title = "\xFF\x01 \xE2\x82\xAC"}},
        // Numbers.
        {"DateStartsAgainAtEachComment", {"DATE=1999", "DATE=2004"}, {.year = 2004}},
        {"EmptyDateClearsTheYear", {"DATE=1999", "DATE="}, {}},
        {"EmptyTrackClearsTheTrack", {"TRACKNUMBER=5", "TRACKNUMBER="}, {}},
        {"DateWithoutDigits", {"DATE=unknown"}, {}},
        {"ColonIsNotADigit", {"DATE=12:30"}, {.year = 12}},
        {"TrackDigitsAfterOtherBytes", {"TRACKNUMBER=#12abc34"}, {.trackNumber = 12}},
        {"IsoDateAndTime", {"DATE=2021-10-30T14:43:49+02:00"}, {.year = 2021}},
        {"OverlongNumberWraps", {"DATE=99999999999"}, {.year = static_cast<uint32_t>(99999999999ull)}},
        {"DigitsAfterTheHundredthByteAreCut", {"DATE=" + repeat(' ', 93) + "123"}, {.year = 12}},
        // Lengths.
        {"EmptyCommentThenTitle", {"", "TITLE=x"}, {.title = "x"}},
        {"LongCommentThenTitle", {repeat('c', 2000), "TITLE=x"}, {.title = "x"}},
        {"LongArtistThenTitle", {"ARTIST=" + repeat('a', 1993), "TITLE=x"}, {.artist = repeat('a', 93), .title = "x"}},
        {"NoComments", {}, {}},
    };
}

class VorbisTags : public testing::TestWithParam<TagCase> {};

TEST_P(VorbisTags, CapturesTags) {
    const TagCase &c = GetParam();
    // read_tags also checks the stop position, so a row with a 2000-byte comment proves that the
    // part behind the cut is skipped and not taken for the next comment's length.
    EXPECT_EQ(read_tags(vorbis_body(c.comments)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VorbisTags, testing::ValuesIn(tag_cases()),
                         [](const testing::TestParamInfo<TagCase> &i) { return std::string(i.param.name); });

TEST(VorbisBlock, LongVendorString) {
    // 70,000 does not fit in 16 bits, so the vendor length must be used at its full width to find
    // the count behind the text.
    EXPECT_EQ(read_tags(vorbis_body({"TITLE=x"}, repeat('v', 70000))), Tags{.title = "x"});
}

TEST(VorbisBlock, CountOfZeroOrNegativeReadsNoComment) {
    // The last two values are negative when the count is taken as a signed 32-bit number.
    for (const uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        BitWriter w;
        w.le32(3).text("abc").le32(count);
        ReaderFixture f;
        std::vector<uint8_t> input = w.take();
        // A complete comment, length 7 and "TITLE=x", lies ready behind the count, so even a
        // single pass of the comment loop would set the title.
        const std::vector<uint8_t> comment = {7, 0, 0, 0, 'T', 'I', 'T', 'L', 'E', '=', 'x'};
        input.insert(input.end(), comment.begin(), comment.end());
        f.start(input);
        EXPECT_EQ(FLACDec_Metadata(f.get(), f.get()), 0u);
        EXPECT_EQ(tags_of(f.get()->metaData), Tags{});
        // The reading ended right after the count.
        EXPECT_EQ(flacdec::bit_position(f.bs()), 11u * 8);
    }
}

// Two blocks in one stream: the second replaces every tag of the first.
TEST(VorbisBlock, SecondBlockReplacesTheFirst) {
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kVorbisCommentType, vorbis_body({"ARTIST=a", "TITLE=t", "DATE=1999", "TRACKNUMBER=4"}));
    // The walk fails without a STREAMINFO block, so one is needed here; between the two comment
    // blocks it also shows that they need not be neighbours.
    put_block(w, false, kStreamInfoType, streaminfo_body());
    put_block(w, true, kVorbisCommentType, vorbis_body({"TITLE=u", "GENRE=g"}));
    ReaderFixture f;
    EXPECT_EQ(search_and_walk(f, w.take()).walkResult, 0u);
    // Artist, year and track number occur only in the first block. They must be gone, so a block
    // clears all tags before it reads its own.
    EXPECT_EQ(tags_of(f.get()->metaData), (Tags{.title = "u", .genre = "g"}));
}

// A comment body whose lengths and count say what the caller makes them say,
// whatever the texts after them hold.
std::vector<uint8_t> body(uint32_t vendorLength, const std::string &vendor, uint32_t count,
                          const std::vector<std::pair<uint32_t, std::string>> &comments) {
    BitWriter w;
    w.le32(vendorLength).text(vendor).le32(count);
    for (const auto &[length, text] : comments) w.le32(length).text(text);
    return w.take();
}

// A comment block is read within its declared length: tags come only from
// comments that lie whole inside it, and the walk goes on where the declared
// length ends, whatever the lengths inside the body say.
struct DeclaredCase {
    const char *name;
    std::vector<uint8_t> body;
    int64_t declared;  // -1: the body's size
    Tags expected;
};

void PrintTo(const DeclaredCase &c, std::ostream *os) { *os << c.name; }

// BlockEndsInsideTheCount declares 9 bytes: 4 of vendor length, 3 of vendor and only 2 of the
// count's 4. DeclaredShorterThanTheComments declares 20, which ends exactly behind "ALBUM=x", so
// that comment still counts and the title does not. In CommentLengthCutByTheBlock the second
// comment claims 7 bytes where 2 are left, and it is dropped rather than read on into the next
// block.
std::vector<DeclaredCase> declared_cases() {
    return {
        {"Exact", vorbis_body({"ALBUM=x", "TITLE=y"}), -1, {.title = "y", .album = "x"}},
        {"CountRunsPastTheBlock", body(3, "abc", 5, {{7, "ALBUM=x"}}), -1, {.album = "x"}},
        {"CountOfBillions", body(3, "abc", 0x7FFFFFFFu, {{7, "ALBUM=x"}}), -1, {.album = "x"}},
        {"CommentRunsPastTheBlock", body(3, "abc", 2, {{7, "ALBUM=x"}, {1000, "TITLE=y"}}), -1, {.album = "x"}},
        {"CommentLengthCutByTheBlock", body(3, "abc", 2, {{7, "ALBUM=x"}, {7, "TI"}}), -1, {.album = "x"}},
        {"VendorRunsPastTheBlock", body(0xFFFFFF00u, "abc", 1, {{7, "ALBUM=x"}}), -1, {}},
        {"BlockEndsInsideTheCount", body(3, "abc", 1, {}), 9, {}},
        {"EmptyBlock", {}, -1, {}},
        {"DeclaredShorterThanTheComments", vorbis_body({"ALBUM=x", "TITLE=y"}, "v"), 4 + 1 + 4 + 4 + 7, {.album = "x"}},
    };
}

class VorbisDeclaredLength : public testing::TestWithParam<DeclaredCase> {};

TEST_P(VorbisDeclaredLength, BoundsTheReadingAndTheWalkGoesOnAtItsEnd) {
    const DeclaredCase &c = GetParam();
    std::vector<uint8_t> b = c.body;
    // The block is written from the shortened body, so the bytes right behind it are the next
    // block's header and not the rest of the comments.
    if (c.declared >= 0) b.resize(static_cast<size_t>(c.declared));  // what the block holds
    BitWriter w;
    w.bytes(marker_bytes());
    put_block(w, false, kVorbisCommentType, b);
    put_block(w, true, kStreamInfoType, streaminfo_body());
    // Taken before the two bytes that look like the start of a frame are added: the walk has to
    // stop here, at the end of the last block, and leave them unread.
    const size_t end = w.size();
    w.bytes({0xFF, 0xF8});
    ReaderFixture f;
    // Even the rows that expect no tags, such as EmptyBlock, must have this fill cleared.
    std::memset(&f.get()->metaData, 0x5A, sizeof f.get()->metaData);
    const WalkResult r = search_and_walk(f, w.take());
    EXPECT_EQ(r.walkResult, 0u);
    // The rate comes from the block behind the comments, so it is right only if the walk resumed
    // at the declared end.
    EXPECT_EQ(f.get()->streamInfo.sampleRate, 44100u);
    EXPECT_EQ(tags_of(f.get()->metaData), c.expected);
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), end);
}

INSTANTIATE_TEST_SUITE_P(Bodies, VorbisDeclaredLength, testing::ValuesIn(declared_cases()),
                         [](const testing::TestParamInfo<DeclaredCase> &i) { return std::string(i.param.name); });

// Without a block length (the exported tag reader), the lengths inside the
// body are all there is to go by.
TEST(VorbisBlock, TagReaderAloneFollowsTheInnerLengths) {
    BitWriter w;
    w.bytes(vorbis_body({"ALBUM=x", "GENRE=g"}));
    // Read back at the end to show that the reader stopped right behind the last comment.
    w.bytes({0xAB});
    ReaderFixture f;
    f.start(w.take());
    EXPECT_EQ(FLACDec_Metadata(f.get(), f.get()), 0u);
    EXPECT_EQ(tags_of(f.get()->metaData), (Tags{.album = "x", .genre = "g"}));
    EXPECT_EQ(FLACDec_GetBits_FLAC(f.get(), 8), 0xABu);
}

// Lengths and counts far beyond the input: the reader stops as soon as the
// input has run out instead of running its loops on over nothing.
uint32_t g_reads = 0;
// Has the signature of the bits slot and counts calls, not bits. It forwards to the library's
// reader, so the data read is the same as without it. The counter is a global that each test must
// set to zero before its run.
uint32_t counting_get_bits(FLACDecInstance *in, uint32_t n) {
    ++g_reads;
    return FLACDec_GetBits_FLAC(in, n);
}

struct HugeCase {
    const char *name;
    std::vector<uint8_t> body;  // the input ends with it
    Tags expected;
};

void PrintTo(const HugeCase &c, std::ostream *os) { *os << c.name; }

// Each body holds less than its lengths or count promise; tags from comments read whole before
// that point stay. CommentCutInsideItsText claims 9 bytes but "GENRE=g" has 7, so the genre stays
// empty. CommentCutInsideItsLength completes "TITLE=ab" and then offers 2 of the next length's 4
// bytes.
std::vector<HugeCase> huge_cases() {
    const std::string filler(300, 'f');
    return {
        {"VendorOf4GiB", body(0xFFFFFFFFu, filler, 1, {}), {}},
        {"CountOf2To31Minus1", body(3, "abc", 0x7FFFFFFFu, {{7, "TITLE=x"}, {3, "abc"}}), {.title = "x"}},
        {"CommentOf4GiB", body(3, "abc", 3, {{7, "TITLE=x"}, {0xFFFFFFFFu, "ARTIST=" + filler}}), {.title = "x"}},
        {"CommentOf2To31", body(3, "abc", 2, {{0x80000000u, "GENRE=" + filler}}), {}},
        {"CommentCutInsideItsText", body(3, "abc", 2, {{9, "GENRE=g"}}), {}},
        {"CommentCutInsideItsLength", [&] {
             std::vector<uint8_t> b = body(3, "abc", 2, {{8, "TITLE=ab"}});
             b.insert(b.end(), {9, 0});
             return b;
         }(), {.title = "ab"}},
    };
}

class VorbisShortInput : public testing::TestWithParam<HugeCase> {};

// Starts from the library's slots and replaces one, so the other readers keep working as usual.
Slots counting_slots() {
    Slots s = Slots::library();
    s.bits = &counting_get_bits;
    return s;
}

TEST_P(VorbisShortInput, StopsWhenTheInputRunsOut) {
    const HugeCase &c = GetParam();
    ReaderFixture f;
    f.start(c.body);
    g_reads = 0;
    const ScopedSlots slots(counting_slots());
    // Running out of input is no error for this call: it returns 0, and only the tags and the read
    // count tell how far it came.
    EXPECT_EQ(FLACDec_Metadata(f.get(), f.get()), 0u);
    // At most one read per byte of input and one more that ran out.
    EXPECT_LE(g_reads, c.body.size() + 1);
    EXPECT_EQ(tags_of(f.get()->metaData), c.expected);
}

TEST_P(VorbisShortInput, WalkEndsAfterTheBlock) {
    const HugeCase &c = GetParam();
    // Whether the walk succeeds depends on STREAMINFO alone. With it in front, a comment block
    // that runs out still gives 0; without it the result is 1 with FLACDEC_ERR_NO_STREAMINFO. The
    // tags must be the same both times.
    for (const bool streamInfoFirst : {true, false}) {
        SCOPED_TRACE(streamInfoFirst);
        BitWriter w;
        if (streamInfoFirst) put_block(w, false, kStreamInfoType, streaminfo_body());
        // Neither block is marked as the last one, so the walk has to end because the input does.
        put_block(w, false, kVorbisCommentType, c.body);
        ReaderFixture f;
        f.start(w.take());
        g_reads = 0;
        const ScopedSlots slots(counting_slots());
        uint32_t err = 0;
        EXPECT_EQ(FLACDec_ParseMetaData(f.get(), &err), streamInfoFirst ? 0u : 1u);
        EXPECT_EQ(err, streamInfoFirst ? 0u : FLACDEC_ERR_NO_STREAMINFO);
        EXPECT_LE(g_reads, w.size() + 8);
        EXPECT_EQ(tags_of(f.get()->metaData), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VorbisShortInput, testing::ValuesIn(huge_cases()),
                         [](const testing::TestParamInfo<HugeCase> &i) { return std::string(i.param.name); });

// Comments read on after the first chunk of input.
TEST(VorbisBlock, CommentsBeyondTheFirstChunk) {
    // One comment longer than a chunk pushes the title and date into a later chunk. Its name is
    // not a known tag, so its text must be skipped across the chunk border without leaving a
    // trace.
    const std::string big(flacdec::kChunkBytes + 100, 'b');
    EXPECT_EQ(read_tags(vorbis_body({"ARTIST=a", "COMMENT=" + big, "TITLE=t", "DATE=2001"})),
              (Tags{.artist = "a", .title = "t", .year = 2001}));
}

TEST(VorbisBlock, EmptySlotsFallBackToTheLibraryReader) {
    ReaderFixture f;
    f.start(vorbis_body({"TITLE=x"}));
    {
        // Only the two bit readers are taken out. The tag can then be read only if the call does
        // without those slots.
        Slots empty = Slots::library();
        empty.bits = nullptr;
        empty.bit = nullptr;
        const ScopedSlots slots(empty);
        FLACDec_Metadata(f.get(), f.get());
    }
    EXPECT_EQ(tags_of(f.get()->metaData).title, "x");
}

TEST(VorbisBlock, NullArguments) {
    ReaderFixture f;
    f.start(vorbis_body({"TITLE=x"}));
    EXPECT_EQ(FLACDec_Metadata(nullptr, f.get()), 0u);
    EXPECT_EQ(FLACDec_Metadata(f.get(), nullptr), 0u);
    // Both calls return 0, the same as a successful one, so the unmoved position is what shows
    // that nothing was read.
    EXPECT_EQ(flacdec::bit_position(f.bs()), 0u);
}

}  // namespace
