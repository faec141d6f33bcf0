// SPDX-License-Identifier: BSD-3-Clause
// Cuts fuzz seeds from the corpus: for every FLAC file of a folder, its
// metadata (the metadata and header-size targets), its metadata and first
// frames (the targets on the parsing path, the codec-data target and the
// element's) and its first frames behind the 28 bytes of stream information
// that the external-stream-info target reads first. Seeds stay below the
// fuzz runs' 64 KiB input limit.
//   fuzz_make_seeds CORPUS_FOLDER OUT_FOLDER
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flacdec.h"
#include "metadata/stream_info.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxLen = 65536;
// Whole frames up to about this many bytes (one frame at least): small
// inputs keep the fuzzer at thousands of runs a second.
constexpr size_t kFrameBytes = 2048;

void write(const fs::path &dir, const std::string &name, const uint8_t *p, size_t n) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(p), static_cast<long>(n));
}

void put_le32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The end of the first frames after the header: whole frames until they
// hold kFrameBytes, found by decoding them.
size_t frames_end(const std::vector<uint8_t> &d, size_t header) {
    uint32_t size = 0, err = 0;
    FLACDec_GetInstanceSize(&size, &err);
    std::vector<uint8_t> out(8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL);
    auto *in = static_cast<FLACDecInstance *>(std::malloc(size));  // as a host allocates it
    FLACDec_Create(in, &err);
    FLACDec_Init(in, &err);
    size_t pos = 0;
    while (pos < d.size()) {
        uint32_t used = 0, outSize = static_cast<uint32_t>(out.size()), samples = 0;
        const uint32_t r = FLACDec_DecodeFrame(in, d.data() + pos, static_cast<uint32_t>(d.size() - pos), &used,
                                               out.data(), &outSize, &samples, &err, nullptr);
        if ((r != 0 && r != 1) || used == 0) break;
        pos += used;
        if (pos >= header + kFrameBytes) break;
    }
    std::free(in);
    return std::max(pos, header);
}

// The words the external-stream-info target sets, in its order, from a
// STREAMINFO body that follows the marker as the first block.
std::vector<uint8_t> control_words(const uint8_t *body) {
    FLACDecStreamInfo si{};
    flacdec::decode_stream_info(body, si);
    std::vector<uint8_t> c;
    put_le32(c, si.channels);
    put_le32(c, si.minBlockSize);
    put_le32(c, si.maxBlockSize);
    put_le32(c, si.sampleRate);
    put_le32(c, si.minFrameSize);
    put_le32(c, si.maxFrameSize);
    put_le32(c, si.bitsPerSample);
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER OUT_FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".flac") files.push_back(it->path());
    if (ec) {
        std::fprintf(stderr, "%s: cannot read the corpus folder %s: %s\n", argv[0], argv[1], ec.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());
    const fs::path out = argv[2];
    size_t made = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint32_t header = 0, err = 0;
        if (FLACDec_GetStreamHeaderSize(d.data(), static_cast<uint32_t>(d.size()), &header, &err) != 0) continue;
        const std::string name = std::to_string(i);
        for (const char *t : {"metadata", "header_size"}) write(out / t, name, d.data(), std::min(size_t{header}, kMaxLen));
        const size_t end = frames_end(d, header);
        const size_t head = std::min(end, kMaxLen);
        for (const char *t : {"decode", "wrapper", "differential", "seek", "reposition", "layout", "sized", "codec_data",
                              "element"})
            write(out / t, name, d.data(), head);
        // The marker at 0 and STREAMINFO first, as the corpus files have them.
        if (d.size() >= 42 && (d[4] & 0x7F) == 0) {
            std::vector<uint8_t> ext = control_words(d.data() + 8);
            ext.insert(ext.end(), d.begin() + header, d.begin() + static_cast<long>(std::min(end, header + kMaxLen - 28)));
            write(out / "external", name, ext.data(), ext.size());
        }
        ++made;
    }
    std::printf("seeds from %zu of %zu files in %s\n", made, files.size(), argv[2]);
    return made ? 0 : 1;
}
