// SPDX-License-Identifier: BSD-3-Clause
// What the tool reports about a stream beyond the decoder's queries: the
// STREAMINFO fields (frame sizes, total samples, MD5) and the seek table's
// size, read from the metadata block headers that the first window holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flacdec.h"

namespace flacdec_cli {

// One metadata block as --info lists it.
struct MetadataBlock {
    unsigned type = 0;     // 0 STREAMINFO ... 6 PICTURE, 7-126 reserved
    uint64_t offset = 0;   // of its 4-byte block header in the stream
    uint32_t length = 0;   // of its body
    // SEEKTABLE
    uint32_t seekPoints = 0, placeholders = 0;
    // VORBIS_COMMENT: the vendor string and the comments in their order, as
    // stored ("NAME=value", repeated names included); at most kMaxComments
    // kept, `comments` counts them all.
    std::string vendor;
    std::vector<std::string> commentList;
    uint32_t comments = 0;
    // APPLICATION: the four-byte id
    std::string application;
    // PICTURE
    uint32_t pictureType = 0, width = 0, height = 0, depth = 0, colors = 0, dataLength = 0;
    std::string mime, description;
    // CUESHEET
    std::string catalog;
    uint32_t tracks = 0;
    bool cd = false;
    bool malformed = false;  // its body does not hold what its type says
};

constexpr uint32_t kMaxComments = 65536;

const char *block_type_name(unsigned type);   // "STREAMINFO", ..., "RESERVED"
const char *picture_type_name(uint32_t type);  // "front cover", ...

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
    // Every block, in order (shared: headers are copied by value).
    std::shared_ptr<const std::vector<MetadataBlock>> blocks;
};

// STREAMINFO's fields into the header (the signature's presence too), from
// a record the library filled.
void set_stream_info(const FLACDecStreamInfo &si, StreamHeader &h);

// Reads the stream header from bytes that hold the marker and every metadata
// block (the walk the decoder's FLACDec_GetStreamHeaderSize reported complete).
// False when the first block is not a STREAMINFO of at least 34 bytes.
// `damaged`: the chain is known to be damaged right after these bytes (the
// end of its last sound block): it ends at `size`, without a last block.
bool read_stream_header(const uint8_t *data, size_t size, StreamHeader &header, bool damaged = false);

// Where the sound blocks end in a whole input that ends inside its metadata
// (a block whose length runs past the input's end): the offset of the first
// block that does not fit. 0 when not even a STREAMINFO block fits before it.
uint64_t metadata_end_before_cut(const uint8_t *data, size_t size);

}  // namespace flacdec_cli
