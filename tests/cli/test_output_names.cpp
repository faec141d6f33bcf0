// SPDX-License-Identifier: BSD-3-Clause
// Outputs that would clash: two inputs decoded to one file (with files
// decoded side by side, a race), or one input's output replacing another
// input. Refused as a usage error naming both, before anything is read or
// written; outputs of their own go ahead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "cli/cli_support.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

std::vector<uint8_t> small_flac() {
    const Pcm pcm = make_pcm({16, 2, 44100}, 20000, {music(440, 0.5, 1)});
    const EncodeResult r = encode_flac(pcm, {"-5"});
    if (!r.ok) throw std::runtime_error(r.message);
    return r.flac;
}

struct Clash {
    const char *name;
    std::vector<std::string> files;  // made below the test's folder: FLAC streams, whatever their names
    std::vector<std::string> args;   // below the folder when not an option
    const char *message;             // "": no clash, the outputs are written
    std::vector<std::string> named;  // what the message names
    // Second names made for files: {existing, new name}.
    std::vector<std::pair<std::string, std::string>> links = {};
};

class OutputClash : public ::testing::TestWithParam<Clash> {};

TEST_P(OutputClash, IsRefusedBeforeAnythingIsWritten) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const Clash &c = GetParam();
    const std::string dir = unique_temp_path("-clash");
    for (const char *sub : {"", "/a", "/b", "/out"}) ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
    const std::vector<uint8_t> flac = small_flac();
    for (const std::string &f : c.files)
        if (f != "LINK") write_file(dir + "/" + f, flac);
    // A second name for a/x.flac, in out/.
    if (c.files.size() > 1 && c.files[1] == "LINK") {
        ASSERT_EQ(::link((dir + "/a/x.flac").c_str(), (dir + "/out/x.wav").c_str()), 0);
    }
    for (const auto &[existing, name] : c.links)
        ASSERT_EQ(::link((dir + "/" + existing).c_str(), (dir + "/" + name).c_str()), 0);
    std::vector<std::string> args = {"-f"};
    for (const std::string &a : c.args) args.push_back(a == "@OUT" ? dir + "/out" : a[0] == '-' ? a : dir + "/" + a);
    const ProcessResult p = run_flacdec(args);
    if (*c.message == '\0') {
        EXPECT_EQ(p.exitCode, 0) << p.errors;
        return;
    }
    EXPECT_EQ(p.exitCode, 2) << p.errors;
    EXPECT_NE(p.errors.find(c.message), std::string::npos) << p.errors;
    for (const std::string &n : c.named) EXPECT_NE(p.errors.find("'" + dir + "/" + n + "'"), std::string::npos) << p.errors;
    // Nothing was decoded: no output, every input as it was.
    EXPECT_FALSE(file_exists(dir + "/out/y.wav"));
    if (std::find(c.files.begin(), c.files.end(), "a/x.wav") == c.files.end()) {
        EXPECT_FALSE(file_exists(dir + "/a/x.wav"));
    }
    for (const std::string &f : c.files) {
        if (f != "LINK") {
            EXPECT_TRUE(read_file(dir + "/" + f) == flac) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputClash,
    ::testing::Values(
        Clash{"same_name_from_two_folders", {"a/x.flac", "b/x.flac"}, {"--output-dir", "@OUT", "a/x.flac", "b/x.flac"},
              "would both be decoded to", {"a/x.flac", "b/x.flac"}},
        Clash{"same_input_twice", {"a/x.flac"}, {"a/x.flac", "a/x.flac"}, "the input is given twice", {"a/x.flac"}},
        Clash{"same_input_by_another_path", {"a/x.flac"}, {"a/x.flac", "b/../a/x.flac"}, "would both be decoded to",
              {"a/x.flac", "b/../a/x.flac"}},
        Clash{"extension_case", {"a/x.flac", "a/x.FLAC"}, {"a/x.flac", "a/x.FLAC"}, "would both be decoded to",
              {"a/x.flac", "a/x.FLAC"}},
        Clash{"raw_outputs_too", {"a/x.flac", "b/x.flac"}, {"--raw", "--output-dir", "@OUT", "a/x.flac", "b/x.flac"},
              "would both be decoded to", {"out/x.raw"}},
        Clash{"output_is_another_input", {"a/x.flac", "out/x.wav"}, {"--output-dir", "@OUT", "a/x.flac", "out/x.wav"},
              "would replace the input", {"a/x.flac", "out/x.wav"}},
        Clash{"output_is_another_name_of_an_input", {"a/x.flac", "LINK", "out/x.flac"}, {"out/x.flac", "a/x.flac"},
              "would replace the input", {"out/x.flac", "a/x.flac"}},
        // b/y.wav is another name of a/x.wav: one file, two outputs.
        Clash{"two_outputs_one_file_by_a_hard_link", {"a/x.flac", "b/y.flac", "a/x.wav"}, {"a/x.flac", "b/y.flac"},
              "would both be decoded to", {"a/x.flac", "b/y.flac"}, {{"a/x.wav", "b/y.wav"}}},
        // b.wav holds a FLAC stream and comes first; b.flac's output is b.wav.
        Clash{"output_replaces_an_earlier_input", {"a/b.wav", "a/b.flac"}, {"a/b.wav", "a/b.flac"},
              "would replace the input", {"a/b.flac", "a/b.wav"}},
        Clash{"outputs_of_their_own", {"a/x.flac", "b/y.flac"}, {"--output-dir", "@OUT", "a/x.flac", "b/y.flac"}, "", {}}),
    [](const ::testing::TestParamInfo<Clash> &i) { return std::string(i.param.name); });

}  // namespace
