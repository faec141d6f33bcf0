// SPDX-License-Identifier: BSD-3-Clause
#include "stream_header.h"

#include <cstring>

namespace flacdec_cli {

namespace {

constexpr size_t kStreamInfoBytes = 34;
constexpr size_t kSeekPointBytes = 18;
constexpr unsigned kStreamInfoType = 0, kSeekTableType = 3;

uint64_t big_endian(const uint8_t *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void read_stream_info(const uint8_t *p, StreamHeader &h) {
    h.minBlockSize = static_cast<uint32_t>(big_endian(p, 2));
    h.maxBlockSize = static_cast<uint32_t>(big_endian(p + 2, 2));
    h.minFrameSize = static_cast<uint32_t>(big_endian(p + 4, 3));
    h.maxFrameSize = static_cast<uint32_t>(big_endian(p + 7, 3));
    const uint64_t packed = big_endian(p + 10, 8);  // rate 20, channels 3, bits 5, total 36
    h.sampleRate = static_cast<uint32_t>(packed >> 44);
    h.channels = static_cast<uint32_t>((packed >> 41) & 7) + 1;
    h.bitsPerSample = static_cast<uint32_t>((packed >> 36) & 31) + 1;
    h.totalSamples = packed & ((uint64_t{1} << 36) - 1);
    std::memcpy(h.md5, p + 18, 16);
    h.hasMd5 = false;
    for (uint8_t b : h.md5) h.hasMd5 = h.hasMd5 || b != 0;
}

}  // namespace

bool read_stream_header(const uint8_t *data, size_t size, StreamHeader &h) {
    h = StreamHeader{};
    size_t pos = 0;
    while (pos + 4 <= size && std::memcmp(data + pos, "fLaC", 4) != 0) ++pos;
    if (pos + 4 > size) return false;
    pos += 4;
    bool last = false;
    while (!last && pos + 4 <= size) {
        const unsigned type = data[pos] & 0x7F;
        last = (data[pos] & 0x80) != 0;
        const size_t length = static_cast<size_t>(big_endian(data + pos + 1, 3));
        const size_t body = pos + 4;
        if (body + length > size) return false;
        if (h.metadataBlocks == 0) {
            if (type != kStreamInfoType || length < kStreamInfoBytes) return false;
            read_stream_info(data + body, h);
        } else if (type == kSeekTableType) {
            h.seekPoints += static_cast<uint32_t>(length / kSeekPointBytes);
        }
        ++h.metadataBlocks;
        pos = body + length;
    }
    h.firstFrameOffset = pos;
    return last;
}

}  // namespace flacdec_cli
