// SPDX-License-Identifier: BSD-3-Clause
// Ogg FLAC input: copies of a stream made here with `flac --ogg` and with
// ffmpeg decode to the bytes the native stream decodes to, through -t,
// --info, ranges and threads; chained streams decode to their links one
// after another, each checked against its own signature; links of different
// formats are tested and described one by one; standard input is told Ogg by
// its first bytes; damage and truncation are reported at Ogg pages; a link
// whose STREAMINFO understates its block size decodes as written.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/json_reader.h"
#include "cli/ogg_pages.h"
#include "cli/spawned.h"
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

std::string raw_decode(const std::string &input, const std::vector<std::string> &extra = {},
                       const std::string &stdinData = {}) {
    const std::string out = temp_dir() + "/decoded.raw";
    std::vector<std::string> args = {"-q", "-f", "--raw", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    const ProcessResult r = run_flacdec(args, stdinData);
    EXPECT_EQ(r.exitCode, 0) << input << ": " << r.errors;
    return read_text(out);
}

// The fields of --info that the Ogg copy shares with its stream.
std::string kept_fields(const std::string &text) {
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.find("sample rate") != std::string::npos || line.find("channels") != std::string::npos ||
            line.find("bits per sample") != std::string::npos || line.find("total samples") != std::string::npos ||
            line.find("MD5") != std::string::npos)
            kept += line + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return kept;
}

std::string info_of(const std::string &input, const std::string &stdinData = {}) {
    return kept_fields(run_flacdec({"--info", input}, stdinData).output);
}

Bytes joined(const std::vector<std::string> &paths) {
    Bytes all;
    for (const std::string &p : paths) {
        const Bytes b = read_file(p);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

class OggInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!flac_available()) GTEST_SKIP() << flac_skip_message();
        // The command stops reading a pipe once a range is out, as it must
        // for a stream that never ends: the rest of the test's input meets
        // a closed pipe, an error to the writer rather than a signal.
        std::signal(SIGPIPE, SIG_IGN);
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

    // A second link of another rate cannot follow on one timeline: one
    // output is refused, naming the link; the test takes the links in turn.
    const std::string c = encoded("link_c", {16, 2, 48000}, 20000, {"-5"});
    const std::vector<std::string> oc = ogg_copies(c, "link_c", 13);
    ASSERT_FALSE(oc.empty());
    const std::string mixedPath = temp_dir() + "/mixed.oga";
    write_file(mixedPath, joined({oa.front(), oc.front()}));
    const ProcessResult m = run_flacdec({"-q", "-f", "--raw", "-o", temp_dir() + "/mixed.raw", mixedPath});
    EXPECT_EQ(m.exitCode, 5);
    EXPECT_NE(m.errors.find("link 2 of 2"), std::string::npos) << m.errors;
    EXPECT_NE(m.errors.find("sample rate from 44100 to 48000"), std::string::npos) << m.errors;
    EXPECT_EQ(run_flacdec({"-t", mixedPath}).exitCode, 0);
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

namespace {

// libFLAC's decode of a file, in the layout of --raw; empty when flac cannot.
std::string flac_raw(const std::string &input) {
    const std::string out = temp_dir() + "/libflac.raw";
    const ProcessResult r = run_process(
        {"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o", out, input}, {},
        true);
    return r.exitCode == 0 ? read_text(out) : std::string();
}

// The byte offsets of the Ogg pages of a file, from their headers.
std::vector<size_t> page_starts(const Bytes &ogg) {
    std::vector<size_t> starts;
    for (const OggPage &p : ogg_pages(ogg)) starts.push_back(p.at);
    return starts;
}

// The page that holds byte `pos`.
size_t page_of(const std::vector<size_t> &starts, size_t pos) {
    size_t page = 0;
    for (size_t s : starts)
        if (s <= pos) page = s;
    return page;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

// An Ogg stream on standard input is told by its first bytes, with no seek:
// it decodes, tests and describes as the same file does, and as libFLAC
// decodes it; ranges work on it; a native stream on a pipe keeps its first
// bytes; a pipe too short for a page is no stream.
TEST_F(OggInput, StandardInputIsToldByItsFirstBytes) {
    const std::string flac = encoded("piped", {16, 2, 44100}, 60000, {"-5", "-T", "TITLE=Piped"});
    ASSERT_FALSE(flac.empty());
    const std::string reference = raw_decode(flac);
    const std::vector<std::string> copies = ogg_copies(flac, "piped");
    ASSERT_FALSE(copies.empty());
    const std::vector<std::string> range = {"--skip=10000", "--until=+0:00.5"};
    for (const std::string &ogg : copies) {
        SCOPED_TRACE(ogg);
        const std::string data = read_text(ogg);
        const std::string libflac = flac_raw(ogg);
        if (!libflac.empty()) {
            EXPECT_TRUE(libflac == reference);
        }
        EXPECT_TRUE(raw_decode("-", {}, data) == reference);
        EXPECT_TRUE(raw_decode("-", {"-j", "3"}, data) == reference);
        EXPECT_TRUE(raw_decode("-", range, data) == raw_decode(flac, range));
        // WAV on standard output, as from the file.
        const ProcessResult wav = run_flacdec({"-q", "-"}, data);
        EXPECT_EQ(wav.exitCode, 0) << wav.errors;
        EXPECT_TRUE(wav.output == run_flacdec({"-q", "-o", "-", ogg}).output);
        const ProcessResult t = run_flacdec({"-t", "-"}, data);
        EXPECT_EQ(t.exitCode, 0) << t.errors;
        EXPECT_EQ(t.output, "(standard input): ok\n");
        EXPECT_EQ(run_flacdec({"-t", "--skip=30000", "-"}, data).exitCode, 0);
        EXPECT_EQ(info_of("-", data), info_of(flac));
        EXPECT_TRUE(has(run_flacdec({"--info", "--json", "-"}, data).output, "Piped"));
    }
    // Standard input redirected from the file.
    const int in = ::open(copies.front().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const std::string verdict = temp_dir() + "/redirected.txt";
    const int out = ::open(verdict.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const Spawned s = spawn_flacdec({"-t", "-"}, in, out);
    ::close(in);
    ::close(out);
    EXPECT_EQ(wait_exit(s, 60), 0);
    EXPECT_EQ(read_text(verdict), "(standard input): ok\n");

    EXPECT_TRUE(raw_decode("-", {}, read_text(flac)) == reference);
    for (const std::string &shortInput : {std::string("O"), std::string("Og"), std::string("Ogg"),
                                          std::string("OggS"), std::string("OggS\0\2", 6)}) {
        SCOPED_TRACE(shortInput.size());
        EXPECT_EQ(run_flacdec({"-t", "-"}, shortInput).exitCode, 5);
    }
}

// Links of different rates, channels or widths: -t and --info take them one
// by one, from a file or a pipe, each with its own STREAMINFO and signature;
// one output for all is refused with the link and its change named.
TEST_F(OggInput, LinksOfDifferentFormatsAreTestedAndDescribedOneByOne) {
    struct Part {
        const char *name;
        PcmFormat format;
        size_t frames;
        std::vector<std::string> opts;
    } const parts[] = {
        {"mix_a", {16, 2, 44100}, 40000, {"-5"}},
        {"mix_b", {24, 1, 48000}, 30000, {"-8"}},
        {"mix_c", {8, 3, 22050}, 20000, {"-2", "-b", "576"}},
    };
    std::vector<std::string> flacs, oggs;
    std::vector<size_t> starts;
    size_t at = 0;
    for (const Part &p : parts) {
        flacs.push_back(encoded(p.name, p.format, p.frames, p.opts));
        ASSERT_FALSE(flacs.back().empty());
        const std::vector<std::string> c = ogg_copies(flacs.back(), p.name, 21 + static_cast<int>(oggs.size()));
        ASSERT_FALSE(c.empty());
        oggs.push_back(c.front());
        // libFLAC takes each link alone.
        EXPECT_EQ(run_process({"flac", "-s", "-t", oggs.back()}, {}, true).exitCode, 0);
        starts.push_back(at);
        at += read_file(oggs.back()).size();
    }
    const std::string chain = temp_dir() + "/mixed3.oga";
    write_file(chain, joined(oggs));
    const std::string data = read_text(chain);
    auto label = [&](const std::string &name, size_t k) {
        return name + " (link " + std::to_string(k + 1) + " of 3, Ogg page at byte " + std::to_string(starts[k]) + ")";
    };

    const ProcessResult t = run_flacdec({"-t", chain});
    EXPECT_EQ(t.exitCode, 0) << t.errors;
    const ProcessResult tp = run_flacdec({"-t", "-"}, data);
    EXPECT_EQ(tp.exitCode, 0) << tp.errors;
    std::string expected, expectedPiped;
    for (size_t k = 0; k < 3; ++k) {
        expected += label(chain, k) + ": ok\n";
        expectedPiped += label("(standard input)", k) + ": ok\n";
    }
    EXPECT_EQ(t.output, expected);
    EXPECT_EQ(tp.output, expectedPiped);

    // --info: one description per link, each that of the link's own stream.
    const std::string info = run_flacdec({"--info", chain}).output;
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const size_t from = info.find(label(chain, k) + ":\n");
        ASSERT_NE(from, std::string::npos) << info;
        const size_t to = k + 1 < 3 ? info.find(label(chain, k + 1)) : std::string::npos;
        EXPECT_EQ(kept_fields(info.substr(from, to - from)), info_of(flacs[k]));
    }
    const std::vector<std::string> objects = lines_of(run_flacdec({"--info", "--json", "-t", chain}).output);
    ASSERT_EQ(objects.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::optional<Json> j = parse_json(objects[k]);
        ASSERT_TRUE(j) << objects[k];
        const std::optional<Json> own = parse_json(run_flacdec({"--info", "--json", flacs[k]}).output);
        ASSERT_TRUE(own);
        EXPECT_EQ((*j)["file"].text, chain);
        EXPECT_EQ((*j)["link"].number, static_cast<double>(k + 1));
        EXPECT_EQ((*j)["links"].number, 3.0);
        EXPECT_EQ((*j)["link_offset"].number, static_cast<double>(starts[k]));
        EXPECT_EQ((*j)["status"].text, "ok");
        for (const char *field : {"sample_rate", "channels", "bits_per_sample", "total_samples"})
            EXPECT_EQ((*j)[field].number, (*own)[field].number) << field;
        EXPECT_EQ((*j)["md5"].text, (*own)["md5"].text);
    }

    // One output cannot hold them; nothing is written.
    const std::string refused = temp_dir() + "/mixed3.wav";
    ::unlink(refused.c_str());
    for (const std::string &stdinData : {std::string(), data}) {
        const ProcessResult d = run_flacdec({"-o", refused, stdinData.empty() ? chain : "-"}, stdinData);
        EXPECT_EQ(d.exitCode, 5);
        EXPECT_TRUE(has(d.errors, "link 2 of 3 (Ogg page at byte " + std::to_string(starts[1]) +
                                      ") changes the sample rate from 44100 to 48000 Hz, the channels from 2 to 1 "
                                      "and the bits per sample from 16 to 24"))
            << d.errors;
        EXPECT_FALSE(file_exists(refused));
    }
    // A range has no one timeline to lie on.
    EXPECT_EQ(run_flacdec({"-t", "--skip=1000", chain}).exitCode, 2);

    // Damage in the second link's last page but one (audio; the first pages
    // hold its metadata blocks), and in the first link's last
    // page (which no later page of that link tells of): those links' verdicts,
    // at the damaged Ogg page.
    const Bytes clean = read_file(chain);
    const std::vector<size_t> pages = page_starts(clean);
    std::vector<size_t> second;
    for (size_t p : pages)
        if (p >= starts[1] && p < starts[2]) second.push_back(p);
    ASSERT_GT(second.size(), 4u);
    const size_t middle = second[second.size() - 2], lastOfFirst = page_of(pages, starts[1] - 1);
    struct Hit {
        size_t page;
        size_t link;
    } const hits[] = {{middle, 1}, {lastOfFirst, 0}};
    for (const Hit &h : hits) {
        SCOPED_TRACE(h.page);
        Bytes damaged = clean;
        for (size_t i = 0; i < 8; ++i) damaged[h.page + 100 + i] ^= 0x5A;
        const std::string damagedPath = temp_dir() + "/mixed3_damaged.oga";
        write_file(damagedPath, damaged);
        const ProcessResult dt = run_flacdec({"-t", damagedPath});
        EXPECT_EQ(dt.exitCode, 1) << dt.errors;
        const std::vector<std::string> verdicts = lines_of(dt.output);
        ASSERT_EQ(verdicts.size(), 3u) << dt.output;
        for (size_t k = 0; k < 3; ++k) {
            if (k == h.link) {
                EXPECT_TRUE(has(verdicts[k], label(damagedPath, k) + ": ")) << verdicts[k];
                EXPECT_TRUE(has(verdicts[k], "damaged frame")) << verdicts[k];
                EXPECT_TRUE(has(verdicts[k], "first at byte " + std::to_string(h.page))) << verdicts[k];
            } else {
                EXPECT_EQ(verdicts[k], label(damagedPath, k) + ": ok");
            }
        }
    }

    // A second link whose signature is not its audio's: that link's MD5 mismatch.
    if (program_available("ffmpeg")) {
        Bytes altered = read_file(flacs[1]);
        altered[30] ^= 0x11;
        const std::string alteredFlac = temp_dir() + "/mix_b_altered.flac", alteredOgg = temp_dir() + "/mix_b_altered.ogg";
        write_file(alteredFlac, altered);
        ASSERT_EQ(run_process({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", alteredFlac, "-map", "0:a",
                               "-c:a", "copy", alteredOgg})
                      .exitCode,
                  0);
        const std::string badPath = temp_dir() + "/mixed3_md5.oga";
        write_file(badPath, joined({oggs[0], alteredOgg, oggs[2]}));
        const ProcessResult m = run_flacdec({"-t", badPath});
        EXPECT_EQ(m.exitCode, 3) << m.output << m.errors;
        const std::vector<std::string> v = lines_of(m.output);
        ASSERT_EQ(v.size(), 3u) << m.output;
        EXPECT_TRUE(has(v[0], ": ok"));
        EXPECT_TRUE(has(v[1], "(link 2 of 3") && has(v[1], "MD5 mismatch")) << v[1];
        EXPECT_TRUE(has(v[2], ": ok"));
    }
}

// Damage and truncation are reported where the user finds them in the .oga
// file: the Ogg page the damage starts on, the input's length for a cut;
// from a file, a pipe or a joined chain.
TEST_F(OggInput, DamageIsReportedAtItsOggPage) {
    const std::string flac = encoded("paged", {16, 2, 44100}, 90000, {"-5"});
    ASSERT_FALSE(flac.empty());
    const std::vector<std::string> copies = ogg_copies(flac, "paged", 41);
    ASSERT_FALSE(copies.empty());
    const Bytes ogg = read_file(copies.front());
    const std::vector<size_t> pages = page_starts(ogg);
    ASSERT_GT(pages.size(), 4u);

    const size_t hit = ogg.size() / 2, page = page_of(pages, hit);
    Bytes damaged = ogg;
    for (size_t i = 0; i < 8; ++i) damaged[hit + i] ^= 0xA5;
    const std::string path = temp_dir() + "/paged_damaged.oga";
    write_file(path, damaged);
    const std::string where = std::to_string(page);
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped);
        const std::string stdinData = piped ? read_text(path) : std::string();
        const std::string input = piped ? "-" : path;
        const ProcessResult v = run_flacdec({"-v", "-t", input}, stdinData);
        EXPECT_EQ(v.exitCode, 1) << v.errors;
        EXPECT_TRUE(has(v.errors, "damaged frame in the Ogg page at byte " + where + ":")) << v.errors;
        EXPECT_TRUE(has(v.output, "first at byte " + where + "\n")) << v.output;
        const std::optional<Json> j = parse_json(run_flacdec({"-t", "--json", input}, stdinData).output);
        ASSERT_TRUE(j);
        EXPECT_EQ((*j)["first_damage_offset"].number, static_cast<double>(page));
    }

    const size_t cutAt = ogg.size() * 2 / 3;
    const std::string cut = temp_dir() + "/paged_cut.oga";
    write_file(cut, Bytes(ogg.begin(), ogg.begin() + static_cast<long>(cutAt)));
    const ProcessResult t = run_flacdec({"-t", cut});
    EXPECT_EQ(t.exitCode, 4);
    EXPECT_TRUE(has(t.output, "truncated at byte " + std::to_string(cutAt) + ":")) << t.output;

    // A joined chain: damage in its second link, at that link's page.
    const std::string second = encoded("paged_b", {16, 2, 44100}, 40000, {"-5", "-b", "1152"});
    const std::vector<std::string> secondCopies = ogg_copies(second, "paged_b", 42);
    ASSERT_FALSE(secondCopies.empty());
    Bytes chain = joined({copies.front(), secondCopies.front()});
    const std::vector<size_t> chainPages = page_starts(chain);
    const size_t chainHit = ogg.size() + (chain.size() - ogg.size()) / 2;
    for (size_t i = 0; i < 8; ++i) chain[chainHit + i] ^= 0xA5;
    const std::string chainPath = temp_dir() + "/paged_chain.oga";
    write_file(chainPath, chain);
    const ProcessResult c = run_flacdec({"-t", chainPath});
    EXPECT_EQ(c.exitCode, 1) << c.errors;
    EXPECT_TRUE(has(c.output, "first at byte " + std::to_string(page_of(chainPages, chainHit)) + "\n")) << c.output;
    // The lost frames' silence keeps the links' audio in place.
    const std::string chainOut = temp_dir() + "/paged_chain.raw";
    EXPECT_EQ(run_flacdec({"-q", "-f", "--raw", "-o", chainOut, chainPath}).exitCode, 1);
    EXPECT_EQ(read_text(chainOut).size(), (90000u + 40000u) * 4);

    // The first audio page lost: silence from sample 0, as long as that page's frames.
    size_t firstAudio = 0;
    for (size_t p : pages)
        if (p > 0 && firstAudio == 0 && (ogg[p + 6] | ogg[p + 7] | ogg[p + 8]) != 0) firstAudio = p;  // a granule position
    ASSERT_GT(firstAudio, 0u);
    Bytes head = ogg;
    for (size_t i = 0; i < 8; ++i) head[firstAudio + 200 + i] ^= 0xA5;
    const std::string headPath = temp_dir() + "/paged_head.oga", headOut = temp_dir() + "/paged_head.raw";
    write_file(headPath, head);
    const ProcessResult h = run_flacdec({"-v", "-f", "--raw", "-o", headOut, headPath});
    EXPECT_EQ(h.exitCode, 1) << h.errors;
    EXPECT_TRUE(has(h.errors, "samples of silence from sample 0\n")) << h.errors;
    EXPECT_TRUE(has(h.errors, "first at byte " + std::to_string(firstAudio) + "; ")) << h.errors;
    EXPECT_EQ(read_text(headOut).size(), 90000u * 4);
}

// Ranges on a joined chain lie on its one timeline, across the links'
// boundary too, from a file and from a pipe; libFLAC's decode of each link
// is the reference.
TEST_F(OggInput, RangesOnChainedStreamsAndPipes) {
    const std::string a = encoded("range_a", {16, 2, 44100}, 50000, {"-5"});
    const std::string b = encoded("range_b", {16, 2, 44100}, 33333, {"-6", "-b", "1152"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::vector<std::string> oa = ogg_copies(a, "range_a", 51), ob = ogg_copies(b, "range_b", 52);
    ASSERT_FALSE(oa.empty());
    ASSERT_FALSE(ob.empty());
    const std::string chain = temp_dir() + "/range_chain.oga";
    write_file(chain, joined({oa.front(), ob.front()}));
    const std::string data = read_text(chain);
    const std::string whole = flac_raw(oa.front()) + flac_raw(ob.front());
    ASSERT_EQ(whole.size(), (50000u + 33333u) * 4);
    EXPECT_TRUE(raw_decode(chain) == whole);
    EXPECT_TRUE(raw_decode("-", {}, data) == whole);
    struct Case {
        std::vector<std::string> options;
        uint64_t first, end;
    } const cases[] = {
        {{"--skip=40000", "--until=60000"}, 40000, 60000},  // across the boundary
        {{"--skip=50000"}, 50000, 83333},                    // the second link exactly
        {{"--until=-1000"}, 0, 82333},
        {{"--skip=0:01", "--until=+0.5"}, 44100, 66150},
        {{"--skip=83000"}, 83000, 83333},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.front());
        const std::string slice = whole.substr(c.first * 4, (c.end - c.first) * 4);
        EXPECT_TRUE(raw_decode(chain, c.options) == slice);
        EXPECT_TRUE(raw_decode("-", c.options, data) == slice);
        std::vector<std::string> test = c.options;
        test.insert(test.begin(), "-t");
        test.push_back("-");
        EXPECT_EQ(run_flacdec(test, data).exitCode, 0);
    }
    EXPECT_EQ(run_flacdec({"-t", "--skip=90000", "-"}, data).exitCode, 2);
}

namespace {

std::string write_and_name(const std::string &path, const Bytes &data) {
    write_file(path, data);
    return path;
}

}  // namespace

// A link whose first packet is not the mapping's header (its page intact) is
// no stream, alone or after a good link, whatever follows it.
TEST_F(OggInput, ALinkWithoutTheMappingsHeaderIsRefused) {
    const std::string flac = encoded("unmapped", {16, 2, 44100}, 30000, {"-5"});
    ASSERT_FALSE(flac.empty());
    const std::vector<std::string> copies = ogg_copies(flac, "unmapped", 61);
    ASSERT_FALSE(copies.empty());
    const Bytes good = read_file(copies.front());
    const std::vector<OggPage> pages = ogg_pages(good);
    ASSERT_GT(pages.size(), 1u);
    struct Change {
        size_t at;  // in the first packet
        uint8_t value;
    } const changes[] = {{5, 2}, {9, 'x'}, {13, 0x04}};  // major version, "fLaC", the first block's type
    for (const Change &c : changes) {
        SCOPED_TRACE(c.at);
        Bytes bad = good;
        bad[pages[0].body + c.at] = c.value;
        reseal_page(bad, pages[0]);
        const std::string alone = temp_dir() + "/unmapped.oga", after = temp_dir() + "/unmapped_after.oga";
        write_file(alone, bad);
        Bytes chain = with_serial(good, pages[0].serial ^ 1);  // another serial number for the first link
        ASSERT_EQ(run_flacdec({"-t", write_and_name(temp_dir() + "/remapped.oga", chain)}).exitCode, 0);
        chain.insert(chain.end(), bad.begin(), bad.end());
        write_file(after, chain);
        for (const std::string &path : {alone, after}) {
            for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"-t"}, {"--info"}}) {
                std::vector<std::string> a = args;
                a.push_back(path);
                const ProcessResult r = run_flacdec(a);
                EXPECT_EQ(r.exitCode, 5) << path << r.errors;
                EXPECT_TRUE(has(r.errors, "mapping")) << r.errors;
            }
        }
    }
}

// A chain of links of different formats whose third link's header is
// unusable: read from a pipe, the links before it are reported and so is
// that link, named, with the status the file's header walk refuses it with.
TEST_F(OggInput, AnUnusableLinkAfterLinksOfDifferentFormatsIsReportedFromAPipe) {
    const PcmFormat formats[] = {{16, 2, 44100}, {24, 1, 48000}, {16, 1, 32000}};
    std::vector<std::string> oggs;
    for (size_t k = 0; k < 3; ++k) {
        const std::string name = "unusable_link_" + std::to_string(k);
        const std::string flac = encoded(name, formats[k], 4096, {"-5"});
        ASSERT_FALSE(flac.empty());
        const std::vector<std::string> c = ogg_copies(flac, name, 71 + static_cast<int>(k));
        ASSERT_FALSE(c.empty());
        oggs.push_back(c.front());
    }
    const Bytes clean = joined(oggs);
    const size_t third = clean.size() - read_file(oggs[2]).size();
    const OggPage bos = ogg_pages(read_file(oggs[2])).front();
    struct Change {
        const char *what;
        size_t at;  // in the third link's first packet
        uint8_t value;
        const char *reason;
    } const changes[] = {
        {"mapping major version", 5, 2, "mapping"},
        // STREAMINFO's minimum block size (4096) made 0: refused as codec data.
        {"STREAMINFO", 17, 0x00, "STREAMINFO"},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        Bytes chain = clean;
        chain[third + bos.body + c.at] = c.value;
        OggPage page = bos;
        page.at += third;
        page.body += third;
        reseal_page(chain, page);
        const std::string path = write_and_name(temp_dir() + "/unusable_link.oga", chain);
        const std::string data(chain.begin(), chain.end());
        const std::string name = "(standard input) (link 3 of 3, Ogg page at byte " + std::to_string(third) + ")";
        for (const std::vector<std::string> &mode :
             std::vector<std::vector<std::string>>{{"-t"}, {"--info"}, {"-t", "--json"}, {"--info", "--json"}}) {
            SCOPED_TRACE(::testing::Message() << mode.front() << (mode.size() > 1 ? " --json" : ""));
            std::vector<std::string> fromFile = mode, fromPipe = mode;
            fromFile.push_back(path);
            fromPipe.push_back("-");
            const ProcessResult file = run_flacdec(fromFile);
            EXPECT_EQ(file.exitCode, 5) << file.errors;
            const ProcessResult piped = run_flacdec(fromPipe, data);
            EXPECT_EQ(piped.exitCode, file.exitCode) << piped.errors;
            EXPECT_TRUE(has(piped.errors, name + ": not a FLAC stream: ")) << piped.errors;
            EXPECT_TRUE(has(piped.errors, c.reason)) << piped.errors;
            if (mode.size() == 1) continue;
            const std::vector<std::string> objects = lines_of(piped.output);
            ASSERT_EQ(objects.size(), 3u) << piped.output;
            const std::optional<Json> j = parse_json(objects[2]);
            ASSERT_TRUE(j) << objects[2];
            EXPECT_EQ((*j)["link"].number, 3.0);
            EXPECT_EQ((*j)["link_offset"].number, static_cast<double>(third));
            EXPECT_EQ((*j)["status"].text, "not_flac");
            EXPECT_EQ((*j)["exit_code"].number, 5.0);
        }
    }
}

// --link takes one link of a chain as a stream of its own: the way to decode
// links of different formats, one output each, from a file or a pipe, with
// its own ranges; libFLAC's decode of that link alone is the reference.
TEST_F(OggInput, OneLinkOfAChainAlone) {
    const std::string a = encoded("alone_a", {16, 2, 44100}, 30000, {"-5"});
    const std::string b = encoded("alone_b", {24, 1, 48000}, 20000, {"-6", "-T", "TITLE=Second"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::vector<std::string> oa = ogg_copies(a, "alone_a", 71), ob = ogg_copies(b, "alone_b", 72);
    ASSERT_FALSE(oa.empty());
    ASSERT_FALSE(ob.empty());
    const std::string chain = temp_dir() + "/alone_chain.oga";
    write_file(chain, joined({oa.front(), ob.front()}));
    const std::string data = read_text(chain);
    const std::string first = flac_raw(oa.front()), second = flac_raw(ob.front());
    ASSERT_EQ(second.size(), 20000u * 3);
    EXPECT_TRUE(second == raw_decode(b));
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped);
        const std::string input = piped ? "-" : chain, stdinData = piped ? data : std::string();
        EXPECT_TRUE(raw_decode(input, {"--link=1"}, stdinData) == first);
        EXPECT_TRUE(raw_decode(input, {"--link=2"}, stdinData) == second);
        EXPECT_TRUE(raw_decode(input, {"--link=2", "--skip=1000", "--until=5000"}, stdinData) ==
                    second.substr(1000 * 3, 4000 * 3));
        const std::string wav = temp_dir() + "/alone_second.wav";
        ASSERT_EQ(run_flacdec({"-q", "-f", "--link=2", "-o", wav, input}, stdinData).exitCode, 0);
        const Audio audio = read_audio(wav);
        ASSERT_TRUE(audio.ok);
        EXPECT_EQ(audio.info.samplerate, 48000);
        EXPECT_EQ(audio.info.channels, 1);
        EXPECT_EQ(audio.info.frames, 20000);
        const ProcessResult t = run_flacdec({"-t", "--link=2", input}, stdinData);
        EXPECT_EQ(t.exitCode, 0) << t.errors;
        EXPECT_TRUE(has(t.output, ": ok\n")) << t.output;
        EXPECT_EQ(kept_fields(run_flacdec({"--info", "--link=2", input}, stdinData).output), info_of(b));
        EXPECT_TRUE(has(run_flacdec({"--json", "--link=2", input}, stdinData).output, "Second"));
        const ProcessResult beyond = run_flacdec({"-t", "--link=3", input}, stdinData);
        EXPECT_EQ(beyond.exitCode, 2);
        EXPECT_TRUE(has(beyond.errors, "no link 3: the stream has 2 links")) << beyond.errors;
    }
    // The refusal of one output for both says how to get each.
    EXPECT_TRUE(has(run_flacdec({"-o", temp_dir() + "/both.wav", chain}).errors, "--link=N"));
    // Input that is no chain has one link.
    EXPECT_EQ(run_flacdec({"-t", "--link=1", a}).exitCode, 0);
    EXPECT_EQ(run_flacdec({"-t", "--link=2", a}).exitCode, 2);
    EXPECT_EQ(run_flacdec({"-t", "--link=0", chain}).exitCode, 2);
    EXPECT_EQ(run_flacdec({"-t", "--link=x", chain}).exitCode, 2);
}

// Faults of the Ogg layer, each on the smallest input that shows it: pages
// lost, repeated or damaged in a copy made by `flac --ogg`, the audio
// around them where the clean stream has it.
namespace {

constexpr size_t kStereo16 = 4;  // bytes of one stereo 16-bit sample in --raw

// The decode of a damaged copy, its exit status and its audio.
struct Decoded {
    int exitCode = -1;
    std::string audio, errors;
};

Decoded decode_copy(const std::string &name, const Bytes &ogg, const std::vector<std::string> &extra = {}) {
    const std::string in = temp_dir() + "/" + name + ".oga", out = temp_dir() + "/" + name + ".raw";
    write_file(in, ogg);
    std::vector<std::string> args = {"-f", "--raw", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(in);
    const ProcessResult r = run_flacdec(args);
    return {r.exitCode, read_text(out), r.errors};
}

// An audio page in the middle holding at least `frames` whole frames (no
// packet runs into it or out of it): its index.
size_t page_of_frames(const std::vector<OggPage> &pages, unsigned frames) {
    for (size_t i = pages.size() / 3; i + 2 < pages.size(); ++i)
        if (pages[i].granule != 0 && !pages[i].continued && !pages[i + 1].continued &&
            pages[i].packetsEnding >= frames && pages[i - 1].granule != 0)
            return i;
    return 0;
}

// The first page whose packets are audio (its granule position is a sample's).
size_t first_audio_page(const std::vector<OggPage> &pages) {
    for (size_t i = 1; i < pages.size(); ++i)
        if (pages[i].granule != 0) return i;
    return 0;
}

// The offset of the last byte (the CRC-16's low byte) of the first packet on a page.
size_t first_packet_end(const Bytes &ogg, const OggPage &p) {
    size_t at = p.body;
    for (size_t i = 0; i < ogg[p.at + 26]; ++i) {
        at += ogg[p.at + 27 + i];
        if (ogg[p.at + 27 + i] < 255) break;
    }
    return at - 1;
}

// `reference` with samples [from, to) silent.
std::string silenced(std::string reference, uint64_t from, uint64_t to) {
    std::fill(reference.begin() + static_cast<long>(from * kStereo16), reference.begin() + static_cast<long>(to * kStereo16), '\0');
    return reference;
}

}  // namespace

// A page of several frames lost without a trace but its sequence number:
// silence as long as its frames, later audio where it was; libFLAC keeps
// the length too.
TEST_F(OggInput, ALostPageOfSeveralFramesIsSilenceOfItsLength) {
    const std::string flac = encoded("lost_page", {16, 2, 44100}, 60000, {"-5", "-b", "576"});
    ASSERT_FALSE(flac.empty());
    const std::string reference = raw_decode(flac);
    const Bytes ogg = read_file(ogg_copies(flac, "lost_page", 91).front());
    const std::vector<OggPage> pages = ogg_pages(ogg);
    const size_t lost = page_of_frames(pages, 2);
    ASSERT_GT(lost, 0u);
    const Bytes cut = without_page(ogg, lost);
    const Decoded d = decode_copy("lost_page_cut", cut);
    EXPECT_EQ(d.exitCode, 1) << d.errors;
    EXPECT_TRUE(d.audio == silenced(reference, pages[lost - 1].granule, pages[lost].granule));
    const std::string libflac = flac_raw(temp_dir() + "/lost_page_cut.oga");
    if (!libflac.empty()) {
        EXPECT_EQ(libflac.size(), reference.size());
    }
}

// A page that comes twice (its number and checksum intact) is taken once.
TEST_F(OggInput, ARepeatedPageIsTakenOnce) {
    const std::string flac = encoded("twice", {16, 2, 44100}, 60000, {"-5", "-b", "576"});
    ASSERT_FALSE(flac.empty());
    const Bytes ogg = read_file(ogg_copies(flac, "twice", 92).front());
    const size_t again = page_of_frames(ogg_pages(ogg), 2);
    ASSERT_GT(again, 0u);
    const Decoded d = decode_copy("twice", with_page_twice(ogg, again));
    EXPECT_EQ(d.exitCode, 0) << d.errors;
    EXPECT_TRUE(d.audio == raw_decode(flac));
}

// An input that ends inside the metadata, after STREAMINFO (its first page
// alone), is a stream cut short, as the native stream cut there is: from a
// file and from a pipe.
TEST_F(OggInput, AnInputCutInsideItsMetadataIsTruncatedAsTheNativeStream) {
    const std::string flac = encoded("cut_header", {16, 2, 44100}, 20000, {"-5"});
    ASSERT_FALSE(flac.empty());
    const Bytes native = read_file(flac);
    const std::string nativeCut = temp_dir() + "/cut_header_native.flac";
    write_file(nativeCut, Bytes(native.begin(), native.begin() + 4 + 4 + 34 + 2));
    const ProcessResult n = run_flacdec({"-t", nativeCut});
    EXPECT_EQ(n.exitCode, 4) << n.output << n.errors;
    EXPECT_TRUE(has(n.output, ": 0 of 20000 samples")) << n.output;
    const std::vector<std::string> copies = ogg_copies(flac, "cut_header", 95);
    ASSERT_FALSE(copies.empty());
    const Bytes ogg = read_file(copies.front());
    const std::vector<OggPage> pages = ogg_pages(ogg);
    ASSERT_GT(pages.size(), 2u);
    const Bytes first(ogg.begin(), ogg.begin() + static_cast<long>(pages[1].at));
    const std::string cut = temp_dir() + "/cut_header_first_page.oga";
    write_file(cut, first);
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe);
        const ProcessResult t = pipe ? run_flacdec({"-t", "-"}, std::string(first.begin(), first.end()))
                                     : run_flacdec({"-t", cut});
        EXPECT_EQ(t.exitCode, n.exitCode) << t.output << t.errors;
        EXPECT_TRUE(has(t.output, "truncated at byte " + std::to_string(first.size()) + ": 0 of 20000 samples"))
            << t.output << t.errors;
    }
}

// A header of many packets, one empty PADDING block each (flac writes a
// packet per block), decodes as the stream does, in time in proportion to
// its size: the header's end is not looked for from its start at every
// packet (100,000 packets took seconds that way, where they take
// milliseconds).
TEST_F(OggInput, AHeaderOfManyPacketsTakesTimeInProportion) {
    const std::string flac = encoded("many_blocks", {16, 2, 44100}, 20000, {"-5"});
    ASSERT_FALSE(flac.empty());
    const Bytes ogg = read_file(ogg_copies(flac, "many_blocks", 93).front());
    const Bytes padding = {0x01, 0x00, 0x00, 0x00};
    const Bytes many = with_packets_after(ogg, 0, padding, 400);
    ASSERT_GT(ogg_pages(many).size(), 400u);
    const auto start = std::chrono::steady_clock::now();
    const Decoded d = decode_copy("many_blocks", many);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(d.exitCode, 0) << d.errors;
    EXPECT_TRUE(d.audio == raw_decode(flac));
    EXPECT_LT(seconds, 3.0);
}

// A chain whose second link has a frame that fails its CRC-16 (its page's
// checksum made again) is damaged, on the joined timeline as for the link alone.
TEST_F(OggInput, ACrcFailureInASecondLinkIsDamage) {
    const std::string a = encoded("crc_a", {16, 2, 44100}, 20000, {"-5"});
    const std::string b = encoded("crc_b", {16, 2, 44100}, 20000, {"-5"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const Bytes first = read_file(ogg_copies(a, "crc_a", 93).front());
    Bytes chain = joined({ogg_copies(a, "crc_a", 93).front(), ogg_copies(b, "crc_b", 94).front()});
    const std::vector<OggPage> pages = ogg_pages(chain);
    size_t hit = 0;
    for (size_t i = 0; i < pages.size() && hit == 0; ++i)
        if (pages[i].at >= first.size() && pages[i].granule != 0 && !pages[i].continued) hit = i;
    ASSERT_GT(hit, 0u);
    chain[first_packet_end(chain, pages[hit])] ^= 0x01;
    reseal_page(chain, pages[hit]);
    const std::string path = temp_dir() + "/crc_chain.oga";
    write_file(path, chain);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-t", path}, {"-t", "--link=2", path}}) {
        const ProcessResult t = run_flacdec(args);
        EXPECT_EQ(t.exitCode, 1) << t.output << t.errors;
        EXPECT_TRUE(has(t.output, "damaged frame")) << t.output;
        EXPECT_TRUE(has(t.output, "first at byte " + std::to_string(pages[hit].at))) << t.output;
    }
}

// A first link that lost its last page (its frames and its end-of-stream
// mark): its STREAMINFO gives its length, the missing tail is silence, and
// the second link starts in its place.
TEST_F(OggInput, AFirstLinkWithoutItsLastPageKeepsItsLength) {
    const std::string a = encoded("tail_a", {16, 2, 44100}, 30000, {"-5"});
    const std::string b = encoded("tail_b", {16, 2, 44100}, 20000, {"-5"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const Bytes first = read_file(ogg_copies(a, "tail_a", 95).front());
    const std::vector<OggPage> pages = ogg_pages(first);
    ASSERT_GT(pages.size(), 3u);
    ASSERT_TRUE(pages.back().eos);
    Bytes chain = without_page(first, pages.size() - 1);
    const Bytes second = read_file(ogg_copies(b, "tail_b", 96).front());
    chain.insert(chain.end(), second.begin(), second.end());
    const Decoded d = decode_copy("tail_chain", chain);
    EXPECT_EQ(d.exitCode, 1) << d.errors;
    const std::string expected = silenced(raw_decode(a), pages[pages.size() - 2].granule, 30000) + raw_decode(b);
    EXPECT_TRUE(d.audio == expected) << d.audio.size() << " " << expected.size();
}

// Frame 0 damaged inside a page that is itself sound: a damaged frame at
// that page, not damaged metadata; its samples are silence.
TEST_F(OggInput, ADamagedFirstFrameIsReportedAtItsPage) {
    const std::string flac = encoded("frame0", {16, 2, 44100}, 20000, {"-5"});
    ASSERT_FALSE(flac.empty());
    const Bytes ogg = read_file(ogg_copies(flac, "frame0", 97).front());
    const std::vector<OggPage> pages = ogg_pages(ogg);
    const size_t audio = first_audio_page(ogg_pages(ogg));
    ASSERT_GT(audio, 0u);
    ASSERT_FALSE(pages[audio].continued);
    struct Hit {
        const char *what;
        size_t at;
    } const hits[] = {{"sync code", pages[audio].body + 1}, {"CRC-16", first_packet_end(ogg, pages[audio])}};
    for (const Hit &h : hits) {
        SCOPED_TRACE(h.what);
        Bytes damaged = ogg;
        damaged[h.at] ^= 0x10;
        reseal_page(damaged, pages[audio]);
        const std::string path = temp_dir() + "/frame0.oga";
        write_file(path, damaged);
        const ProcessResult v = run_flacdec({"-v", "-t", path});
        EXPECT_EQ(v.exitCode, 1) << v.errors;
        const std::string where = std::to_string(pages[audio].at);
        EXPECT_TRUE(has(v.errors, "damaged frame in the Ogg page at byte " + where + ":")) << v.errors;
        EXPECT_TRUE(has(v.output, "first at byte " + where)) << v.output;
        EXPECT_FALSE(has(v.output + v.errors, "metadata")) << v.output << v.errors;
    }
}

// Two FLAC logical streams grouped side by side (both first pages ahead of
// all others, as `ffmpeg -map 0 -map 1` writes them): the first is the
// stream; the second is no chained link.
TEST_F(OggInput, AStreamGroupedBesideTheFirstIsPassedOver) {
    const std::string a = encoded("grouped_a", {16, 2, 44100}, 30000, {"-5"});
    const std::string b = encoded("grouped_b", {16, 2, 44100}, 25000, {"-5"});
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const Bytes oa = read_file(ogg_copies(a, "grouped_a", 98).front());
    const Bytes ob = read_file(ogg_copies(b, "grouped_b", 99).front());
    const std::vector<OggPage> pa = ogg_pages(oa), pb = ogg_pages(ob);
    Bytes grouped;
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        if (i < pa.size()) grouped.insert(grouped.end(), oa.begin() + static_cast<long>(pa[i].at),
                                          oa.begin() + static_cast<long>(pa[i].at + pa[i].size));
        if (i < pb.size()) grouped.insert(grouped.end(), ob.begin() + static_cast<long>(pb[i].at),
                                          ob.begin() + static_cast<long>(pb[i].at + pb[i].size));
    }
    const std::string path = temp_dir() + "/grouped.oga";
    write_file(path, grouped);
    EXPECT_TRUE(raw_decode(path) == raw_decode(a));
    const ProcessResult t = run_flacdec({"-t", path});
    EXPECT_EQ(t.exitCode, 0) << t.errors;
    EXPECT_EQ(t.output, path + ": ok\n");
    EXPECT_EQ(info_of(path), info_of(a));
}

namespace {

// Resident kilobytes of a running process.
// The resident size now (VmRSS) or at its peak (VmHWM), in kilobytes.
long resident_kb(pid_t pid, const std::string &field = "VmRSS:") {
    const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find(field);
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + field.size(), nullptr, 10);
}

// Reads `n` bytes from `fd`, waiting at most `seconds` in all; fewer on timeout or end.
std::string read_for(int fd, size_t n, double seconds) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buf[65536];
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

}  // namespace

// An Ogg stream on a pipe that never ends (a writer that keeps chaining
// links) plays as it comes: its first samples are out within seconds, and
// the command's memory stays flat however long it runs.
TEST_F(OggInput, AnEndlessStreamOnAPipePlaysInFlatMemoryButNotUnderSanitizers) {
#if FLACDEC_CLI_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory makes resident size meaningless";
#endif
    const std::string flac = encoded("endless", {16, 2, 44100}, 20000, {"-5"});
    ASSERT_FALSE(flac.empty());
    const std::string reference = raw_decode(flac);
    const Bytes link = read_file(ogg_copies(flac, "endless", 100).front());
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Only the pipe's writing end: flacdec's output must close when it does.
        ::close(in[0]);
        ::close(out[0]);
        ::close(out[1]);
        std::signal(SIGPIPE, SIG_IGN);
        for (uint32_t serial = 1000;; ++serial) {
            const Bytes page = with_serial(link, serial);
            for (size_t done = 0; done < page.size();) {
                const ssize_t w = ::write(in[1], page.data() + done, page.size() - done);
                if (w <= 0) _exit(0);
                done += static_cast<size_t>(w);
            }
        }
    }
    ::close(in[1]);
    const Spawned s = spawn_flacdec({"-q", "--raw", "-o", "-", "-"}, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    const std::string head = read_for(out[0], reference.size(), 5);
    EXPECT_TRUE(head == reference) << head.size();
    // Two points far apart in the stream: no more memory at the second.
    const size_t linkBytes = reference.size();
    EXPECT_EQ(read_for(out[0], 20 * linkBytes, 30).size(), 20 * linkBytes);
    const long early = resident_kb(s.pid);
    EXPECT_EQ(read_for(out[0], 400 * linkBytes, 120).size(), 400 * linkBytes);
    const long late = resident_kb(s.pid);
    EXPECT_GT(early, 0);
    EXPECT_LT(late, early + 1024) << "resident kilobytes";
    ::kill(s.pid, SIGTERM);
    ::close(out[0]);
    EXPECT_NE(wait_exit(s, 10), -1);
    ::kill(writer, SIGTERM);
    ::waitpid(writer, nullptr, 0);
}

// A packet that goes on for 64 MiB without an end, before the last page:
// damage, let go once it is longer than any frame rather than held whole,
// and the frames after it come out. Read from a pipe held open after the
// last byte, so that the command's peak size can be read before it ends.
TEST_F(OggInput, APacketLongerThanAnyFrameIsDamageHeldNoLonger) {
    const std::string flac = encoded("open_packet", {16, 2, 44100}, 30000, {"-5"});
    ASSERT_FALSE(flac.empty());
    const std::string reference = raw_decode(flac);
    const Bytes ogg = read_file(ogg_copies(flac, "open_packet", 94).front());
    const size_t pages = ogg_pages(ogg).size();
    ASSERT_GT(pages, 3u);
    const Bytes open = with_open_packet_after(ogg, pages - 2, size_t{1032} * 255 * 255);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const std::string out = temp_dir() + "/open_packet.raw";
    const Spawned s = spawn_flacdec({"-q", "-f", "--raw", "-o", out, "-"}, in[0]);
    ::close(in[0]);
    for (size_t done = 0; done < open.size();) {
        const ssize_t w = ::write(in[1], open.data() + done, open.size() - done);
        ASSERT_GT(w, 0);
        done += static_cast<size_t>(w);
    }
    const long peak = resident_kb(s.pid, "VmHWM:");
    ::close(in[1]);
    EXPECT_EQ(wait_exit(s, 30), 1);
    EXPECT_TRUE(read_text(out) == reference);
    EXPECT_GT(peak, 0);
#if !FLACDEC_CLI_SANITIZED
    EXPECT_LT(peak, 48L << 10) << "resident kilobytes at the peak";
#endif
}

// The last page damaged (its bytes there, its checksum failing) is lost
// frames up to the stream's length; the input ending after whole pages,
// with nothing lost before, is a cut.
TEST_F(OggInput, DamageInTheLastPageIsSilenceButItsAbsenceACut) {
    const std::string flac = encoded("last_page", {16, 2, 44100}, 30000, {"-5", "-b", "576"});
    ASSERT_FALSE(flac.empty());
    const Bytes ogg = read_file(ogg_copies(flac, "last_page", 101).front());
    const std::vector<OggPage> pages = ogg_pages(ogg);
    ASSERT_GT(pages.size(), 3u);
    ASSERT_TRUE(pages.back().eos);
    Bytes damaged = ogg;
    damaged[pages.back().body + 10] ^= 0x5A;
    const Decoded d = decode_copy("last_page_damaged", damaged);
    EXPECT_EQ(d.exitCode, 1) << d.errors;
    EXPECT_TRUE(d.audio == silenced(raw_decode(flac), pages[pages.size() - 2].granule, 30000));
    const std::string cut = temp_dir() + "/last_page_cut.oga";
    write_file(cut, Bytes(ogg.begin(), ogg.begin() + static_cast<long>(pages.back().at)));
    const ProcessResult t = run_flacdec({"-t", cut});
    EXPECT_EQ(t.exitCode, 4) << t.output;
    EXPECT_TRUE(has(t.output, "truncated at byte " + std::to_string(pages.back().at))) << t.output;
}

// A link whose STREAMINFO understates the block size (576 where the frames
// hold 4096): the decoder sized from its header packet meets larger frames,
// which decode as those of the stream as written: alone, from a range, from
// a pipe, and in a chain between ordinary links, each link's decoder sized
// for it again.
TEST_F(OggInput, UnderstatedBlockSizesDecodeAsTheStreamAsWritten) {
    const std::string flac = encoded("understated", {16, 2, 44100}, 40000, {"-5", "-b", "4096"});
    const std::string other = encoded("understated_other", {16, 2, 44100}, 20000, {"-5", "-b", "1152"});
    ASSERT_FALSE(flac.empty());
    ASSERT_FALSE(other.empty());
    const std::vector<std::string> copies = ogg_copies(flac, "understated", 71);
    const std::vector<std::string> others = ogg_copies(other, "understated_other", 72);
    ASSERT_FALSE(copies.empty());
    ASSERT_FALSE(others.empty());
    const std::string want = raw_decode(flac), otherWant = raw_decode(other);
    for (const std::string &copy : copies) {
        SCOPED_TRACE(copy);
        Bytes edited = read_file(copy);
        const std::vector<OggPage> pages = ogg_pages(edited);
        ASSERT_FALSE(pages.empty());
        // The first packet: the mapping's 9 bytes, "fLaC", the block's
        // 4-byte header, then the minimum and maximum block size.
        const size_t sizes = pages[0].body + 17;
        ASSERT_TRUE(edited[sizes] == 0x10 && edited[sizes + 1] == 0 && edited[sizes + 2] == 0x10);
        const uint8_t understated[4] = {0x02, 0x40, 0x02, 0x40};
        std::copy(understated, understated + 4, edited.begin() + static_cast<long>(sizes));
        reseal_page(edited, pages[0]);
        const std::string alone = write_and_name(temp_dir() + "/understated.oga", edited);
        EXPECT_TRUE(raw_decode(alone) == want);
        EXPECT_TRUE(raw_decode("-", {}, std::string(edited.begin(), edited.end())) == want);
        EXPECT_TRUE(raw_decode(alone, {"--skip=10000"}) == raw_decode(flac, {"--skip=10000"}));
        const ProcessResult t = run_flacdec({"-t", alone});
        EXPECT_EQ(t.exitCode, 0) << t.errors;
        EXPECT_FALSE(has(t.errors, "damage")) << t.errors;

        Bytes chain = read_file(others.front());
        const Bytes third = with_serial(chain, 73);
        chain.insert(chain.end(), edited.begin(), edited.end());
        chain.insert(chain.end(), third.begin(), third.end());
        const std::string chained = write_and_name(temp_dir() + "/understated_chain.oga", chain);
        EXPECT_TRUE(raw_decode(chained) == otherWant + want + otherWant);
        const ProcessResult ct = run_flacdec({"-t", chained});
        EXPECT_EQ(ct.exitCode, 0) << ct.errors;
    }
}
