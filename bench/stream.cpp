// SPDX-License-Identifier: BSD-3-Clause
#include "stream.h"

#include <fstream>

#include "flacdec.h"
#include "metadata/stream_info.h"

namespace bench {

// Returns false with the reason in `why`; the stream may be partly filled by then, so use it only
// after true.
bool load_stream(const std::string &path, Stream &s, std::string &why) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opening at the end makes the position the file's size; a failed open and a failed tellg both
    // give -1.
    const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (end < 0) {
        why = "cannot open " + path;
        return false;
    }
    s.size = static_cast<size_t>(end);
    s.bytes.assign(s.size + kPadding, 0);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(s.bytes.data()), end)) {
        why = "cannot read " + path;
        return false;
    }
    const size_t slash = path.find_last_of('/');
    s.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // A file named just ".flac" keeps its name, since stripping it would leave nothing.
    if (s.name.size() > 5 && s.name.compare(s.name.size() - 5, 5, ".flac") == 0) s.name.resize(s.name.size() - 5);
    const uint8_t *p = s.data();
    // "fLaC", then STREAMINFO first, as the format demands.
    if (s.size < 42 || p[0] != 'f' || p[1] != 'L' || p[2] != 'a' || p[3] != 'C' || (p[4] & 0x7f) != 0) {
        why = path + ": not a FLAC file starting with STREAMINFO";
        return false;
    }
    FLACDecStreamInfo si{};
    // The 42-byte minimum above covers marker (4), block header (4) and this body (34).
    flacdec::decode_stream_info(s.streaminfo(), si);
    s.minBlock = si.minBlockSize;
    s.maxBlock = si.maxBlockSize;
    s.rate = si.sampleRate;
    s.channels = si.channels;
    s.bits = si.bitsPerSample;
    s.frames = si.totalSamples;
    uint32_t needed = 0, err = 0;
    if (FLACDec_GetStreamHeaderSize(p, static_cast<uint32_t>(s.size), &needed, &err) != 0) {
        why = path + ": the stream header does not parse (error " + std::to_string(err) + ")";
        return false;
    }
    s.audioOffset = needed;
    // FLAC uses zero for an unknown length, and a backend could not check its decoded total
    // against that.
    if (s.frames == 0) {
        why = path + ": STREAMINFO holds no sample count";
        return false;
    }
    return true;
}

Layout flacdec_layout(uint32_t bits) {
    if (bits <= 16) return {2, 16 - bits};
    // Shifts up to the next whole byte: 20 bits give 4, while 24 give 0 through the outer
    // remainder.
    return {4, (8 - bits % 8) % 8};
}

}  // namespace bench
