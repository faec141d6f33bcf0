// SPDX-License-Identifier: BSD-3-Clause
// Ogg FLAC input: copies of a stream made here with `flac --ogg` and with
// ffmpeg decode to the bytes the native stream decodes to, through -t,
// --info, ranges and threads; chained streams decode to their links one
// after another, each checked against its own signature; damage and truncation are reported as for native streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

using Bytes = std::vector<uint8_t>;

std::string encoded(const std::string &name, const PcmFormat &f, size_t frames, const std::vector<std::string> &opts) {
    const Pcm pcm = make_pcm(f, frames, {music(), noise(0.25)});
    const EncodeResult e = encode_flac(pcm, opts);
    if (!e.ok) return {};
    const std::string path = temp_dir() + "/" + name + ".flac";
    write_file(path, e.flac);
    return path;
}

// The Ogg copies of `flac`: flac's own (with a serial number, so that copies
// can be chained) and ffmpeg's packet copy, where the tools are there.
std::vector<std::string> ogg_copies(const std::string &flac, const std::string &stem, int serial = 1) {
    std::vector<std::string> out;
    const std::string a = temp_dir() + "/" + stem + ".oga";
    if (run_process({"flac", "-s", "-f", "--ogg", "--serial-number=" + std::to_string(serial), "-o", a, flac})
            .exitCode == 0)
        out.push_back(a);
    const std::string b = temp_dir() + "/" + stem + "_ffmpeg.ogg";
    if (program_available("ffmpeg") &&
        run_process({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", flac, "-map", "0:a", "-c:a", "copy", b})
                .exitCode == 0)
        out.push_back(b);
    return out;
}

std::string raw_decode(const std::string &input, const std::vector<std::string> &extra = {}) {
    const std::string out = temp_dir() + "/decoded.raw";
    std::vector<std::string> args = {"-q", "-f", "--raw", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    const ProcessResult r = run_flacdec(args);
    EXPECT_EQ(r.exitCode, 0) << input << ": " << r.errors;
    return read_text(out);
}

// The fields of --info that the Ogg copy shares with its stream.
std::string info_of(const std::string &input) {
    const ProcessResult r = run_flacdec({"--info", input});
    std::string kept;
    size_t at = 0;
    while (at < r.output.size()) {
        const size_t end = r.output.find('\n', at);
        const std::string line = r.output.substr(at, end - at);
        if (line.find("sample rate") != std::string::npos || line.find("channels") != std::string::npos ||
            line.find("bits per sample") != std::string::npos || line.find("total samples") != std::string::npos ||
            line.find("MD5") != std::string::npos)
            kept += line + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return kept;
}

class OggInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    }
};

TEST_F(OggInput, DecodesTestsAndDescribesAsTheNativeStream) {
    struct Shape {
        const char *name;
        PcmFormat format;
        std::vector<std::string> opts;
    } const shapes[] = {
        {"ogg16", {16, 2, 44100}, {"-5", "-T", "ARTIST=Ogg Artist"}},
        {"ogg24", {24, 3, 96000}, {"-8", "-b", "1152"}},
        {"ogg8", {8, 1, 8000}, {"-2", "-b", "576"}},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string flac = encoded(s.name, s.format, 70000, s.opts);
        ASSERT_FALSE(flac.empty());
        const std::string reference = raw_decode(flac);
        ASSERT_FALSE(reference.empty());
        const std::vector<std::string> copies = ogg_copies(flac, s.name);
        ASSERT_FALSE(copies.empty());
        for (const std::string &ogg : copies) {
            SCOPED_TRACE(ogg);
            EXPECT_TRUE(raw_decode(ogg) == reference);
            const ProcessResult t = run_flacdec({"-t", ogg});
            EXPECT_EQ(t.exitCode, 0) << t.errors;
            EXPECT_NE(t.output.find(": ok"), std::string::npos) << t.output;
            EXPECT_EQ(info_of(ogg), info_of(flac));
            // A range, found by bisection in the native stream, and threads.
            const std::vector<std::string> range = {"--skip=12345", "--until=54321"};
            EXPECT_TRUE(raw_decode(ogg, range) == raw_decode(flac, range));
            EXPECT_TRUE(raw_decode(ogg, {"-j", "4"}) == reference);
        }
        if (std::string(s.name) == "ogg16") {
            const ProcessResult j = run_flacdec({"--info", "--json", copies.front()});
            EXPECT_NE(j.output.find("Ogg Artist"), std::string::npos) << j.output;
        }
    }
}

// Links of the same rate, channels and width, one after another in a file,
// decode to each link's audio in turn.
TEST_F(OggInput, ChainedStreamsDecodeLinkAfterLink) {
    const std::string a = encoded("link_a", {16, 2, 44100}, 50000, {"-5"});
    const std::string b = encoded("link_b", {16, 2, 44100}, 33333, {"-5", "-b", "1152"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::vector<std::string> oa = ogg_copies(a, "link_a", 11), ob = ogg_copies(b, "link_b", 12);
    ASSERT_FALSE(oa.empty());
    ASSERT_FALSE(ob.empty());
    const Bytes chained = [&] {
        Bytes c = read_file(oa.front());
        const Bytes second = read_file(ob.front());
        c.insert(c.end(), second.begin(), second.end());
        return c;
    }();
    const std::string path = temp_dir() + "/chained.oga";
    write_file(path, chained);
    const std::string expected = raw_decode(a) + raw_decode(b);
    EXPECT_TRUE(raw_decode(path) == expected);
    EXPECT_TRUE(raw_decode(path, {"-j", "3"}) == expected);
    const ProcessResult t = run_flacdec({"-t", path});
    EXPECT_EQ(t.exitCode, 0) << t.errors;
    const ProcessResult info = run_flacdec({"--info", path});
    EXPECT_NE(info.output.find("83333"), std::string::npos) << info.output;

    // Each link is checked against its own signature: a second link whose
    // STREAMINFO signature was altered (copied into Ogg by ffmpeg as it is)
    // makes the decode an MD5 mismatch.
    if (program_available("ffmpeg")) {
        Bytes altered = read_file(b);
        altered[30] ^= 0x11;  // inside the signature, bytes 26 to 41
        const std::string alteredFlac = temp_dir() + "/altered.flac", alteredOgg = temp_dir() + "/altered.ogg";
        write_file(alteredFlac, altered);
        ASSERT_EQ(run_process({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", alteredFlac, "-map", "0:a",
                               "-c:a", "copy", alteredOgg})
                      .exitCode,
                  0);
        Bytes bad = read_file(oa.front());
        const Bytes second = read_file(alteredOgg);
        bad.insert(bad.end(), second.begin(), second.end());
        const std::string badPath = temp_dir() + "/chained_bad_md5.oga";
        write_file(badPath, bad);
        const ProcessResult m = run_flacdec({"-t", badPath});
        EXPECT_EQ(m.exitCode, 3) << m.output << m.errors;
    }

    // A second link of another rate cannot follow on one timeline.
    const std::string c = encoded("link_c", {16, 2, 48000}, 20000, {"-5"});
    const std::vector<std::string> oc = ogg_copies(c, "link_c", 13);
    ASSERT_FALSE(oc.empty());
    Bytes mixed = read_file(oa.front());
    const Bytes third = read_file(oc.front());
    mixed.insert(mixed.end(), third.begin(), third.end());
    const std::string mixedPath = temp_dir() + "/mixed.oga";
    write_file(mixedPath, mixed);
    const ProcessResult m = run_flacdec({"-t", mixedPath});
    EXPECT_EQ(m.exitCode, 5);
    EXPECT_NE(m.errors.find("chained"), std::string::npos) << m.errors;
}

// A damaged page is lost frames, filled with silence to the stream's length;
// a cut file is truncated; a file that holds no FLAC is not a stream.
TEST_F(OggInput, DamageTruncationAndOtherContent) {
    const std::string flac = encoded("damaged", {16, 2, 44100}, 90000, {"-5"});
    ASSERT_FALSE(flac.empty());
    const std::vector<std::string> copies = ogg_copies(flac, "damaged");
    ASSERT_FALSE(copies.empty());
    const Bytes ogg = read_file(copies.front());

    Bytes damaged = ogg;
    for (size_t i = 0; i < 8; ++i) damaged[ogg.size() / 2 + i] ^= 0xA5;
    const std::string damagedPath = temp_dir() + "/damaged.oga";
    write_file(damagedPath, damaged);
    const ProcessResult d = run_flacdec({"-q", "-f", "--raw", "-o", temp_dir() + "/damaged.raw", damagedPath});
    EXPECT_EQ(d.exitCode, 1) << d.errors;
    EXPECT_EQ(read_text(temp_dir() + "/damaged.raw").size(), raw_decode(flac).size());

    const std::string cut = temp_dir() + "/cut.oga";
    write_file(cut, Bytes(ogg.begin(), ogg.begin() + static_cast<long>(ogg.size() * 2 / 3)));
    const ProcessResult t = run_flacdec({"-t", cut});
    EXPECT_EQ(t.exitCode, 4) << t.errors;

    Bytes notFlac(200, 0x33);
    const char page[] = {'O', 'g', 'g', 'S', 0, 2};
    std::copy(std::begin(page), std::end(page), notFlac.begin());
    const std::string other = temp_dir() + "/other.ogg";
    write_file(other, notFlac);
    const ProcessResult o = run_flacdec({"-t", other});
    EXPECT_EQ(o.exitCode, 5) << o.errors;
}

}  // namespace
