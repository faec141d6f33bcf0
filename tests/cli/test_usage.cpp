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

#include <chrono>
#include <thread>

#include <cstdio>

#include "cli/cli_support.h"
#include "flacdec.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/pcm.h"

extern char **environ;

using namespace flacdec_test;

namespace {

std::string saved(const std::vector<uint8_t> &bytes, const std::string &suffix = ".flac") {
    const std::string path = unique_temp_path(suffix);
    write_file(path, bytes);
    return path;
}

std::vector<uint8_t> small_flac(const std::vector<std::string> &extra = {}) {
    const Pcm pcm = make_pcm({16, 2, 44100}, 20000, {music(440, 0.5, 1)});
    std::vector<std::string> options = {"-5"};
    options.insert(options.end(), extra.begin(), extra.end());
    const EncodeResult r = encode_flac(pcm, options);
    if (!r.ok) throw std::runtime_error(r.message);
    return r.flac;
}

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
    const uint8_t head[12] = {'f', 'L', 'a', 'C', 0x81, 0, 0, 4, 0, 0, 0, 0};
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
    const std::string dir = temp_dir() + "/album.flac";
    mkdir(dir.c_str(), 0755);
    EXPECT_EQ(run_flacdec({dir}).exitCode, 6);
    EXPECT_FALSE(file_exists(temp_dir() + "/album.wav"));

    const std::string junk = saved(std::vector<uint8_t>(3000, 0));
    const std::string keep = saved({'k', 'e', 'e', 'p'}, ".wav");
    EXPECT_EQ(run_flacdec({"-f", "-o", keep, junk}).exitCode, 5);
    EXPECT_EQ(read_text(keep), "keep");

    const std::string in = saved(small_flac());
    EXPECT_EQ(run_flacdec({"-o", keep, in}).exitCode, 7);
    EXPECT_EQ(read_text(keep), "keep");
    EXPECT_EQ(run_flacdec({"-q", "-f", "-o", keep, in}).exitCode, 0);
    EXPECT_EQ(read_audio(keep).info.frames, 20000);
    const std::string odd = saved(read_file(in), ".wav");  // a FLAC stream named like an output
    EXPECT_EQ(run_flacdec({"-f", "-o", odd, odd}).exitCode, 7);  // never the input itself
    EXPECT_EQ(read_file(odd), read_file(in));
}

TEST(Info, JsonParsesBackWithTheStreamsFields) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    if (!program_available("python3")) GTEST_SKIP() << "python3 is not installed";
    const Pcm pcm = make_pcm({24, 3, 96000}, 48000, {music(440, 0.5, 1)});
    const EncodeResult r = encode_flac(pcm, {"-5", "-b", "2048", "-S", "10x", "-T", "ARTIST=A \"quoted\" name",
                                             "-T", "TITLE=T\xc3\xa9tu", "-T", "DATE=1999", "-T", "TRACKNUMBER=7"});
    ASSERT_TRUE(r.ok) << r.message;
    const std::string in = saved(r.flac);
    const ProcessResult p = run_flacdec({"--json", "--test", in, in});
    ASSERT_EQ(p.exitCode, 0) << p.errors;
    // python's json module is the reader: one object per line.
    const ProcessResult parsed = run_process(
        {"python3", "-c",
         "import json,sys\n"
         "for line in sys.stdin:\n"
         "  o=json.loads(line); t=o['tags']\n"
         "  print(o['sample_rate'],o['channels'],o['bits_per_sample'],o['min_block_size'],o['max_block_size'],"
         "o['total_samples'],o['duration_seconds'],o['md5'],o['seek_points'],t['artist'],t['title'],t['year'],"
         "t['track_number'],t['album'],o['verdict'],o['exit_code'],o['damaged_frames'],o['md5_checked'],"
         "o['min_frame_size']>0,sep='|')\n"},
        p.output);
    ASSERT_EQ(parsed.exitCode, 0) << p.output;
    const std::string line = "96000|3|24|2048|2048|48000|0.5|" + pcm_md5(pcm) +
                             "|10|A \"quoted\" name|T\xc3\xa9tu|1999|7|None|ok|0|0|True|True\n";
    EXPECT_EQ(parsed.output, line + line);
}

TEST(Info, TextAndVerdictForTheDemoInvocation) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const ProcessResult p = run_flacdec({"--info", "--test", corpus_dir() + "/subset/01 - blocksize 4096.flac"});
    EXPECT_EQ(p.exitCode, 0);
    for (const char *s : {"sample rate:", "44100 Hz", "total samples:", "308700 (7.000 s)",
                          "d220a9bf831451e7a1b4db4454323368", "blocksize 4096.flac: ok\n"})
        EXPECT_NE(p.output.find(s), std::string::npos) << s << "\n" << p.output;
}

// 16 MB of padding before the first frame: the first window grows to hold it.
TEST(LargeMetadata, SixteenMegabytesOfPaddingDecodeBitForBit) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({16, 2, 44100}, 20000, {music(440, 0.5, 1)});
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
TEST(Memory, StaysFlatForALongStream) {
#if FLACDEC_CLI_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory makes resident size meaningless";
#endif
    if (!program_available("sox") || !program_available("python3")) GTEST_SKIP() << "needs sox and python3";
    const std::string in = unique_temp_path(".flac");
    ASSERT_EQ(run_process({"sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", in, "synth", "240",
                           "whitenoise", "vol", "0.5"})
                  .exitCode,
              0);
    struct stat st {};
    ASSERT_EQ(stat(in.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 20 << 20);
    // python as the only child of its own, so that its children's peak is flacdec's.
    // One thread, and eight: each thread holds a decoder and about two runs.
    for (const char *jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const ProcessResult p = run_process(
            {"python3", "-c",
             "import resource,subprocess,sys\n"
             "rc=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL).returncode\n"
             "print(rc,resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
             FLACDEC_CLI_PATH, "-t", "-j", jobs, in});
        int rc = -1;
        long kilobytes = 0;
        ASSERT_EQ(std::sscanf(p.output.c_str(), "%d %ld", &rc, &kilobytes), 2) << p.output;
        EXPECT_EQ(rc, 0);
        EXPECT_LT(kilobytes, (jobs[0] == '1' ? 16 : 16 + 8 * 8) * 1024) << "resident kilobytes";
    }
}

// Interrupted while it waits for more input: the partial output is removed
// and the exit status says so.
TEST(Signals, InterruptRemovesThePartialOutput) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    signal(SIGPIPE, SIG_IGN);  // should the tool be gone before the writes end
    const Pcm pcm = make_pcm({16, 2, 44100}, 400000, {noise(0.7, 5)});
    const EncodeResult r = encode_flac(pcm, {"-0"});
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_GT(r.flac.size(), size_t{1400000});
    const std::string out = unique_temp_path(".wav");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    std::vector<std::string> args = {FLACDEC_CLI_PATH, "-q", "-o", out, "-"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // Enough for the first windows, not the whole stream; the pipe stays open.
    const size_t part = 1300000;
    for (size_t done = 0; done < part;) {
        const ssize_t w = write(in[1], r.flac.data() + done, part - done);
        ASSERT_GT(w, 0);
        done += static_cast<size_t>(w);
    }
    for (int i = 0; i < 500 && !file_exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(file_exists(out));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_FALSE(file_exists(out));
}

// Progress only on a terminal (util-linux `script` provides one), never with -q.
TEST(Progress, OnATerminalOnly) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    if (!program_available("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    const std::string in = saved(small_flac());
    const std::string tool = FLACDEC_CLI_PATH;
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
    EXPECT_EQ(v.output.rfind(std::string("flacdec ") + FLACDEC_VERSION_STRING, 0), 0u) << v.output;
}

}  // namespace
