// SPDX-License-Identifier: BSD-3-Clause
// The command on hostile input: work bounded by the bytes given, signals that
// stop every loop, ranges over a damaged start, damage named at its place,
// metadata chains of many blocks, an output that is the input, a replaced
// file that survives a failed decode, positions past 64 bits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <thread>

#include "cli/cli_support.h"
#include "cli/json_reader.h"
#include "cli/spawned.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/frame_builder.h"
#include "support/host_loop.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

off_t size_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A stream header that claims `total` samples, one good frame of 192
// samples of silence, then `junk` bytes that hold no frame.
std::vector<uint8_t> one_frame_then_junk(uint32_t channels, uint32_t bits, uint64_t total, size_t junk,
                                         uint32_t maxBlock = 192) {
    std::vector<uint8_t> s = stream_header(192, maxBlock, 44100, channels, bits, total);
    FrameHeaderFields h;
    h.blockCode = 1;  // 192
    h.channelCode = channels - 1;
    h.sizeCode = bits == 16 ? 4 : 6;
    const std::vector<uint8_t> frame = build_frame(h, [&](BitWriter &w) {
        for (uint32_t c = 0; c < channels; ++c) constant_subframe(w, 0, bits);
    });
    s.insert(s.end(), frame.begin(), frame.end());
    s.insert(s.end(), junk, 0x55);
    return s;
}

// A stream that claims ten minutes holds one frame and 16 bytes of junk:
// the missing samples are not made up, the input is reported truncated.
TEST(Hostile, ClaimedLengthIsNotFilledBeyondWhatTheBytesCouldHold) {
    const std::string in = saved(one_frame_then_junk(2, 16, 600ull * 44100, 16));
    const ProcessResult t = run_flacdec({"-t", in});
    EXPECT_EQ(t.exitCode, 4) << t.output << t.errors;
    EXPECT_NE(t.output.find("truncated"), std::string::npos) << t.output;
    const std::string out = unique_temp_path(".wav");
    const ProcessResult d = run_flacdec({"--keep-partial", "-o", out, in});
    EXPECT_EQ(d.exitCode, 4) << d.errors;
    EXPECT_LT(size_of(out), 1 << 20);
    // 8 channels of 24 bits and 2^36 - 1 samples: ends at once too.
    int code = 0;
    const double seconds =
        timed_run({"-t", saved(one_frame_then_junk(8, 24, (uint64_t{1} << 36) - 1, 16))}, &code);
    EXPECT_EQ(code, 4);
    EXPECT_LT(seconds, 10.0);
}

// Damage in a tail long enough for the stream's claim is concealed, and a
// signal stops that concealment at once.
TEST(Hostile, SignalStopsALongConcealment) {
    // 100 KB of junk could hold 800 million samples of blocks of 65,535.
    const std::string in = saved(one_frame_then_junk(8, 24, 800'000'000, 100'000, 65535));
    // Writing (to /dev/null) and testing; SIGINT and SIGTERM.
    for (const auto &[args, sig] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"-o", "-", in}, SIGINT}, {{"-t", in}, SIGTERM}, {{"-o", "-", in}, SIGTERM}}) {
        SCOPED_TRACE(args[0] + " " + std::to_string(sig));
        const Spawned s = spawn_flacdec(args);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(s.pid, sig);
        EXPECT_EQ(wait_exit(s, 5), 130);
        const std::string errors = read_text(s.errorsPath);  // one message
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), args[0] == "-t" ? 0 : 1) << errors;
    }
}

struct DamagedStart {
    Pcm pcm;
    std::vector<uint8_t> flac;
    size_t firstFrame = 0;
};

// The first frame's header fails its CRC-8: no probe finds it.
DamagedStart damaged_start() {
    DamagedStart d;
    d.pcm = make_pcm({16, 2, 44100}, 40000, {music(440, 0.5, 1), music(660, 0.4, 2)});
    const EncodeResult r = encode_flac(d.pcm, {"-5", "-b", "4096", "--no-padding", "--no-seektable"});
    if (!r.ok) throw std::runtime_error(r.message);
    d.flac = r.flac;
    d.firstFrame = read_flac_facts(d.flac)->firstFrame;
    d.flac[d.firstFrame + 5] ^= 0x01;  // the CRC-8 of a fixed-size frame numbered 0 with coded rate and size
    return d;
}

TEST(Hostile, RangeOverADamagedFirstFrameIsTheSliceOfTheWholeDecode) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const DamagedStart d = damaged_start();
    const std::string in = saved(d.flac);
    const std::string whole = unique_temp_path(".wav");
    ASSERT_EQ(run_flacdec({"-q", "-o", whole, in}).exitCode, 1);
    const Audio w = read_audio(whole);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.info.frames, 40000);
    for (const auto &[skip, until] : std::vector<std::pair<uint64_t, uint64_t>>{{100, 200}, {100, 0}, {4000, 4200}}) {
        SCOPED_TRACE(std::to_string(skip) + " to " + std::to_string(until));
        const std::string out = unique_temp_path(".wav");
        std::vector<std::string> args = {"-q", "-o", out, "--skip=" + std::to_string(skip)};
        if (until) args.push_back("--until=" + std::to_string(until));
        args.push_back(in);
        const ProcessResult p = run_flacdec(args);
        EXPECT_EQ(p.exitCode, 1) << p.errors;
        const Audio a = read_audio(out);
        ASSERT_TRUE(a.ok);
        const uint64_t end = until ? until : 40000;
        ASSERT_EQ(static_cast<uint64_t>(a.info.frames), end - skip);
        const std::vector<int32_t> slice(w.samples.begin() + static_cast<long>(skip * 2),
                                         w.samples.begin() + static_cast<long>(end * 2));
        EXPECT_TRUE(a.samples == slice);
        if (skip < 4096) {
            EXPECT_EQ(a.samples[0], 0);  // the lost first frame is silence
        }
    }
}

TEST(Hostile, FirstFramesDamageIsReportedAtItsOffset) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const DamagedStart d = damaged_start();
    const std::string in = saved(d.flac);
    const ProcessResult t = run_flacdec({"-t", in});
    EXPECT_EQ(t.exitCode, 1);
    EXPECT_NE(t.output.find("1 damaged frame, first at byte " + std::to_string(d.firstFrame)), std::string::npos)
        << t.output;
    const ProcessResult v = run_flacdec({"-t", "-v", in});
    EXPECT_NE(v.errors.find("damaged frame at byte " + std::to_string(d.firstFrame)), std::string::npos)
        << v.errors;
    EXPECT_EQ(v.errors.find("at byte 0:"), std::string::npos) << v.errors;
    const ProcessResult j = run_flacdec({"-t", "--json", in});
    const std::optional<Json> o = parse_json(j.output);
    ASSERT_TRUE(o) << j.output;
    EXPECT_EQ((*o)["first_damage_offset"].number, static_cast<double>(d.firstFrame));
}

// A stream whose metadata is 1 MiB of padding and then `blocks` empty padding blocks.
std::vector<uint8_t> many_blocks(const std::vector<uint8_t> &plain, size_t blocks) {
    const auto facts = read_flac_facts(plain);
    std::vector<uint8_t> s(plain.begin(), plain.begin() + static_cast<long>(facts->firstFrame));
    s[facts->blocks.back().offset] &= 0x7F;  // no longer the last block
    const uint32_t big = 1u << 20;
    const uint8_t head[4] = {1, static_cast<uint8_t>(big >> 16), static_cast<uint8_t>(big >> 8),
                             static_cast<uint8_t>(big)};
    s.insert(s.end(), head, head + 4);
    s.insert(s.end(), big, 0);
    for (size_t i = 0; i < blocks; ++i) {
        const uint8_t empty[4] = {static_cast<uint8_t>(i + 1 == blocks ? 0x81 : 0x01), 0, 0, 0};
        s.insert(s.end(), empty, empty + 4);
    }
    s.insert(s.end(), plain.begin() + static_cast<long>(facts->firstFrame), plain.end());
    return s;
}

// Reading the metadata costs time in proportion to its size: a window grown
// by only the next block header each time walked the chain again per block.
TEST(Hostile, HeaderReadingTimeIsLinearInTheMetadataSize) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({16, 2, 44100}, 8000, {music(440, 0.5, 1)});
    const EncodeResult r = encode_flac(pcm, {"-5", "--no-padding", "--no-seektable"});
    ASSERT_TRUE(r.ok) << r.message;
    const std::string small = saved(many_blocks(r.flac, 37'500));
    const std::string large = saved(many_blocks(r.flac, 150'000));
    int code = 0;
    const double ts = timed_run({"-t", small}, &code);
    EXPECT_EQ(code, 0);
    const double tl = timed_run({"-t", large}, &code);
    EXPECT_EQ(code, 0);
    // Four times the blocks: quadratic work would take sixteen times as long.
    EXPECT_LT(tl, 8 * ts + 1.0) << ts << " s, then " << tl << " s";
    EXPECT_LT(tl, 10.0);
}

// A legal chain of PADDING blocks past 4 GiB (257 of 16 MiB, a hole in a
// sparse file: no disk, and no page of it is read) before the frames: the
// stream tests ok, its tags are read and it decodes to its samples, on one
// thread and on two.
TEST(Hostile, MetadataPastFourGiBIsSteppedOverIn64BitProcessesWhereFilesHaveHoles) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    if (sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit process cannot map a 4 GiB file";
    const Pcm pcm = make_pcm({16, 2, 44100}, 20000, {music(440, 0.5, 1), music(550, 0.5, 2)});
    const EncodeResult r = encode_flac(pcm, {"-5", "--no-padding", "-T", "ARTIST=Far Away"});
    ASSERT_TRUE(r.ok) << r.message;
    const FlacFileFacts facts = read_flac_facts(r.flac).value();
    std::vector<uint8_t> head(r.flac.begin(), r.flac.begin() + static_cast<long>(facts.firstFrame));
    head[facts.blocks.back().offset] &= 0x7F;  // the padding comes after it
    const std::string in = unique_temp_path(".flac");
    const int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr uint32_t kPadding = 0xFFFFFF;
    constexpr unsigned kBlocks = 257;
    bool written = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    off_t at = static_cast<off_t>(head.size());
    for (unsigned i = 0; i < kBlocks; ++i, at += 4 + kPadding) {
        const uint8_t block[4] = {static_cast<uint8_t>(i + 1 == kBlocks ? 0x81 : 0x01), 0xFF, 0xFF, 0xFF};
        written = written && ::pwrite(fd, block, 4, at) == 4;
    }
    const size_t frames = r.flac.size() - facts.firstFrame;
    written = written && ::pwrite(fd, r.flac.data() + facts.firstFrame, frames, at) == static_cast<ssize_t>(frames);
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    struct Remover {
        std::string path;
        ~Remover() { std::remove(path.c_str()); }
    } remover{in};
    ASSERT_TRUE(written);
    ASSERT_GT(static_cast<uint64_t>(st.st_size), uint64_t{UINT32_MAX});
    if (st.st_blocks > 64 * 2048) GTEST_SKIP() << "the file system here keeps no holes";

    const ProcessResult t = run_flacdec({"-t", in});
    EXPECT_EQ(t.exitCode, 0) << t.errors;
    EXPECT_NE(t.output.find(": ok\n"), std::string::npos) << t.output;
    const std::optional<Json> j = parse_json(run_flacdec({"--json", in}).output);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["tags"]["artist"].text, "Far Away");
    EXPECT_EQ((*j)["metadata_blocks"].items.size(), facts.blocks.size() + kBlocks);
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const std::string out = unique_temp_path(".wav");
        const ProcessResult d = run_flacdec({"-j", jobs, "-o", out, in});
        EXPECT_EQ(d.exitCode, 0) << d.errors;
        const Audio a = read_audio(out);
        ASSERT_TRUE(a.ok);
        EXPECT_TRUE(at_width(a.samples, 16) == std::vector<int32_t>(pcm.samples.begin(), pcm.samples.end()));
    }
}

// Standard output opened on the input itself (1<>in.flac, >>in.flac) is refused.
TEST(Hostile, StandardOutputOnTheInputIsRefused) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::vector<uint8_t> original = read_file(corpus_dir() + "/subset/04 - blocksize 192.flac");
    for (int flags : {O_RDWR, O_WRONLY | O_APPEND}) {
        SCOPED_TRACE(flags);
        const std::string in = saved(original);
        const int fd = ::open(in.c_str(), flags);
        ASSERT_GE(fd, 0);
        for (const std::vector<std::string> &args : {std::vector<std::string>{"-o", "-", in},
                                                     std::vector<std::string>{"-"}}) {
            const int inFd = args[0] == "-" ? ::open(in.c_str(), O_RDONLY) : -1;
            const Spawned s = spawn_flacdec(args, inFd, fd);
            EXPECT_EQ(wait_exit(s, 30), 7);
            EXPECT_NE(read_text(s.errorsPath).find("standard output is the input itself"), std::string::npos)
                << read_text(s.errorsPath);
            if (inFd >= 0) ::close(inFd);
        }
        ::close(fd);
        EXPECT_TRUE(read_file(in) == original);
    }
}

std::vector<std::string> folder_entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// -f writes beside the file it replaces and renames on success: a failed or
// interrupted decode leaves the old file as it was, and nothing beside it.
TEST(Hostile, ForcedOutputKeepsTheOldFileOnEveryFailure) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::vector<uint8_t> good = read_file(corpus_dir() + "/subset/01 - blocksize 4096.flac");
    const std::string dir = temp_dir() + "/replace";
    mkdir(dir.c_str(), 0755);
    const std::string old = dir + "/old.wav";
    write_file(old, {'o', 'l', 'd'});
    const std::string truncated = saved(std::vector<uint8_t>(good.begin(), good.begin() + 100000));
    EXPECT_EQ(run_flacdec({"-f", "-o", old, truncated}).exitCode, 4);
    EXPECT_EQ(read_text(old), "old");
    std::vector<uint8_t> wrongMd5 = good;
    wrongMd5[26] ^= 0xFF;  // STREAMINFO's signature
    EXPECT_EQ(run_flacdec({"-f", "-o", old, saved(wrongMd5)}).exitCode, 3);
    EXPECT_EQ(read_text(old), "old");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"old.wav"});

    // Interrupted while it waits for more of a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], good.data(), 60000), 60000);
    const Spawned s = spawn_flacdec({"-f", "-o", old, "-"}, fds[0]);
    ::close(fds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(s.pid, SIGINT);
    EXPECT_EQ(wait_exit(s, 5), 130);
    ::close(fds[1]);
    EXPECT_EQ(read_text(old), "old");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"old.wav"});

    EXPECT_EQ(run_flacdec({"-q", "-f", "-o", old, saved(good)}).exitCode, 0);
    EXPECT_EQ(read_audio(old).info.frames, 308700);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"old.wav"});
}

// Times whose sample count does not fit in 64 bits are refused as beyond the end.
TEST(Hostile, PositionsPastSixtyFourBitsAreRefused) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::string in = corpus_dir() + "/subset/04 - blocksize 192.flac";
    for (const char *arg : {"--skip=418301000000000.0", "--until=418301000000000.0", "--until=-418301000000000.0",
                            "--skip=99999999999999999999999"}) {
        SCOPED_TRACE(arg);
        const ProcessResult p = run_flacdec({"-t", arg, in});
        EXPECT_EQ(p.exitCode, 2);
        EXPECT_NE((p.output + p.errors).find("beyond"), std::string::npos) << p.output << p.errors;
    }
}

uint8_t crc8(const uint8_t *p, size_t n) {
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

// Runs of -j start at the first frame the probe finds after their boundary
// (every 64 KiB from the first frame, for a stream this size on 8 threads).
// When that frame has a header the probe refuses (another sample rate, its
// CRC-8 made right), the loop still decides it as -j 1 does: same samples,
// same verdict.
TEST(Hostile, ThreadsGiveTheOneThreadResultWhenFramesAtRunBoundariesAreRefusedByTheProbe) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Pcm pcm = make_pcm({16, 2, 44100}, 8 * 44100, {noise(0.6, 3), music(500, 0.7, 4)});
    const EncodeResult r = encode_flac(pcm, {"-5", "-b", "4096", "--no-padding", "--no-seektable"});
    ASSERT_TRUE(r.ok) << r.message;
    std::vector<uint8_t> s = r.flac;
    ASSERT_LT(s.size(), size_t{2} << 20);
    const size_t from = read_flac_facts(s)->firstFrame;
    const HostLoopResult frames = run_host_loop(s);
    size_t changed = 0;
    for (size_t boundary = from + (64u << 10); boundary < s.size(); boundary += 64u << 10) {
        for (const DeliveredFrame &f : frames.frames) {
            if (f.callOffset < boundary) continue;
            uint8_t *h = s.data() + f.callOffset;
            ASSERT_EQ(h[0], 0xFF);
            ASSERT_EQ(h[2] & 0x0F, 9);      // 44.1 kHz
            h[2] = static_cast<uint8_t>((h[2] & 0xF0) | 10);  // 48 kHz
            size_t n = 4, extra = 0;        // the frame number's UTF-8 length
            for (uint8_t lead = h[4]; lead & 0x80; lead = static_cast<uint8_t>(lead << 1)) ++extra;
            n += extra ? extra : 1;         // block and rate codes 12 and 10 add no bytes
            h[n] = crc8(h, n);
            ++changed;
            break;
        }
    }
    ASSERT_GE(changed, 5u);
    const std::string in = saved(s);
    const std::string one = unique_temp_path(".wav"), eight = unique_temp_path(".wav");
    const ProcessResult a = run_flacdec({"-t", "-j", "1", in}), b = run_flacdec({"-t", "-j", "8", in});
    EXPECT_EQ(a.exitCode, b.exitCode);
    EXPECT_EQ(a.output.substr(a.output.find(':')), b.output.substr(b.output.find(':'))) << a.output << b.output;
    const ProcessResult da = run_flacdec({"-j", "1", "-o", one, in}), db = run_flacdec({"-j", "8", "-o", eight, in});
    EXPECT_EQ(da.exitCode, db.exitCode);
    EXPECT_TRUE(read_file(one) == read_file(eight));
}

}  // namespace
