// SPDX-License-Identifier: BSD-3-Clause
// What the options mean, as the help and the manual say: positions in
// samples or time, -q, option pairs that make no sense refused, which
// outcomes keep the output, signals on a pipe, the exit status of several
// inputs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/cli_support.h"
#include "cli/spawned.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/frame_builder.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

std::string corpus_file(const char *name) { return corpus_dir() + "/subset/" + name + ".flac"; }

struct Refusal {
    const char *name;
    std::vector<std::string> args;  // the input is added
    const char *message;
};

class Refused : public ::testing::TestWithParam<Refusal> {};

// An option that another makes meaningless is a usage error, not ignored;
// nothing is read or written.
TEST_P(Refused, IsAUsageError) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    std::vector<std::string> args = GetParam().args;
    const std::string out = temp_dir() + "/refused.wav";
    for (std::string &a : args)
        if (a == "@OUT") a = out;
    args.push_back(corpus_file("04 - blocksize 192"));
    const ProcessResult p = run_flacdec(args);
    EXPECT_EQ(p.exitCode, 2) << p.errors;
    EXPECT_NE(p.errors.find(GetParam().message), std::string::npos) << p.errors;
    EXPECT_EQ(p.output, "");
    EXPECT_FALSE(file_exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Refused,
    ::testing::Values(Refusal{"skip_with_info", {"--info", "--skip=10"}, "no use with --info"},
                      Refusal{"until_with_json", {"--json", "--until=10"}, "no use with --info"},
                      Refusal{"force_with_test", {"-f", "-t"}, "-f has no use"},
                      Refusal{"force_with_info", {"-f", "--info"}, "-f has no use"},
                      Refusal{"keep_partial_with_test", {"--keep-partial", "-t"}, "--keep-partial has no use"},
                      Refusal{"jobs_with_info", {"-j", "2", "--info"}, "-j has no use"},
                      Refusal{"raw_into_wav", {"--raw", "-o", "@OUT"}, "names another format"},
                      Refusal{"quiet_and_verbose", {"-q", "-v", "-t"}, "contradict"},
                      Refusal{"malformed_fraction", {"-t", "--skip=1.x"}, "not a position"},
                      Refusal{"fraction_without_digits", {"-t", "--skip=0:1."}, "not a position"},
                      Refusal{"signed_skip", {"-t", "--skip=-5"}, "no sign"}),
    [](const auto &info) { return std::string(info.param.name); });

// A bare number is a count of samples (as flac reads it), a time has a colon
// or a point; -v says what was understood, in samples and in time.
TEST(Positions, BareNumbersAreSamplesAndTimesHaveAColonOrAPoint) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::string in = corpus_file("01 - blocksize 4096");  // 44.1 kHz, 308,700 samples
    struct Case {
        const char *skip, *until;
        uint64_t first, end;
        const char *shown;
    };
    for (const Case &c : {Case{"10", "20", 10, 20, "samples 10 to 20 (0:00.000 to 0:00.000)"},
                          Case{"1.0", "2.0", 44100, 88200, "samples 44100 to 88200 (0:01.000 to 0:02.000)"},
                          Case{"0:01.5", "+0:00.5", 66150, 88200, "samples 66150 to 88200 (0:01.500 to 0:02.000)"},
                          Case{"44100", "-4.0", 44100, 308700 - 176400, "samples 44100 to 132300"},
                          Case{"1:00", "", 0, 0, "--skip is beyond the end"}}) {
        SCOPED_TRACE(std::string(c.skip) + " " + c.until);
        const std::string out = unique_temp_path(".wav");
        std::vector<std::string> args = {"-v", "-o", out, std::string("--skip=") + c.skip};
        if (*c.until) args.push_back(std::string("--until=") + c.until);
        args.push_back(in);
        const ProcessResult p = run_flacdec(args);
        EXPECT_NE((p.errors + p.output).find(c.shown), std::string::npos) << p.errors << p.output;
        if (c.end == 0) {  // a minute is past this stream's end
            EXPECT_EQ(p.exitCode, 2);
            continue;
        }
        EXPECT_EQ(p.exitCode, 0) << p.errors;
        EXPECT_EQ(static_cast<uint64_t>(read_audio(out).info.frames), c.end - c.first);
    }
}

// -q: no line for a file that tests clean, one for a file that does not.
TEST(Quiet, NoLineForCleanFiles) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::string good = corpus_file("04 - blocksize 192");
    std::vector<uint8_t> bad = read_file(good);
    bad.resize(bad.size() - 100);
    const std::string cut = saved(bad);
    const ProcessResult clean = run_flacdec({"-q", "-t", good});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.output + clean.errors, "");
    const ProcessResult both = run_flacdec({"-q", "-t", good, cut});
    EXPECT_EQ(both.exitCode, 4);
    EXPECT_EQ(both.output.find(good), std::string::npos) << both.output;
    EXPECT_NE(both.output.find(cut + ": truncated"), std::string::npos) << both.output;
    const std::string out = unique_temp_path(".wav");
    const ProcessResult decode = run_flacdec({"-q", "-o", out, good});
    EXPECT_EQ(decode.output + decode.errors, "");
}

struct Outcome {
    const char *name;
    int exitCode;
    bool kept;  // without --keep-partial
};

// Which outcomes keep the output: a whole decode, and one whose damage was
// concealed; a signature mismatch (as flac does), a truncation, an
// interrupt and a write error remove it unless --keep-partial.
TEST(Outputs, KeptOrRemovedByOutcome) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::vector<uint8_t> good = read_file(corpus_file("04 - blocksize 192"));
    std::vector<uint8_t> md5 = good, cut = good, damaged = good;
    md5[26] ^= 0x01;
    cut.resize(cut.size() - 300);
    damaged[damaged.size() / 2] ^= 0xFF;
    const std::vector<std::pair<Outcome, std::vector<uint8_t>>> cases = {
        {{"ok", 0, true}, good}, {{"damaged", 1, true}, damaged}, {{"md5", 3, false}, md5},
        {{"truncated", 4, false}, cut}};
    for (const auto &[o, bytes] : cases) {
        SCOPED_TRACE(o.name);
        const std::string in = saved(bytes);
        for (bool keep : {false, true}) {
            const std::string out = unique_temp_path(".wav");
            std::vector<std::string> args = {"-q", "-o", out, in};
            if (keep) args.insert(args.begin(), "--keep-partial");
            EXPECT_EQ(run_flacdec(args).exitCode, o.exitCode);
            EXPECT_EQ(file_exists(out), o.kept || keep) << (keep ? "with --keep-partial" : "");
        }
    }
}

// SIGINT and SIGTERM while the tool waits for more of a pipe take effect at
// once, with one message and no output left.
TEST(Signals, StopAReadFromAPipeAtOnceWithOneMessage) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::vector<uint8_t> good = read_file(corpus_file("01 - blocksize 4096"));
    for (int sig : {SIGINT, SIGTERM}) {
        for (size_t given : {size_t{0}, size_t{50000}}) {
            SCOPED_TRACE(std::to_string(sig) + ", " + std::to_string(given) + " bytes given");
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            if (given) {
                ASSERT_EQ(write(fds[1], good.data(), given), static_cast<ssize_t>(given));
            }
            const std::string out = unique_temp_path(".wav");
            const Spawned s = spawn_flacdec({"-o", out, "-"}, fds[0]);
            ::close(fds[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto sent = std::chrono::steady_clock::now();
            kill(s.pid, sig);
            EXPECT_EQ(wait_exit(s, 5), 130);
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
            ::close(fds[1]);
            const std::string errors = read_text(s.errorsPath);
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            EXPECT_NE(errors.find("(standard input): interrupted\n"), std::string::npos) << errors;
            EXPECT_FALSE(file_exists(out));
        }
    }
}

// A stream with an all-zero signature has none to check: -t says ok, and
// warns (as flac does) that the audio could not be checked, as decoding
// does; --json says so in md5_checked. A stream with one gets no warning.
TEST(Command, AllZeroSignatureTestsOk) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    std::vector<uint8_t> s = read_file(corpus_file("04 - blocksize 192"));
    const std::string signed_ = saved(s);
    std::fill(s.begin() + 26, s.begin() + 42, 0);
    const std::string in = saved(s);
    const std::string warning = ": warning: STREAMINFO holds no MD5 signature";
    const ProcessResult p = run_flacdec({"-t", in});
    EXPECT_EQ(p.exitCode, 0) << p.output;
    EXPECT_NE(p.output.find(": ok\n"), std::string::npos) << p.output;
    EXPECT_NE(p.errors.find(warning), std::string::npos) << p.errors;
    const ProcessResult q = run_flacdec({"-t", "-q", in});
    EXPECT_EQ(q.exitCode, 0);
    EXPECT_NE(q.errors.find(warning), std::string::npos) << q.errors;
    const ProcessResult d = run_flacdec({"-o", unique_temp_path(".wav"), in});
    EXPECT_EQ(d.exitCode, 0);
    EXPECT_NE(d.errors.find(warning), std::string::npos) << d.errors;
    const ProcessResult j = run_flacdec({"-t", "--json", in});
    EXPECT_EQ(j.exitCode, 0);
    EXPECT_NE(j.output.find("\"md5_checked\":false"), std::string::npos) << j.output;
    EXPECT_EQ(j.errors.find(warning), std::string::npos) << j.errors;
    const ProcessResult withSignature = run_flacdec({"-t", signed_});
    EXPECT_EQ(withSignature.exitCode, 0);
    EXPECT_EQ(withSignature.errors.find("warning"), std::string::npos) << withSignature.errors;
}

// Several inputs: the highest status, each input's verdict in order.
TEST(Command, SeveralInputsExitWithTheHighestStatus) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::string junk = saved(std::vector<uint8_t>(4000, 0x33));
    const ProcessResult p = run_flacdec({"-t", junk, corpus_file("04 - blocksize 192")});
    EXPECT_EQ(p.exitCode, 5) << p.errors;
    EXPECT_NE(p.output.find("blocksize 192.flac: ok"), std::string::npos) << p.output;
}

// The worst input's status on every path through the inputs: one after the
// other (-j 1, or standard input among them), side by side, decoding or
// testing, whichever comes last.
TEST(Command, SeveralInputsExitWithTheWorstStatusOnEveryPath) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::vector<uint8_t> good = read_file(corpus_file("04 - blocksize 192"));
    const std::string ok = saved(good);
    const std::string cut = saved(std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    const std::string junk = saved(std::vector<uint8_t>(4000, 0x33));
    const std::string goodBytes(good.begin(), good.end());
    const std::string cutBytes(good.begin(), good.begin() + good.size() / 2);
    struct Path {
        std::vector<std::string> args;
        std::string stdinData;
        int status;
    };
    const Path paths[] = {
        {{"-t", "-j", "1", cut, ok}, "", 4},
        {{"-t", "-j", "1", junk, ok, cut}, "", 5},
        {{"-t", "-j", "4", cut, ok}, "", 4},
        {{"-t", cut, "-"}, goodBytes, 4},
        {{"-t", "-", ok}, cutBytes, 4},
        {{"-t", "-j", "1", ok, "-"}, cutBytes, 4},
        {{"--json", "-t", "-j", "1", cut, ok}, "", 4},
        {{"-f", "--output-dir", "@DIR", "-j", "1", cut, ok}, "", 4},
        {{"-f", "--output-dir", "@DIR", "-j", "4", junk, ok}, "", 5},
    };
    for (const Path &path : paths) {
        std::vector<std::string> args = path.args;
        std::string shown;
        for (std::string &a : args) {
            if (a == "@DIR") {
                a = unique_temp_path("-out");
                ::mkdir(a.c_str(), 0755);
            }
            shown += (a == ok ? "ok" : a == cut ? "cut" : a == junk ? "junk" : a) + " ";
        }
        SCOPED_TRACE(shown + (path.stdinData.empty() ? "" : "< " + std::string(path.stdinData == goodBytes ? "ok" : "cut")));
        const ProcessResult p = run_flacdec(args, path.stdinData);
        EXPECT_EQ(p.exitCode, path.status) << p.output << p.errors;
    }
}

// The output that exists is refused before the input is read: a not-FLAC
// input with its .wav present exits 7, not 5.
TEST(Command, ExistingOutputIsRefusedBeforeTheInputIsRead) {
    const std::string dir = temp_dir() + "/before";
    ::mkdir(dir.c_str(), 0755);
    write_file(dir + "/song.flac", std::vector<uint8_t>(4000, 0x33));
    write_file(dir + "/song.wav", {'k', 'e', 'e', 'p'});
    const ProcessResult p = run_flacdec({dir + "/song.flac"});
    EXPECT_EQ(p.exitCode, 7) << p.errors;
    EXPECT_NE(p.errors.find("use -f"), std::string::npos) << p.errors;
    EXPECT_EQ(read_text(dir + "/song.wav"), "keep");
}

// flac's habits: -d (decode, the default), -c (to standard output) and -s
// (silent), apart or bundled (or -c beside the -o - it stands for), give the
// samples `flac -d -c -s` gives, and nothing on standard error.
TEST(FlacHabits, DecodeToStandardOutputSilentlyAsFlacDoes) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({24, 2, 48000}, 30000, {music(440, 0.5, 1), music(660, 0.4, 2)});
    const EncodeResult r = encode_flac(pcm, {"-5"});
    ASSERT_TRUE(r.ok) << r.message;
    const std::string in = saved(r.flac);
    const ProcessResult theirs = run_process({"flac", "-d", "-c", "-s", in}, {}, true);
    ASSERT_EQ(theirs.exitCode, 0) << theirs.errors;
    const Audio want = read_audio(saved(std::vector<uint8_t>(theirs.output.begin(), theirs.output.end()), ".wav"));
    ASSERT_TRUE(want.ok);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-d", "-c", "-s", in},
                                                 std::vector<std::string>{"-dcs", in},
                                                 std::vector<std::string>{"-c", "-o", "-", "-s", in},
                                                 std::vector<std::string>{"--decode", "--stdout", "--silent", in}}) {
        SCOPED_TRACE(args[0]);
        const ProcessResult ours = run_flacdec(args);
        EXPECT_EQ(ours.exitCode, 0) << ours.errors;
        EXPECT_EQ(ours.errors, "");
        const Audio got = read_audio(saved(std::vector<uint8_t>(ours.output.begin(), ours.output.end()), ".wav"));
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.info.samplerate, want.info.samplerate);
        EXPECT_EQ(got.info.channels, want.info.channels);
        EXPECT_TRUE(got.samples == want.samples) << "not flac's samples";
    }
    // What they would contradict is refused.
    EXPECT_EQ(run_flacdec({"-d", "-t", in}).exitCode, 2);
    EXPECT_EQ(run_flacdec({"-c", "-o", unique_temp_path(".wav"), in}).exitCode, 2);
    EXPECT_EQ(run_flacdec({"-c", in, in}).exitCode, 2);
    EXPECT_EQ(run_flacdec({"-s", "-v", in}).exitCode, 2);
}

// An output that is a device (or a FIFO) with no extension gets WAV, as
// flac writes there: /dev/null takes a decode, and is left in place.
TEST(FlacHabits, DevNullTakesTheDecode) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const ProcessResult p = run_flacdec({"-o", "/dev/null", corpus_file("04 - blocksize 192")});
    EXPECT_EQ(p.exitCode, 0) << p.errors;
    EXPECT_NE(p.errors.find("samples to /dev/null"), std::string::npos) << p.errors;
    std::vector<uint8_t> bad = read_file(corpus_file("04 - blocksize 192"));
    bad[bad.size() / 2] ^= 0x41;
    const ProcessResult d = run_flacdec({"-d", "-o", "/dev/null", saved(bad)});
    EXPECT_EQ(d.exitCode, 1) << d.errors;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A regular file without an extension is still refused.
    EXPECT_EQ(run_flacdec({"-o", unique_temp_path(""), corpus_file("04 - blocksize 192")}).exitCode, 2);
}

// The manual is readable from the tool itself, where man is not installed:
// --manual prints the text copy of the page, and --help says so.
TEST(FlacHabits, ManualFromTheTool) {
    const ProcessResult m = run_flacdec({"--manual"});
    EXPECT_EQ(m.exitCode, 0);
    EXPECT_EQ(m.output, read_text(FLACDEC_MANUAL_TEXT));
    EXPECT_NE(m.output.find("EXIT STATUS"), std::string::npos);
    const ProcessResult h = run_flacdec({"--help"});
    EXPECT_NE(h.output.find("flacdec --manual"), std::string::npos) << h.output;
}

TEST(Command, TwoHundredFiftySixJobsAreAccepted) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const ProcessResult p = run_flacdec({"-t", "-j", "256", corpus_file("04 - blocksize 192")});
    EXPECT_EQ(p.exitCode, 0) << p.errors;
    EXPECT_EQ(run_flacdec({"-t", "-j", "257", corpus_file("04 - blocksize 192")}).exitCode, 2);
}

// A lost last block shorter than the block size is still one damaged frame.
TEST(Command, PartOfALostBlockCountsAsOneDamagedFrame) {
    // Blocks of 192; the last of 100 samples becomes junk of its length.
    std::vector<uint8_t> s = stream_header(100, 192, 44100, 1, 16, 192 + 100);
    FrameHeaderFields h;
    h.blockCode = 1;  // 192
    h.channelCode = 0;
    const std::vector<uint8_t> frame = build_frame(h, [](BitWriter &w) { constant_subframe(w, 7, 16); });
    s.insert(s.end(), frame.begin(), frame.end());
    s.insert(s.end(), 40, 0x55);
    const ProcessResult p = run_flacdec({"-t", saved(s)});
    EXPECT_EQ(p.exitCode, 1) << p.output;
    EXPECT_NE(p.output.find(": 1 damaged frame, first at byte"), std::string::npos) << p.output;
}

}  // namespace
