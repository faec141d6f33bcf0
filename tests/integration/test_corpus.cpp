// SPDX-License-Identifier: BSD-3-Clause
// Every stream of the conformance corpus decodes to its STREAMINFO signature
// and sample count, fed the way hosts feed the decoder: on an instance for
// any stream, and on one sized from the stream's STREAMINFO; and a share of
// them on several threads at once, as a media host decodes several streams.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/corpus.h"
#include "support/host_loop.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

struct CorpusCase {
    size_t entry;        // index into the manifest
    size_t window;       // 0: the whole rest of the file per call
    bool sized = false;  // on an instance made for the stream's channels and maximum block
};

void PrintTo(const CorpusCase &c, std::ostream *os) {
    *os << "entry " << c.entry << ", window " << c.window << (c.sized ? ", sized" : "");
}

std::vector<CorpusCase> corpus_cases() {
    std::vector<CorpusCase> cases;
    if (!corpus_available()) return {{SIZE_MAX, 0}};  // one case that reports the skip
    for (size_t i = 0; i < corpus_manifest().size(); ++i) {
        for (size_t w : {size_t{0}, size_t{1} << 20}) cases.push_back({i, w});
        cases.push_back({i, 0, true});
    }
    return cases;
}

class CorpusDecode : public testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusDecode, MatchesManifestSignatureAndLength) {
    if (GetParam().entry == SIZE_MAX) GTEST_SKIP() << corpus_skip_message();
    const CorpusEntry &e = corpus_manifest()[GetParam().entry];
    const std::vector<uint8_t> file = read_file(corpus_path(e));
    HostLoopOptions opt;
    opt.window = GetParam().window;
    InstancePtr sized;
    if (GetParam().sized) opt.instance = (sized = make_instance_for(e.channels, e.maxBlock)).get();
    const HostLoopResult r = run_host_loop(file, opt);
    SCOPED_TRACE(r.summary());
    expect_clean_run(r);
    EXPECT_EQ(r.md5, e.md5);
    if (e.totalSamples != 0) {  // 0: the encoder did not know the length
        EXPECT_EQ(r.samplesPerChannel, e.totalSamples);
    }
    EXPECT_EQ(r.bits, e.bits);
    EXPECT_EQ(r.channels, e.channels);
    EXPECT_EQ(r.rate, e.rate);
}

INSTANTIATE_TEST_SUITE_P(Manifest, CorpusDecode, testing::ValuesIn(corpus_cases()),
                         [](const testing::TestParamInfo<CorpusCase> &i) {
                             if (i.param.entry == SIZE_MAX) return std::string("CorpusMissing");
                             const std::string file = corpus_manifest()[i.param.entry].file;
                             const size_t slash = file.find_last_of('/');
                             return test_name_of(file.substr(slash + 1, file.size() - slash - 6)) +
                                    (i.param.sized    ? "_SizedInstance"
                                     : i.param.window ? "_Window1MiB"
                                                      : "_WholeFile");
                         });

// Instances on different threads share only the dispatch slots and the
// tables. This is also the threaded test of the emulator presets, whose
// threads depend on the guest's C library.
TEST(CorpusOnThreads, EachStreamOnItsOwnThreadMatchesItsSignature) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const std::vector<CorpusEntry> &m = corpus_manifest();
    constexpr size_t kThreads = 4, kEvery = 4;  // every fourth stream: a few files per thread
    std::vector<std::string> failures(kThreads);
    std::vector<size_t> decoded(kThreads, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = t * kEvery; i < m.size(); i += kThreads * kEvery) {
                const HostLoopResult r = run_host_loop(read_file(corpus_path(m[i])));
                if (r.md5 != m[i].md5) failures[t] += m[i].file + ": " + r.summary() + "\n";
                ++decoded[t];
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        EXPECT_GT(decoded[t], 0u) << "thread " << t;
    }
}

}  // namespace
