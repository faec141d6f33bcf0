// The corpus check without GoogleTest, for builds that run on another
// processor (32-bit ARM under an emulator): every manifest file, whole and
// in 1 MiB windows, must decode to its signature and length.
#include <cstdio>

#include "support/corpus.h"
#include "support/host_loop.h"

using namespace flacdec_test;

int main() {
    if (!corpus_available()) {
        std::printf("skipped: %s\n", corpus_skip_message().c_str());
        return 0;
    }
    unsigned passed = 0, failed = 0;
    for (const CorpusEntry &e : corpus_manifest()) {
        const std::vector<uint8_t> file = read_file(corpus_path(e));
        for (size_t window : {size_t{0}, size_t{1} << 20}) {
            HostLoopOptions opt;
            opt.window = window;
            const HostLoopResult r = run_host_loop(file, opt);
            const bool ok = r.end == LoopEnd::EndOfInput && r.failures.empty() && r.crcMismatches == 0 &&
                            r.layoutViolations == 0 && r.md5 == e.md5 &&
                            (e.totalSamples == 0 || r.samplesPerChannel == e.totalSamples);
            if (ok) {
                ++passed;
            } else {
                ++failed;
                std::printf("FAILED %s (window %zu): md5 %s, %s\n", e.file.c_str(), window, r.md5.c_str(),
                            r.summary().c_str());
            }
        }
    }
    std::printf("%u passed, %u failed\n", passed, failed);
    return failed ? 1 : 0;
}
