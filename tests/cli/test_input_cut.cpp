// SPDX-License-Identifier: BSD-3-Clause
// A file that another process cuts short while flacdec reads it through its
// mapping: a clean truncation (exit 4, the file's new length in the
// message), never a death by SIGBUS, and every sample written before the
// stop is the stream's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "cli/cli_support.h"
#include "cli/spawned.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

class CutWhileRead : public ::testing::TestWithParam<const char *> {};

TEST_P(CutWhileRead, IsATruncationNotASignal) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    // About 10 MB: far more than the tool decodes ahead of a stalled output.
    const Pcm pcm = make_pcm({16, 2, 44100}, 60 * 44100, {noise(0.5, 7), noise(0.5, 8)});
    const EncodeResult r = encode_flac(pcm, {"-0", "--no-padding"});
    ASSERT_TRUE(r.ok) << r.message;
    const std::string in = unique_temp_path(".flac");
    write_file(in, r.flac);
    const off_t cut = static_cast<off_t>(r.flac.size() * 3 / 4);

    // Raw samples to a pipe that is not read until the file is cut: the tool
    // stalls early in the file, with the mapping in place.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const Spawned s = spawn_flacdec({"-j", GetParam(), "--raw", "-o", "-", in}, -1, out[1]);
    ::close(out[1]);
    const int room = fcntl(out[0], F_GETPIPE_SZ);
    for (int waited = 0, queued = 0; waited < 2000 && queued < room; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ioctl(out[0], FIONREAD, &queued);
    }
    ASSERT_EQ(truncate(in.c_str(), cut), 0);
    std::vector<uint8_t> written;
    uint8_t buf[1 << 16];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0);
        written.insert(written.end(), buf, buf + n);
    }
    ::close(out[0]);
    const int code = wait_exit(s, 60);
    const std::string errors = read_text(s.errorsPath);
    EXPECT_EQ(code, 4) << errors;
    EXPECT_NE(errors.find("truncated at byte " + std::to_string(cut)), std::string::npos) << errors;
    // What came out is the start of the stream's samples, nothing else.
    ASSERT_EQ(written.size() % 4, 0u);
    const size_t frames = written.size() / 4;
    EXPECT_LT(frames, pcm.samples.size() / 2);
    EXPECT_GT(frames, 0u);
    for (size_t i = 0; i < frames * 2; ++i) {
        const int16_t v = static_cast<int16_t>(written[2 * i] | written[2 * i + 1] << 8);
        ASSERT_EQ(v, pcm.samples[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, CutWhileRead, ::testing::Values("1", "4"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string("j") + i.param; });

}  // namespace
