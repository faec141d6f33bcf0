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

    // `frames` frames in the tool's layout (pcm_format.h).
    bool write(const uint8_t *pcm, size_t frames);
    bool writeSilence(uint64_t frames);
    bool close(std::string &error);                     // completes the header
    const std::string &errorText() const { return error_; }

    struct PipeSink;  // virtual I/O that streams to a pipe

private:
    AudioWriter() = default;
    SNDFILE *file_ = nullptr;
    std::unique_ptr<PipeSink> pipe_;
    bool fail();
    unsigned width_ = 0;  // bytes per sample
    unsigned channels_ = 0;
    // How the layout's bytes reach libsndfile: as the file's data bytes
    // (little-endian containers), flipped to unsigned (RIFF's 8-bit), as
    // native shorts (16-bit big-endian containers, which libsndfile swaps),
    // or as full-scale ints (the rest).
    enum class Path { Raw, Unsigned8, Shorts, Ints } path_ = Path::Ints;
    std::vector<uint8_t> byteScratch_;
    std::vector<int> intScratch_;
    std::string error_;
};

}  // namespace flacdec_cli
