// SPDX-License-Identifier: BSD-3-Clause
// Audio files written through libsndfile: the container follows the output's
// name, the sample width the stream's (8, 16 or 24 bits), the channel layout
// FLAC's standard one for 1 to 8 channels.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flacdec_cli {

enum class Container { Wav, W64, Rf64, Aiff, Caf, Raw };

// The container for an output name (by its extension, any case), or false
// when the extension names none. `raw` forces headerless PCM.
bool container_for(const std::string &name, bool raw, Container &container);
const char *container_extension(Container c);  // ".wav", ...

struct AudioFormat {
    uint32_t sampleRate = 0, channels = 0, bitsPerSample = 0;  // the stream's
    uint64_t totalSamples = 0;                                 // per channel; 0: unknown
};

// Bits per sample of the file: 8, 16 or 24.
unsigned container_bits(unsigned bitsPerSample);

class AudioWriter {
public:
    // Writes to `fd` (left open; the caller closes it). A pipe gets the
    // header that the stream's total length implies, since it cannot be
    // rewritten at the end.
    static std::unique_ptr<AudioWriter> open(int fd, Container container, const AudioFormat &format,
                                             std::string &error);
    ~AudioWriter();

    bool write(const int32_t *samples, size_t frames);  // interleaved, at the stream's width
    bool writeSilence(uint64_t frames);
    bool close(std::string &error);                     // completes the header
    const std::string &errorText() const { return error_; }

    struct PipeSink;  // virtual I/O that streams to a pipe

private:
    AudioWriter() = default;
    SNDFILE *file_ = nullptr;
    std::unique_ptr<PipeSink> pipe_;
    unsigned shift_ = 0;
    unsigned channels_ = 0;
    std::vector<int> scratch_;
    // 16-bit containers go to libsndfile as shorts, which it writes as they
    // are: no conversion pass and no small writes.
    bool shorts_ = false;
    std::vector<short> shortScratch_;
    // 24-bit samples in a little-endian container are packed here and
    // written as raw data bytes, for the same reason.
    bool packed24_ = false;
    std::vector<uint8_t> byteScratch_;
    std::string error_;
};

}  // namespace flacdec_cli
