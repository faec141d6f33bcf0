// SPDX-License-Identifier: BSD-3-Clause
// Errors and their exit codes, outputs that are never touched by mistake,
// --info --json parsed back, large metadata and flat memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdio>

#include "cli/cli_support.h"
#include "cli/json_reader.h"
#include "flacdec.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/pcm.h"

// Drives the flacdec tool from outside: a test makes or fetches an input, runs the tool on it, and
// judges the ProcessResult, that is the exit code, standard output and standard error. Inputs come
// mostly from encode_flac or small_flac, with sox noise for the long stream and the corpus for the
// text report. Tests that lack a program or file they need skip instead of failing, so the
// availability check comes first. The tests share no variables, but within Outputs the runs depend
// on their order, since one file is first protected and then replaced.
extern char **environ;

using namespace flacdec_test;

namespace {

// Encodes 20,000 stereo samples per channel of 16-bit music, with the extra options placed after
// -5. An encoder failure is thrown as std::runtime_error, so callers check flac_available() first
// and skip.
std::vector<uint8_t> small_flac(const std::vector<std::string> &extra = {}) {
    const Pcm pcm = make_pcm({16, 2, 44100}, 20000, {music(440, 0.5, 1)});
    std::vector<std::string> options = {"-5"};
    options.insert(options.end(), extra.begin(), extra.end());
    const EncodeResult r = encode_flac(pcm, options);
    if (!r.ok) throw std::runtime_error(r.message);
    return r.flac;
}

// One row of the error table. An argument is swapped for a real path only if the whole argument
// equals a placeholder; @EMPTY (no bytes) and @EXISTS (an output already there) work as well as
// those listed below.
struct ErrorCase {
    const char *name;
    std::vector<std::string> args;  // "@FLAC": a good stream, "@JUNK": not FLAC, "@NOSI": no STREAMINFO, "@DIR"
    int exitCode;
    const char *message;            // in standard error
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, ClassHasItsExitCodeAndMessage) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const ErrorCase &c = GetParam();
    const std::vector<uint8_t> good = small_flac({"--no-padding"});
    // The marker, then a padding block where STREAMINFO belongs, then frames.
    std::vector<uint8_t> noStreamInfo(good.begin() + 30, good.end());
    // 0x81 is the last-block flag 0x80 plus block type 1, padding. The next three bytes give its
    // length, 4, and four zero bytes fill it.
    const uint8_t head[12] = {'f', 'L', 'a', 'C', 0x81, 0, 0, 4, 0, 0, 0, 0};
    // The marker, block header and STREAMINFO take 4 + 4 + 34 = 42 bytes. The copy started at byte
    // 30, so these 12 bytes cover 30 to 41 and what follows is the good stream from byte 42 on.
    std::copy(head, head + 12, noStreamInfo.begin());
    std::vector<std::string> args;
    for (const std::string &a : c.args) {
        if (a == "@FLAC") args.push_back(saved(good));
        else if (a == "@JUNK") args.push_back(saved(std::vector<uint8_t>(5000, 0x55)));
        else if (a == "@NOSI") args.push_back(saved(noStreamInfo));
        else if (a == "@EMPTY") args.push_back(saved({}));
        else if (a == "@DIR") args.push_back(temp_dir());
        else if (a == "@EXISTS") args.push_back(saved({1, 2, 3}, ".wav"));
        else args.push_back(a);
    }
    const ProcessResult p = run_flacdec(args);
    EXPECT_EQ(p.exitCode, c.exitCode) << p.errors;
    EXPECT_NE(p.errors.find(c.message), std::string::npos) << p.errors;
}

// The codes rank by cause: 2 for usage, 5 for input that is no usable FLAC stream, 6 for input
// that cannot be opened, 7 for output. With several inputs the highest wins: worst_of_several
// meets 0, 5 and 6 and expects 6. /dev/full opens normally but fails writes with "no space left",
// which reaches the write error rather than the create error.
INSTANTIATE_TEST_SUITE_P(
    Table, Errors,
    ::testing::Values(ErrorCase{"unknown_option", {"--frobnicate", "@FLAC"}, 2, "unknown option"},
                      ErrorCase{"no_input", {"-t"}, 2, "no input"},
                      ErrorCase{"two_inputs_one_output", {"-o", "x.wav", "@FLAC", "@FLAC"}, 2, "several inputs"},
                      ErrorCase{"unknown_extension", {"-o", "x.mp3", "@FLAC"}, 2, "output format"},
                      ErrorCase{"missing_input", {"-t", "/nonexistent/in.flac"}, 6, "cannot open"},
                      ErrorCase{"directory_input", {"-t", "@DIR"}, 6, "is a directory"},
                      ErrorCase{"not_flac", {"-t", "@JUNK"}, 5, "not a FLAC stream"},
                      ErrorCase{"empty", {"-t", "@EMPTY"}, 5, "not a FLAC stream"},
                      ErrorCase{"no_streaminfo", {"-t", "@NOSI"}, 5, "STREAMINFO"},
                      ErrorCase{"output_exists", {"-o", "@EXISTS", "@FLAC"}, 7, "use -f"},
                      ErrorCase{"output_dir_missing", {"-o", "/nonexistent/dir/x.wav", "@FLAC"}, 7, "cannot create"},
                      ErrorCase{"write_fails", {"--raw", "-o", "/dev/full", "@FLAC"}, 7, "cannot write"},
                      ErrorCase{"worst_of_several", {"-t", "@FLAC", "@JUNK", "/nonexistent.flac"}, 6, "cannot open"}),
    [](const auto &info) { return std::string(info.param.name); });

// A bad input touches no output: not the one named after it, not one given.
TEST(Outputs, BadInputsAndExistingFilesAreLeftAlone) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    // A directory with a .flac name would give the output name album.wav beside it, so that is the
    // file that must not appear.
    const std::string dir = temp_dir() + "/album.flac";
    mkdir(dir.c_str(), 0755);
    EXPECT_EQ(run_flacdec({dir}).exitCode, 6);
    EXPECT_FALSE(file_exists(temp_dir() + "/album.wav"));

    const std::string junk = saved(std::vector<uint8_t>(3000, 0));
    const std::string keep = saved({'k', 'e', 'e', 'p'}, ".wav");
    // Here -f permits overwriting, so only checking the input before opening the output keeps the
    // old contents.
    EXPECT_EQ(run_flacdec({"-f", "-o", keep, junk}).exitCode, 5);
    EXPECT_EQ(read_text(keep), "keep");

    const std::string in = saved(small_flac());
    EXPECT_EQ(run_flacdec({"-o", keep, in}).exitCode, 7);
    EXPECT_EQ(read_text(keep), "keep");
    // This run must come after the two "keep" checks, because it replaces the file. The 20000 read
    // back below is the length small_flac encodes.
    EXPECT_EQ(run_flacdec({"-q", "-f", "-o", keep, in}).exitCode, 0);
    EXPECT_EQ(read_audio(keep).info.frames, 20000);
    const std::string odd = saved(read_file(in), ".wav");  // a FLAC stream named like an output
    // Even -f must not allow this: opening the output would truncate the stream still to be read.
    EXPECT_EQ(run_flacdec({"-f", "-o", odd, odd}).exitCode, 7);  // never the input itself
    EXPECT_EQ(read_file(odd), read_file(in));
}

TEST(Info, JsonParsesBackWithTheStreamsFields) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    // Values picked to be told apart in the report: 48,000 samples at 96,000 Hz last 0.5 s, which
    // binary floating point holds exactly, so the duration can be compared with EXPECT_EQ.
    const Pcm pcm = make_pcm({24, 3, 96000}, 48000, {music(440, 0.5, 1)});
    // A quote, a tab, an accent, and a byte that is not UTF-8.
    const EncodeResult r = encode_flac(pcm, {"-5", "-b", "2048", "-S", "10x", "-T", "ARTIST=A \"quoted\"\tname",
                                             "-T", "TITLE=Tetu ##", "-T", "DATE=1999", "-T", "TRACKNUMBER=7"});
    ASSERT_TRUE(r.ok) << r.message;
    // The encoder keeps only ASCII in the C locale: the title's bytes go in afterwards.
    std::vector<uint8_t> flac = r.flac;
    // Seven characters, as many as the bytes in title, where the accented letter takes two. Equal
    // length keeps the comment's length field and every later offset valid.
    const std::string placeholder = "Tetu ##";
    const uint8_t title[] = {'T', 0xC3, 0xA9, 't', 'u', ' ', 0xFF};
    const auto at = std::search(flac.begin(), flac.end(), placeholder.begin(), placeholder.end());
    ASSERT_NE(at, flac.end());
    std::copy(title, title + sizeof title, at);
    const std::string in = saved(flac);
    const std::string junk = saved(std::vector<uint8_t>(100, 7));
    const ProcessResult p = run_flacdec({"--json", "--test", in, junk});
    EXPECT_EQ(p.exitCode, 5) << p.errors;
    // Each input gets one JSON object on its own line, so the first newline separates the good
    // stream's object from the junk's.
    const size_t newline = p.output.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::optional<Json> o = parse_json(p.output.substr(0, newline));
    ASSERT_TRUE(o) << p.output;
    const Json &j = *o;
    EXPECT_EQ(j["file"].text, in);
    EXPECT_EQ(j["sample_rate"].number, 96000);
    EXPECT_EQ(j["channels"].number, 3);
    EXPECT_EQ(j["bits_per_sample"].number, 24);
    EXPECT_EQ(j["min_block_size"].number, 2048);
    EXPECT_EQ(j["max_block_size"].number, 2048);
    EXPECT_GT(j["min_frame_size"].number, 0);
    EXPECT_GE(j["max_frame_size"].number, j["min_frame_size"].number);
    EXPECT_EQ(j["total_samples"].number, 48000);
    EXPECT_EQ(j["duration_seconds"].number, 0.5);
    EXPECT_EQ(j["md5"].text, pcm_md5(pcm));
    EXPECT_EQ(j["seek_points"].number, 10);
    const Json &t = j["tags"];
    EXPECT_EQ(t["artist"].text, "A \"quoted\"\tname");
    // The valid pair C3 A9 passes through, while the lone FF becomes EF BF BD, the UTF-8 form of
    // the replacement character U+FFFD.
    EXPECT_EQ(t["title"].text, "T\xc3\xa9tu \xef\xbf\xbd");
    EXPECT_TRUE(t["album"].isNull());
    EXPECT_TRUE(t["genre"].isNull());
    EXPECT_EQ(t["year"].number, 1999);
    EXPECT_EQ(t["track_number"].number, 7);
    EXPECT_EQ(j["verdict"].text, "ok");
    EXPECT_EQ(j["status"].text, "ok");
    EXPECT_EQ(j["exit_code"].number, 0);
    EXPECT_EQ(j["decoded_samples"].number, 48000);
    EXPECT_EQ(j["concealed_samples"].number, 0);
    EXPECT_EQ(j["damaged_frames"].number, 0);
    // Null rather than 0, since 0 would itself be a possible offset.
    EXPECT_TRUE(j["first_damage_offset"].isNull());
    EXPECT_TRUE(j["md5_checked"].boolean);

    const std::optional<Json> bad = parse_json(p.output.substr(newline + 1));
    ASSERT_TRUE(bad) << p.output;
    EXPECT_EQ((*bad)["status"].text, "not_flac");
    EXPECT_EQ((*bad)["exit_code"].number, 5);

    // --json alone: the stream's fields, no verdict.
    const ProcessResult info = run_flacdec({"--json", in});
    const std::optional<Json> plain = parse_json(info.output);
    ASSERT_TRUE(plain) << info.output;
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ((*plain)["total_samples"].number, 48000);
    EXPECT_EQ((*plain)["verdict"].kind, Json::Kind::Null);
    EXPECT_EQ(run_flacdec({"--info", in}).exitCode, 0);
}

TEST(Info, TextAndVerdictForTheDemoInvocation) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const ProcessResult p = run_flacdec({"--info", "--test", corpus_dir() + "/subset/01 - blocksize 4096.flac"});
    EXPECT_EQ(p.exitCode, 0);
    // The length shown is 308700 / 44100 = 7.000 s.
    for (const char *s : {"sample rate:", "44100 Hz", "total samples:", "308700 (7.000 s)",
                          "d220a9bf831451e7a1b4db4454323368", "blocksize 4096.flac: ok\n"})
        EXPECT_NE(p.output.find(s), std::string::npos) << s << "\n" << p.output;
}

// 16 MB of padding before the first frame: the first window grows to hold it.
TEST(LargeMetadata, SixteenMegabytesOfPaddingDecodeBitForBit) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({16, 2, 44100}, 20000, {music(440, 0.5, 1)});
    // Just below 16,777,215, the largest length a metadata block's 24-bit field can hold.
    const EncodeResult r = encode_flac(pcm, {"-5", "--padding=16777000"});
    ASSERT_TRUE(r.ok) << r.message;
    const std::string in = saved(r.flac);
    const std::string out = unique_temp_path(".wav");
    const ProcessResult p = run_flacdec({"-v", "-o", out, in});
    EXPECT_EQ(p.exitCode, 0) << p.errors;
    EXPECT_EQ(p.errors.find("damaged"), std::string::npos) << p.errors;
    const Audio a = read_audio(out);
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(at_width(a.samples, 16) == pcm.samples);
}

// A stream much longer than the tool's windows decodes in flat memory.
TEST(Memory, StaysFlatForALongStreamButNotUnderSanitizers) {
#if FLACDEC_CLI_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory makes resident size meaningless";
#endif
    if (!program_available("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string in = unique_temp_path(".flac");
    // 240 s of 16-bit stereo is about 42 MB of samples, and white noise barely compresses. The
    // size check below makes sure the file exceeds the 16 MB allowed on one thread, so holding it
    // whole would fail.
    ASSERT_EQ(run_process({"sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", in, "synth", "240",
                           "whitenoise", "vol", "0.5"})
                  .exitCode,
              0);
    struct stat st {};
    ASSERT_EQ(stat(in.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 20 << 20);
    // A helper process whose only child is flacdec: its children's peak is flacdec's.
    // One thread, and eight: each more thread holds a decoder and about two runs.
    for (const char *jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // RUSAGE_CHILDREN reports the largest child waited for so far. A new helper for each count
        // keeps sox and the earlier runs out of the figure.
        const pid_t helper = fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            close(fds[0]);
            const ProcessResult p = run_process({FLACDEC_CLI_PATH, "-t", "-j", jobs, in});
            rusage usage {};
            getrusage(RUSAGE_CHILDREN, &usage);
            const long result[2] = {p.exitCode, usage.ru_maxrss};
            // _exit, not exit or return: the helper is a copy of the test process and must not run
            // its remaining tests or exit handlers.
            _exit(write(fds[1], result, sizeof result) == sizeof result ? 0 : 1);
        }
        // The parent's write end has to close before the read; otherwise a helper that died
        // without writing would leave the read waiting forever.
        close(fds[1]);
        long result[2] = {-1, 0};
        const ssize_t got = read(fds[0], result, sizeof result);
        close(fds[0]);
        int status = 0;
        waitpid(helper, &status, 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof result));
        EXPECT_EQ(result[0], 0);
        // ru_maxrss is in kilobytes on Linux, so the limits are 16 MB for one thread and 16 + 8 *
        // 8 = 80 MB for eight.
        EXPECT_LT(result[1], (jobs[0] == '1' ? 16 : 16 + 8 * 8) * 1024) << "resident kilobytes";
    }
}

// Progress only on a terminal (util-linux `script` provides one), never with -q.
TEST(Progress, OnATerminalOnly) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    if (!program_available("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    const std::string in = saved(small_flac());
    const std::string tool = FLACDEC_CLI_PATH;
    // The terminal merges both output streams, so progress is looked for in tty.output here but in
    // errors for the plain run below. With -e, script returns the tool's own exit code; its
    // transcript goes to /dev/null.
    const ProcessResult tty = run_process({"script", "-qec", tool + " -t " + in, "/dev/null"});
    EXPECT_EQ(tty.exitCode, 0);
    EXPECT_NE(tty.output.find("% 0:00 elapsed"), std::string::npos) << tty.output;
    EXPECT_NE(tty.output.find("x real time"), std::string::npos) << tty.output;
    const ProcessResult quiet = run_process({"script", "-qec", tool + " -q -t " + in, "/dev/null"});
    EXPECT_EQ(quiet.output.find("elapsed"), std::string::npos) << quiet.output;
    const ProcessResult plain = run_flacdec({"-t", in});
    EXPECT_EQ(plain.errors.find("elapsed"), std::string::npos) << plain.errors;
}

TEST(Usage, HelpAndVersion) {
    const ProcessResult h = run_flacdec({"--help"});
    EXPECT_EQ(h.exitCode, 0);
    for (const char *s : {"Usage: flacdec", "--test", "--json", "Exit status", "7  output"})
        EXPECT_NE(h.output.find(s), std::string::npos) << s;
    const ProcessResult v = run_flacdec({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    // rfind with position 0 can match only at the very start, so the output must begin with the
    // name and version; text after them is allowed.
    EXPECT_EQ(v.output.rfind(std::string("flacdec ") + FLACDEC_VERSION_STRING, 0), 0u) << v.output;
}

}  // namespace
