// SPDX-License-Identifier: BSD-3-Clause
// -j and the input's kind: -j N decides as -j 1 does whatever STREAMINFO
// claims, holds memory bounded by decoded samples whatever the stream's
// expansion, works on a pipe, and takes its default from the CPUs the process
// may use; a complete stream followed by endless bytes on a pipe ends with
// its verdict and a warning.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "cli/cli_support.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/frame_builder.h"
#include "support/host_loop.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

// About 1.5 MB of 16-bit stereo noise in frames of 1,000 to 3,000 bytes:
// many runs for the threads.
std::vector<uint8_t> noisy_stream(size_t frames = 441000) {
    const Pcm pcm = make_pcm({16, 2, 44100}, frames, {music(440, 0.4, 3), noise(0.2, 2)});
    const EncodeResult r = encode_flac(pcm, {"-5", "-b", "1152", "--no-padding"});
    if (!r.ok) throw std::runtime_error(r.message);
    return r.flac;
}

struct Decoded {
    int exitCode = -1;
    std::string errors;
    std::vector<uint8_t> wav;
};

Decoded decode(const std::string &in, const std::vector<std::string> &options, const std::string &stdinData = {}) {
    Decoded d;
    const std::string out = unique_temp_path(".wav");
    std::vector<std::string> args = {"-f", "--keep-partial", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    const ProcessResult p = run_flacdec(args, stdinData);
    d.exitCode = p.exitCode;
    d.errors = p.errors;
    if (file_exists(out)) d.wav = read_file(out);
    std::remove(out.c_str());
    return d;
}

// STREAMINFO that understates the largest frame (16 to 200 bytes, where the
// frames hold 1,000 and more) is still a valid stream whose signature
// matches: a worker whose bytes end inside a frame must not call it damaged.
TEST(Parallel, UnderstatedFrameSizesDecodeAsOnOneThread) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    std::vector<uint8_t> flac = noisy_stream();
    ASSERT_GT(read_flac_facts(flac)->minFrame, 200u);
    const uint8_t sizes[6] = {0, 0, 16, 0, 0, 200};  // minimum and maximum frame size, 24 bits each
    std::copy(sizes, sizes + 6, flac.begin() + 12);
    const std::string in = saved(flac);
    const Decoded one = decode(in, {"-j", "1"});
    ASSERT_EQ(one.exitCode, 0) << one.errors;
    for (const char *jobs : {"2", "4", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const Decoded many = decode(in, {"-j", jobs, "-v"});
        EXPECT_EQ(many.exitCode, 0) << many.errors;
        EXPECT_EQ(many.errors.find("damaged"), std::string::npos) << many.errors;
        EXPECT_TRUE(many.wav == one.wav) << "-j " << jobs << " differs from -j 1";
    }
}

// A worker's bytes end where STREAMINFO's maximum frame size (plus 64
// bytes) after its run: the first run is the 64 KiB after the metadata. With
// the maximum edited down, the first worker's bytes end (a) 4 bytes into the
// header that follows a frame whose CRC-16 fails, or (b) in the middle of the
// frame that straddles the run's end. Neither worker's call saw what the
// loop's does: -j 2 gives the output and verdict of -j 1.
TEST(Parallel, WorkersBytesEndingAtAFrameGiveTheOneThreadResult) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const std::vector<uint8_t> flac = noisy_stream();
    const HostLoopResult frames = run_host_loop(flac);
    const size_t from = read_flac_facts(flac)->firstFrame, runEnd = from + (size_t{64} << 10);
    size_t k = 0;  // the frame that straddles the first run's end
    while (frames.frames[k].end <= runEnd) ++k;
    const DeliveredFrame &f = frames.frames[k], &next = frames.frames[k + 1];
    ASSERT_GT(f.end, runEnd + 64 + 8) << "pick another stream: the frame ends too near the run's end";
    struct Case {
        const char *name;
        size_t bytesEnd;  // where the first worker's bytes end
        bool crcFails;
    };
    const Case cases[] = {{"CRC-16 fails, next header cut", next.callOffset + 4, true},
                          {"frame cut", (std::max(f.callOffset, runEnd + 64) + f.end) / 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = flac;
        const size_t maxFrame = c.bytesEnd - 64 - runEnd;
        for (int i = 0; i < 3; ++i) bad[4 + 4 + 7 + i] = static_cast<uint8_t>(maxFrame >> (16 - 8 * i));
        if (c.crcFails) bad[f.end - 1] ^= 0x5A;  // the CRC-16 footer: the frame decodes, its check fails
        const std::string in = saved(bad);
        const Decoded one = decode(in, {"-j", "1"});
        EXPECT_EQ(one.exitCode, c.crcFails ? 1 : 0) << one.errors;
        const Decoded two = decode(in, {"-j", "2"});
        EXPECT_EQ(two.exitCode, one.exitCode) << two.errors;
        EXPECT_TRUE(two.wav == one.wav) << "-j 2 differs from -j 1";
        const ProcessResult t1 = run_flacdec({"-t", "-j", "1", in}), t2 = run_flacdec({"-t", "-j", "2", in});
        EXPECT_EQ(t2.output, t1.output);
    }
}

// STREAMINFO that understates the block size (576 where the frames hold
// 1152): the decoders the tool sizes from it meet larger frames, which must
// decode as those of the stream as it was written, on one thread and many,
// from a file and a pipe, whole and from a position inside it.
TEST(Parallel, UnderstatedBlockSizesDecodeAsTheStreamAsWritten) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const std::vector<uint8_t> flac = noisy_stream();
    std::vector<uint8_t> understated = flac;
    const uint8_t sizes[4] = {0x02, 0x40, 0x02, 0x40};  // minimum and maximum block size, 16 bits each
    std::copy(sizes, sizes + 4, understated.begin() + 8);
    ASSERT_EQ(read_flac_facts(understated)->maxBlock, 576u);
    const std::string original = saved(flac), edited = saved(understated);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-j", "1"}, {"-j", "4"}, {"-j", "1", "--skip=100000"}, {"-j", "4", "--skip=100000"}}) {
        SCOPED_TRACE(options[1] + (options.size() > 2 ? " " + options[2] : ""));
        const Decoded want = decode(original, options);
        ASSERT_EQ(want.exitCode, 0) << want.errors;
        const Decoded got = decode(edited, options);
        EXPECT_EQ(got.exitCode, 0) << got.errors;
        EXPECT_EQ(got.errors.find("damaged"), std::string::npos) << got.errors;
        EXPECT_TRUE(got.wav == want.wav);
    }
    const Decoded piped = decode("-", {"-j", "4"}, std::string(understated.begin(), understated.end()));
    EXPECT_EQ(piped.exitCode, 0) << piped.errors;
    EXPECT_TRUE(piped.wav == decode(original, {"-j", "1"}).wav);
}

// A pipe gets the threads too (reading ahead in memory), with the output of
// one thread on a file.
TEST(Parallel, PipeWithThreadsGivesTheFileOutput) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const std::vector<uint8_t> flac = noisy_stream();
    const std::string in = saved(flac);
    const Decoded file = decode(in, {"-j", "1"});
    ASSERT_EQ(file.exitCode, 0) << file.errors;
    const Decoded piped = decode("-", {"-j", "4", "-v"}, std::string(flac.begin(), flac.end()));
    EXPECT_EQ(piped.exitCode, 0) << piped.errors;
    EXPECT_NE(piped.errors.find("on 4 threads"), std::string::npos) << piped.errors;
    EXPECT_TRUE(piped.wav == file.wav);
}

// The peak resident size of flacdec run with these arguments, in kilobytes:
// a helper process whose only child is flacdec reports its children's peak.
long peak_kilobytes(const std::vector<std::string> &args, int *exitCode) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t helper = fork();
    if (helper < 0) return -1;
    if (helper == 0) {
        close(fds[0]);
        const ProcessResult p = run_flacdec(args);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        const long result[2] = {p.exitCode, usage.ru_maxrss};
        _exit(write(fds[1], result, sizeof result) == sizeof result ? 0 : 1);
    }
    close(fds[1]);
    long result[2] = {-1, -1};
    const ssize_t got = read(fds[0], result, sizeof result);
    close(fds[0]);
    int status = 0;
    waitpid(helper, &status, 0);
    *exitCode = static_cast<int>(result[0]);
    return got == static_cast<ssize_t>(sizeof result) ? result[1] : -1;
}

// Frames of 65,535 constant 24-bit samples on 8 channels take 44 bytes and
// decode to 1.5 MB each: a run of input bytes would hold hundreds of MB.
TEST(Parallel, MemoryIsBoundedBySamplesNotInputBytesButNotUnderSanitizers) {
#if FLACDEC_CLI_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory makes resident size meaningless";
#endif
    constexpr uint32_t kBlock = 65535, kFrames = 120;
    std::vector<uint8_t> flac = stream_header(kBlock, kBlock, 96000, 8, 24, uint64_t{kBlock} * kFrames);
    for (uint32_t n = 0; n < kFrames; ++n) {
        FrameHeaderFields h;
        h.blockCode = 7;  // 16-bit block size - 1 after the header
        h.blockTail = kBlock - 1;
        h.rateCode = 10;    // 96 kHz
        h.channelCode = 7;  // 8 independent channels
        h.sizeCode = 6;     // 24 bits
        h.number = n;
        const std::vector<uint8_t> f = build_frame(h, [&](BitWriter &w) {
            for (int c = 0; c < 8; ++c) constant_subframe(w, 1000 * c - 3000, 24);
        });
        flac.insert(flac.end(), f.begin(), f.end());
    }
    ASSERT_LT(flac.size(), 8000u);
    const std::string in = saved(flac);
    for (const char *jobs : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        int code = -1;
        const long kb = peak_kilobytes({"-t", "-j", jobs, in}, &code);
        EXPECT_EQ(code, 0);
        ASSERT_GT(kb, 0);
        EXPECT_LT(kb, (jobs[0] == '1' ? 16 : 80) * 1024) << "resident kilobytes";
    }
}

// Without a count, -j follows the CPUs the process may run on.
TEST(Parallel, DefaultThreadsFollowTheAffinityMaskGivenTwoCpus) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    if (CPU_COUNT(&original) < 2) GTEST_SKIP() << "one CPU: nothing to narrow";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &two);
            ++picked;
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &two)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    const std::string in = saved(noisy_stream());
    // The child inherits this thread's mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const ProcessResult p = run_flacdec({"-t", "-v", in});
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const ProcessResult single = run_flacdec({"-t", "-v", in});
    sched_setaffinity(0, sizeof original, &original);
    EXPECT_EQ(p.exitCode, 0) << p.errors;
    EXPECT_NE(p.errors.find("on 2 threads"), std::string::npos) << p.errors;
    EXPECT_EQ(single.exitCode, 0) << single.errors;
    EXPECT_NE(single.errors.find("decoded on 1 thread\n"), std::string::npos) << single.errors;
}

// flacdec -t - with `stream` and then endless bytes from `filler` on its
// standard input; the exit code, or -1 when it had not ended after `limit`.
ProcessResult endless_input(const std::vector<uint8_t> &stream, const std::vector<std::string> &args,
                            uint8_t (*filler)(std::mt19937 &), std::chrono::seconds limit) {
    ProcessResult result;
    int in[2], err[2];
    if (pipe(in) != 0 || pipe(err) != 0) return result;
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(err[1], STDERR_FILENO);
        dup2(err[1], STDOUT_FILENO);
        close(in[1]);
        close(err[0]);
        std::vector<std::string> argv = {FLACDEC_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> c;
        for (std::string &a : argv) c.push_back(a.data());
        c.push_back(nullptr);
        execv(c[0], c.data());
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // A closed pipe ends the writing with EPIPE, not a signal.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        std::mt19937 rng(7);
        size_t at = 0;
        std::vector<uint8_t> chunk(65536);
        while (!stop) {
            size_t n = 0;
            for (; n < chunk.size() && at < stream.size(); ++n) chunk[n] = stream[at++];
            for (; n < chunk.size(); ++n) chunk[n] = filler(rng);
            if (write(in[1], chunk.data(), chunk.size()) < 0) break;
        }
        close(in[1]);
    });
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(err[0], buf, sizeof buf)) > 0) result.errors.append(buf, static_cast<size_t>(n));
        close(err[0]);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    stop = true;
    writer.join();
    reader.join();
    return result;
}

uint8_t zero_byte(std::mt19937 &) { return 0; }
uint8_t random_byte(std::mt19937 &rng) { return static_cast<uint8_t>(rng()); }

TEST(TrailingData, EndlessBytesAfterACompleteStreamOnAPipeEndWithTheVerdict) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const std::vector<uint8_t> flac = noisy_stream(44100);
    for (auto filler : {zero_byte, random_byte}) {
        for (const char *jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(filler == zero_byte ? "zeros" : "random bytes") + ", -j " + jobs);
            const ProcessResult p = endless_input(flac, {"-t", "-j", jobs, "-"}, filler, std::chrono::seconds(20));
            EXPECT_EQ(p.exitCode, 0) << p.errors;
            EXPECT_NE(p.errors.find("(standard input): ok"), std::string::npos) << p.errors;
            EXPECT_NE(p.errors.find("warning: at least"), std::string::npos) << p.errors;
            EXPECT_NE(p.errors.find("trailing data"), std::string::npos) << p.errors;
        }
    }
}

// On a file the trailing bytes are counted, with -q too (a warning); the
// audio is the stream's alone.
TEST(TrailingData, CountedOnAFile) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const std::vector<uint8_t> flac = noisy_stream(44100);
    const Decoded clean = decode(saved(flac), {});
    ASSERT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.errors.find("trailing"), std::string::npos) << clean.errors;
    std::vector<uint8_t> longer = flac;
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i) longer.push_back(static_cast<uint8_t>(rng()));
    const Decoded d = decode(saved(longer), {});
    EXPECT_EQ(d.exitCode, 0) << d.errors;
    EXPECT_NE(d.errors.find("warning: 5000 bytes of trailing data"), std::string::npos) << d.errors;
    EXPECT_TRUE(d.wav == clean.wav);
    const Decoded quiet = decode(saved(longer), {"-q"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.errors;
    EXPECT_NE(quiet.errors.find("warning: 5000 bytes of trailing data"), std::string::npos) << quiet.errors;
}

}  // namespace

namespace {

// Several files side by side: their messages in the order of the inputs,
// the highest status, and --output-dir gathering the outputs in one folder.
TEST(ManyFiles, MessagesInInputOrderHighestStatusAndOneFolder) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const std::vector<uint8_t> flac = noisy_stream(30000);
    const std::string dir = unique_temp_path("-inputs");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> inputs;
    for (int i = 0; i < 9; ++i) {
        std::vector<uint8_t> bytes = flac;
        if (i == 3) bytes.resize(bytes.size() / 2);                   // truncated: 4
        if (i == 5) bytes.assign({'n', 'o', 't', ' ', 'f', 'l', 'a', 'c'});  // not FLAC: 5
        inputs.push_back(dir + "/in" + std::to_string(i) + ".flac");
        write_file(inputs.back(), bytes);
    }
    std::vector<std::string> args = {"-t", "-j", "4"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ProcessResult t = run_flacdec(args);
    EXPECT_EQ(t.exitCode, 5) << t.errors;
    size_t at = 0;
    for (int i = 0; i < 9; ++i) {
        if (i == 5) continue;  // refused on standard error
        const size_t found = t.output.find(inputs[i] + ": ", at);
        ASSERT_NE(found, std::string::npos) << "input " << i << " out of order:\n" << t.output;
        at = found + 1;
    }

    const std::string out = unique_temp_path("-outputs");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> good = {"-q", "--output-dir", out};
    for (int i : {0, 1, 2, 4}) good.push_back(inputs[i]);
    const ProcessResult d = run_flacdec(good);
    EXPECT_EQ(d.exitCode, 0) << d.errors;
    const Decoded alone = decode(inputs[0], {"-j", "1"});
    for (int i : {0, 1, 2, 4}) {
        const std::string wav = out + "/in" + std::to_string(i) + ".wav";
        ASSERT_TRUE(file_exists(wav)) << wav;
        EXPECT_TRUE(read_file(wav) == alone.wav) << wav;
        EXPECT_FALSE(file_exists(dir + "/in" + std::to_string(i) + ".wav"));
    }
    EXPECT_EQ(run_flacdec({"-t", "--output-dir", out, inputs[0]}).exitCode, 2);
    EXPECT_EQ(run_flacdec({"-o", out + "/x.wav", "--output-dir", out, inputs[0]}).exitCode, 2);
}

}  // namespace
