// SPDX-License-Identifier: BSD-3-Clause
// --info and --info --json against metaflac --list: every metadata block,
// the vendor string and every comment (repeated names too), pictures, seek
// table placeholders; and no terminal control byte from a file ever reaches
// the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/json_reader.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

// What metaflac --list says of each block: its "key: value" lines.
struct ListedBlock {
    // Text before the first ": " is the key and the rest is the value, so "length: 10" gives "10"
    // under "length". The first line with a key keeps it.
    std::map<std::string, std::string> fields;
    // Whole NAME=value texts in listing order. Repeated names stay separate entries, which a map
    // would merge.
    std::vector<std::string> comments;
    unsigned placeholders = 0;
};

// Each "METADATA block #" line opens an entry and the lines after it belong to that entry until
// the next one, so index i here is block i of the file. The exit code is not looked at: a run that
// prints no block lines gives an empty vector, which the callers' size checks then meet.
std::vector<ListedBlock> metaflac_list(const std::string &path) {
    const ProcessResult p = run_process({"metaflac", "--list", path});
    std::vector<ListedBlock> blocks;
    std::stringstream in(p.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("METADATA block #", 0) == 0) {
            blocks.emplace_back();
            continue;
        }
        // Lines before the first block have no entry to go to, and back() on an empty vector is
        // undefined.
        if (blocks.empty()) continue;
        ListedBlock &b = blocks.back();
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const std::string t = line.substr(start);
        if (t.rfind("comment[", 0) == 0) {
            // Cuts at the first ": " only, so a value that holds ": " itself stays whole:
            // "comment[0]: TITLE=one" gives "TITLE=one".
            b.comments.push_back(t.substr(t.find(": ") + 2));
        } else if (t.find(": PLACEHOLDER") != std::string::npos) {
            ++b.placeholders;
        } else if (start == 2 && t.find(": ") != std::string::npos && !b.fields.count(t.substr(0, t.find(": ")))) {
            // Reached only at an indent of exactly two spaces, the level of a block's own
            // properties. Deeper lines, such as those of single seek points, never become fields.
            b.fields[t.substr(0, t.find(": "))] = t.substr(t.find(": ") + 2);
        }
    }
    return blocks;
}

// stoul stops at the first character that is no digit, so "6 (PICTURE)" gives 6. Text without a
// leading number throws, which gtest reports as a failure of the test.
unsigned leading_number(const std::string &s) { return static_cast<unsigned>(std::stoul(s)); }

// Seek points with two placeholders, a repeated TITLE, a picture and an
// APPLICATION block put in by hand.
std::vector<uint8_t> rich_stream() {
    // Eleven bytes, the data length expected later. The --picture specification states type, MIME
    // type and 16x9x8/4 (width, height, depth, colours) itself, so these bytes need not form a
    // real image.
    const std::string picture = saved({'G', 'I', 'F', '8', '9', 'a', 1, 2, 3, 4, 5}, ".gif");
    const Pcm pcm = make_pcm({16, 2, 44100}, 44100, {music(440, 0.5, 1)});
    // Each "-S X" adds one placeholder, and "0.5s" over one second of audio adds points at 0 and
    // 0.5 s: four points, two of them placeholders.
    const EncodeResult r =
        encode_flac(pcm, {"-5", "-S", "X", "-S", "0.5s", "-S", "X", "-T", "TITLE=one", "-T", "TITLE=two", "-T",
                          "COMPOSER=me", "--picture=3|image/gif|a cover|16x9x8/4|" + picture});
    if (!r.ok) throw std::runtime_error(r.message);
    std::vector<uint8_t> s = r.flac;
    // Not last: after STREAMINFO. Text data, which metaflac prints as it is.
    const uint8_t app[] = {2, 0, 0, 10, 'T', 'E', 'S', 'T', 'h', 'e', 'l', 'l', 'o', '\n'};
    // Byte 42 is the end of STREAMINFO: 4 bytes of "fLaC", a 4-byte block header and 34 bytes of
    // content. The new block takes 14 bytes, a header plus a length of 10 (4 of id, 6 of text), so
    // the next block starts at 56. Seek points count from the first frame and stay right after the
    // shift.
    s.insert(s.begin() + 42, app, app + sizeof app);
    return s;
}

TEST(Info, EveryBlockCommentPictureAndPlaceholderAsMetaflacListsThem) {
    if (!flac_available() || !metaflac_available()) GTEST_SKIP() << metaflac_skip_message();
    const std::string in = saved(rich_stream());
    const std::vector<ListedBlock> listed = metaflac_list(in);
    // STREAMINFO, the inserted APPLICATION, SEEKTABLE, VORBIS_COMMENT and PICTURE, plus the
    // PADDING that flac adds by default.
    ASSERT_EQ(listed.size(), 6u);
    const ProcessResult p = run_flacdec({"--json", in});
    ASSERT_EQ(p.exitCode, 0) << p.errors;
    const std::optional<Json> o = parse_json(p.output);
    ASSERT_TRUE(o) << p.output;
    const Json &j = *o;
    const Json &blocks = j["metadata_blocks"];
    // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(blocks.items.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        const ListedBlock &l = listed[i];
        const Json &b = blocks.items[i];
        // at() throws when metaflac printed no such key, so a missing field fails the test instead
        // of comparing with an empty string.
        EXPECT_EQ(b["type_code"].number, leading_number(l.fields.at("type")));
        EXPECT_EQ(b["length"].number, leading_number(l.fields.at("length")));
        if (b["type"].text == "VORBIS_COMMENT") {
            EXPECT_EQ(j["vendor"].text, l.fields.at("vendor string"));
            ASSERT_EQ(j["comments"].items.size(), l.comments.size());
            for (size_t c = 0; c < l.comments.size(); ++c) EXPECT_EQ(j["comments"].items[c].text, l.comments[c]);
        }
        if (b["type"].text == "SEEKTABLE") {
            EXPECT_EQ(b["points"].number, leading_number(l.fields.at("seek points")));
            EXPECT_EQ(b["placeholders"].number, l.placeholders);
            EXPECT_EQ(j["seek_placeholders"].number, 2);
        }
        if (b["type"].text == "PICTURE") {
            ASSERT_EQ(j["pictures"].items.size(), 1u);
            const Json &pic = j["pictures"].items[0];
            EXPECT_EQ(pic["type"].number, 3);
            EXPECT_EQ(pic["mime_type"].text, l.fields.at("MIME type"));
            EXPECT_EQ(pic["description"].text, l.fields.at("description"));
            EXPECT_EQ(pic["width"].number, leading_number(l.fields.at("width")));
            EXPECT_EQ(pic["height"].number, leading_number(l.fields.at("height")));
            EXPECT_EQ(pic["depth"].number, leading_number(l.fields.at("depth")));
            EXPECT_EQ(pic["colors"].number, leading_number(l.fields.at("colors")));
            EXPECT_EQ(pic["size"].number, leading_number(l.fields.at("data length")));
        }
        if (b["type"].text == "APPLICATION") {
            EXPECT_EQ(b["application_id"].text, "TEST");
        }
    }
    // Outside the loop on purpose of coverage: the comparisons above run only if a block calls
    // itself VORBIS_COMMENT, while this count is checked in any case.
    EXPECT_EQ(j["comments"].items.size(), 3u);

    const ProcessResult t = run_flacdec({"--info", in});
    ASSERT_EQ(t.exitCode, 0);
    // The offsets and sizes follow from the stream's layout: APPLICATION at 42, SEEKTABLE at 42 +
    // 4 + 10 = 56, and 4 points of 18 bytes make 72. The comments are one string across lines, so
    // their order and indent are checked too.
    for (const char *s : {"vendor:          reference libFLAC", "comments:        3\n    TITLE=one\n    TITLE=two\n"
                          "    COMPOSER=me\n", "seek points:     4 (2 placeholders)",
                          "picture:         front cover (type 3), image/gif, 16x9, 8 bits, 4 colours, 11 bytes, "
                          "\"a cover\"", "metadata blocks: 6", "1: APPLICATION, 10 bytes at byte 42, id TEST",
                          "2: SEEKTABLE, 72 bytes at byte 56, 4 points, 2 placeholders"})
        EXPECT_NE(t.output.find(s), std::string::npos) << s << "\n" << t.output;
}

// Counts of one take the singular, in --info and in the tool's other
// messages: one seek point that is a placeholder, one comment; a decode of
// one sample; one trailing byte.
TEST(Info, CountsOfOneAreSingular) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({16, 1, 8000}, 1, {music(440, 0.5, 1)});
    const EncodeResult r = encode_flac(pcm, {"-5", "--no-padding", "-S", "X", "-T", "TITLE=one"});
    ASSERT_TRUE(r.ok) << r.message;
    std::vector<uint8_t> flac = r.flac;
    flac.push_back(0);  // one byte after the stream's last sample
    const std::string in = saved(flac);
    const ProcessResult t = run_flacdec({"--info", in});
    ASSERT_EQ(t.exitCode, 0) << t.errors;
    // The closing parenthesis, comma or newline right after each noun is what rules out a plural,
    // and the leading ", " keeps a count such as 11 from matching.
    for (const char *s : {"seek points:     1 (1 placeholder)\n", ", 1 point, 1 placeholder\n", ", 1 comment\n"})
        EXPECT_NE(t.output.find(s), std::string::npos) << s << "\n" << t.output;
    const ProcessResult d = run_flacdec({"-o", unique_temp_path(".wav"), in});
    // Trailing data alone is a warning: the exit code stays 0 and the verdict stays ok.
    EXPECT_EQ(d.exitCode, 0) << d.errors;
    EXPECT_NE(d.errors.find(": ok, 1 sample to "), std::string::npos) << d.errors;
    EXPECT_NE(d.errors.find("warning: 1 byte of trailing data"), std::string::npos) << d.errors;
}

// The corpus's 1000-fold repeated comments and its pictures, counted as metaflac counts them.
TEST(Info, CorpusCommentsAndPicturesMatchMetaflac) {
    if (!metaflac_available()) GTEST_SKIP() << metaflac_skip_message();
    for (const char *name : {"54 - 1000x repeating VORBISCOMMENT", "56 - JPG PICTURE", "58 - GIF PICTURE",
                             "59 - AVIF PICTURE"}) {
        SCOPED_TRACE(name);
        const std::string in = corpus_dir() + "/subset/" + name + ".flac";
        const std::vector<ListedBlock> listed = metaflac_list(in);
        const std::optional<Json> o = parse_json(run_flacdec({"--json", in}).output);
        ASSERT_TRUE(o);
        ASSERT_EQ((*o)["metadata_blocks"].items.size(), listed.size());
        // Summed over all listed blocks, because the JSON holds comments and pictures in one flat
        // array each.
        size_t comments = 0, pictures = 0;
        for (const ListedBlock &l : listed) {
            comments += l.comments.size();
            if (l.fields.count("type") && l.fields.at("type") == "6 (PICTURE)") ++pictures;
        }
        EXPECT_EQ((*o)["comments"].items.size(), comments);
        EXPECT_EQ((*o)["pictures"].items.size(), pictures);
    }
}

// Terminal control from a tag or a file name is shown escaped in every text
// output; JSON escapes it its own way.
TEST(Info, ControlCharactersAreShownEscaped) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({16, 1, 8000}, 4000, {music(440, 0.5, 1)});
    // The title literal is split after \x9b because a hex escape takes in every hex digit that
    // follows, and "31" would become part of it.
    const std::string artist = "\x1b]0;pwned\x07\x1b[2J\r\n", title = "\xc2\x9b" "31m\x7f";  // OSC, CSI, C1 CSI
    // The tags are encoded as runs of '@' exactly as long as the real values, 16 and 6 bytes.
    // Overwriting them in place then leaves every comment and block length valid, and no checksum
    // of the format covers metadata.
    const EncodeResult r = encode_flac(pcm, {"-5", "-T", "ARTIST=" + std::string(artist.size(), '@'), "-T",
                                             "TITLE=" + std::string(title.size(), '@')});
    ASSERT_TRUE(r.ok) << r.message;
    std::vector<uint8_t> s = r.flac;
    // The artist has to come first: the title's run of 6 would also match inside the artist's run
    // of 16 while that is still in place.
    for (const std::string &value : {artist, title}) {
        const std::string placeholder(value.size(), '@');
        const auto at = std::search(s.begin(), s.end(), placeholder.begin(), placeholder.end());
        ASSERT_NE(at, s.end());
        std::copy(value.begin(), value.end(), at);
    }
    const std::string dir = temp_dir() + "/esc";
    ::mkdir(dir.c_str(), 0755);
    const std::string in = dir + "/a\x1b[2Jb.flac";
    write_file(in, s);
    // Newline is the one control byte allowed. The loop variable is unsigned because a signed char
    // would make UTF-8 bytes negative and so less than 0x20. U+009B is looked for as its two-byte
    // sequence, as 0x9b alone can be part of a harmless character.
    auto clean = [](const std::string &text) {
        for (unsigned char c : text)
            if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
        return text.find("\xc2\x9b") == std::string::npos;
    };
    const ProcessResult info = run_flacdec({"--info", "-t", in});
    EXPECT_TRUE(clean(info.output)) << info.output;
    EXPECT_NE(info.output.find("ARTIST=\\x1b]0;pwned\\x07\\x1b[2J\\r\\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("TITLE=\\xc2\\x9b31m\\x7f"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("a\\x1b[2Jb.flac: ok"), std::string::npos) << info.output;
    const ProcessResult json = run_flacdec({"--json", in});
    EXPECT_NE(json.output.find("\\u001b]0;pwned\\u0007"), std::string::npos) << json.output;
    // File names in verdicts, warnings and errors.
    std::vector<uint8_t> cut = s;
    // Cuts into the last frame, so testing and decoding both fail and have to name the file.
    cut.resize(cut.size() - 10);
    const std::string cutIn = dir + "/c\x1b[2Jd.flac";
    write_file(cutIn, cut);
    const std::string out = dir + "/o\x1b[2Jut.wav";
    // One case each for a failed test, a failed verbose decode, an input that does not exist and
    // an unknown option.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-t", cutIn},
                                                 std::vector<std::string>{"-v", "-o", out, cutIn},
                                                 std::vector<std::string>{"-t", dir + "/missing\x1b[2J.flac"},
                                                 std::vector<std::string>{"--frob\x1b[2J", in}}) {
        const ProcessResult p = run_flacdec(args);
        EXPECT_NE(p.exitCode, 0);
        EXPECT_TRUE(clean(p.output)) << p.output;
        EXPECT_TRUE(clean(p.errors)) << p.errors;
        // Output that left the name out would also pass clean(), so the escaped form has to appear
        // in one of the two streams.
        EXPECT_NE((p.output + p.errors).find("\\x1b[2J"), std::string::npos) << p.output << p.errors;
    }
}

}  // namespace
