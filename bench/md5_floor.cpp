// SPDX-License-Identifier: BSD-3-Clause
// The floor of a flacdec decode: the time libcrypto's MD5 (the command's)
// takes over the PCM a
// stream decodes to (FLAC's signature is one hash over every sample in
// order, so no number of threads goes below it). Reads a WAVE file's data
// chunk (or, with --bytes, a count of zero bytes) into memory and prints the
// best of several hashes: the CPU time (which a busy machine does not
// stretch), the wall time, in seconds, and a part of the digest.
//     md5_floor FILE.wav [REPEATS]     md5_floor --bytes N [REPEATS]
#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The data chunk of a RIFF/WAVE or RF64 file: every byte after its header.
std::vector<unsigned char> wave_data(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 12; at + 8 <= f.size();) {
        const size_t size = f[at + 4] | (f[at + 5] << 8) | (f[at + 6] << 16) | (size_t{f[at + 7]} << 24);
        if (std::memcmp(&f[at], "data", 4) == 0) return {f.begin() + at + 8, f.end()};
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: md5_floor FILE.wav [REPEATS] | --bytes N [REPEATS]\n");
        return 2;
    }
    const bool count = std::strcmp(argv[1], "--bytes") == 0;
    if (count && argc < 3) return 2;
    std::vector<unsigned char> data =
        count ? std::vector<unsigned char>(std::strtoull(argv[2], nullptr, 10), 0) : wave_data(argv[1]);
    const int repeats = argc > (count ? 3 : 2) ? std::atoi(argv[count ? 3 : 2]) : 5;
    if (data.empty()) {
        std::fprintf(stderr, "md5_floor: no samples in %s\n", argv[1]);
        return 1;
    }
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    double best = 1e9, bestCpu = 1e9;
    unsigned char digest[16];
    for (int i = 0; i < std::max(1, repeats); ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu();
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        unsigned size = 0;
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) return 1;
        // In blocks, as the decoder hands the samples on.
        for (size_t at = 0; at < data.size(); at += size_t{1} << 20)
            EVP_DigestUpdate(ctx, data.data() + at, std::min(data.size() - at, size_t{1} << 20));
        EVP_DigestFinal_ex(ctx, digest, &size);
        EVP_MD_CTX_free(ctx);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        bestCpu = std::min(bestCpu, cpu() - c0);
    }
    // The digest is printed too, so that the hash cannot be left out.
    std::printf("%.6f %.6f %02x%02x\n", bestCpu, best, digest[0], digest[1]);
    return 0;
}
