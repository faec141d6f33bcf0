// SPDX-License-Identifier: BSD-3-Clause
// Runs Debian's `flac` and `metaflac` tools (argument vectors, never a shell)
// and reads back what they wrote; plus a plain walk over a FLAC file's
// metadata blocks, so that tests can find STREAMINFO and the first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/pcm.h"

namespace flacdec_test {

bool flac_available();      // `flac` on PATH
bool metaflac_available();  // `metaflac` on PATH
std::string flac_skip_message();
std::string metaflac_skip_message();

struct EncodeResult {
    bool ok = false;
    std::string message;        // why it failed: the command line and exit code
    std::vector<uint8_t> flac;  // the encoded file
};

// Encodes `pcm` (handed over as WAVE on standard input) with the given
// encoder options, e.g. {"-8", "--lax", "-l", "32"}.
EncodeResult encode_flac(const Pcm &pcm, const std::vector<std::string> &options);

// Runs `metaflac <options> FILE` on a copy of `flac` and returns the edited file.
EncodeResult edit_with_metaflac(const std::vector<uint8_t> &flac, const std::vector<std::string> &options);

// A path under temp_dir() that no other call of this process has returned.
std::string unique_temp_path(const std::string &suffix);

struct MetadataBlock {
    unsigned type = 0;
    size_t offset = 0;  // of its four-byte header
    size_t length = 0;  // of its body
    bool last = false;
};

struct FlacFileFacts {
    uint32_t minBlock = 0, maxBlock = 0, minFrame = 0, maxFrame = 0;
    uint32_t rate = 0, channels = 0, bits = 0;
    uint64_t totalSamples = 0;
    std::string md5;          // STREAMINFO's signature, 32 hex digits
    std::vector<MetadataBlock> blocks;
    size_t firstFrame = 0;    // offset of the byte after the last metadata block
};

// nullopt unless the file starts with "fLaC", a STREAMINFO block and a
// complete chain of metadata blocks.
std::optional<FlacFileFacts> read_flac_facts(const std::vector<uint8_t> &flac);

}  // namespace flacdec_test
