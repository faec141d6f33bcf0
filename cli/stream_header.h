// SPDX-License-Identifier: BSD-3-Clause
// What the tool reports about a stream beyond the decoder's queries: the
// STREAMINFO fields (frame sizes, total samples, MD5) and the seek table's
// size, read from the metadata block headers that the first window holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flacdec_cli {

struct StreamHeader {
    uint32_t minBlockSize = 0, maxBlockSize = 0;
    uint32_t minFrameSize = 0, maxFrameSize = 0;  // 0: unknown
    uint32_t sampleRate = 0, channels = 0, bitsPerSample = 0;
    uint64_t totalSamples = 0;                    // 0: unknown
    uint8_t md5[16] = {};
    bool hasMd5 = false;                          // the signature is not all zero
    uint32_t seekPoints = 0;                      // over all SEEKTABLE blocks
    uint32_t metadataBlocks = 0;
    uint64_t firstFrameOffset = 0;
};

// Reads the stream header from bytes that hold the marker and every metadata
// block (the walk the decoder's FLACDec_GetStreamHeaderSize reported complete).
// False when the first block is not a STREAMINFO of at least 34 bytes.
bool read_stream_header(const uint8_t *data, size_t size, StreamHeader &header);

}  // namespace flacdec_cli
