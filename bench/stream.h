// SPDX-License-Identifier: BSD-3-Clause
// A workload: one FLAC file held in memory, with what every decoder under
// test needs to know about it before decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Zero bytes kept after the file: FFmpeg's parser reads up to 64 bytes past
// the end it is given.
constexpr size_t kPadding = 64;

struct Stream {
    std::string name;             // the file's name without its folder and ".flac"
    std::vector<uint8_t> bytes;   // the file, then kPadding zero bytes
    size_t size = 0;              // of the file alone
    uint32_t rate = 0, channels = 0, bits = 0, minBlock = 0, maxBlock = 0;
    uint64_t frames = 0;          // samples per channel, from STREAMINFO
    size_t audioOffset = 0;       // the first frame's byte
    const uint8_t *data() const { return bytes.data(); }
    const uint8_t *streaminfo() const { return bytes.data() + 8; }  // the 34-byte block body
    uint64_t channelSamples() const { return frames * channels; }
};

bool load_stream(const std::string &path, Stream &stream, std::string &why);

// How a decoder lays out interleaved PCM: container bytes per sample (2 or 4)
// and the left shift from the stream's own sample value.
struct Layout {
    unsigned width = 2, shift = 0;
};

// The layout flacdec writes (planar) and its host benchmark interleaves:
// up to 16 bits scaled to 16, deeper aligned to 24 bits in 32-bit words.
Layout flacdec_layout(uint32_t bits);

// Receives every block of interleaved PCM a decoder produces, in order.
class Sink {
public:
    virtual void put(const void *interleaved, uint32_t frames) = 0;

protected:
    ~Sink() = default;
};

}  // namespace bench
