// SPDX-License-Identifier: BSD-3-Clause
// Runs a fuzz target without libFuzzer: over the files named (every file of
// a folder named), and over deterministic mutations of them (byte changes,
// bit flips, cuts, repeats).
//   fuzz_<target>_replay [--mutations N] [--seed S] [--max-len N] FILE|FOLDER...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, unsigned long size);

namespace {

std::vector<unsigned char> mutate(std::vector<unsigned char> d, std::mt19937 &rng) {
    if (d.empty()) return d;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        const size_t p = rng() % d.size();
        switch (rng() % 5) {
        case 0: d[p] = static_cast<unsigned char>(rng()); break;
        case 1: d[p] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
        case 2: d.resize(p + 1); break;
        case 3: {  // repeat a piece
            const size_t n = std::min<size_t>(d.size() - p, 1 + rng() % 64);
            std::vector<unsigned char> piece(d.begin() + static_cast<long>(p), d.begin() + static_cast<long>(p + n));
            d.insert(d.begin() + static_cast<long>(rng() % d.size()), piece.begin(), piece.end());
            break;
        }
        default: d[p] = (rng() & 1) ? 0xFF : 0x00; break;
        }
        if (d.empty()) break;
    }
    return d;
}

}  // namespace

int main(int argc, char **argv) {
    int mutations = 0;
    unsigned seed = 1;
    size_t maxLen = 200000;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mutations") && i + 1 < argc) {
            mutations = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (!std::strcmp(argv[i], "--max-len") && i + 1 < argc) {
            maxLen = std::strtoul(argv[++i], nullptr, 10);
        } else if (std::filesystem::is_directory(argv[i])) {
            std::vector<std::string> inFolder;
            for (const auto &e : std::filesystem::directory_iterator(argv[i]))
                if (e.is_regular_file()) inFolder.push_back(e.path().string());
            std::sort(inFolder.begin(), inFolder.end());
            files.insert(files.end(), inFolder.begin(), inFolder.end());
        } else {
            files.push_back(argv[i]);
        }
    }
    std::mt19937 rng(seed);
    size_t runs = 0;
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot open %s\n", f.c_str());
            return 2;
        }
        std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keep runs short: the start of a file holds the metadata and many frames.
        if (d.size() > maxLen) d.resize(maxLen);
        std::fprintf(stderr, "%s\n", f.c_str());  // names the input that a failure stops at
        LLVMFuzzerTestOneInput(d.data(), d.size());
        ++runs;
        for (int m = 0; m < mutations; ++m, ++runs) {
            const std::vector<unsigned char> v = mutate(d, rng);
            LLVMFuzzerTestOneInput(v.data(), v.size());
        }
    }
    std::printf("fuzz replay: %zu inputs, no failure\n", runs);
    return 0;
}
