// SPDX-License-Identifier: BSD-3-Clause
// The chain of metadata blocks over a host's bytes: the marker, each block's
// header, and the walk from one block to the next. Every walk over bytes
// (the stream header's shape, codec data, the command's listing) steps with
// these.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/big_endian.h"
#include "metadata/metadata_format.h"

namespace flacdec {

// Offset of the first complete marker, or size when there is none.
inline uint32_t find_stream_marker(const uint8_t *p, uint32_t size) {
    for (uint32_t i = 0; i + sizeof kStreamMarker <= size; ++i) {
        if (p[i] == kStreamMarker[0] && std::memcmp(p + i, kStreamMarker, sizeof kStreamMarker) == 0) return i;
    }
    return size;
}

struct MetadataBlockSpan {
    uint32_t type;      // the block type, without the last-block flag
    bool last;          // the last-block flag
    uint64_t header;    // offset of the block header in the input
    uint64_t body;      // offset of the body
    uint32_t length;    // of the body
    uint64_t end() const { return body + length; }
};

// The block whose header begins at `pos` (its kBlockHeaderBytes bytes must
// lie in the input); its body may run past the input's end.
inline MetadataBlockSpan block_at(const uint8_t *p, uint64_t pos) {
    const uint8_t *h = p + pos;
    return {h[0] & kBlockTypeMask, (h[0] & kLastBlockFlag) != 0, pos, pos + kBlockHeaderBytes, be(h + 1, 3)};
}

// The block at `pos` when it is a STREAMINFO block that lies whole in the
// first `size` bytes and is long enough to hold the record: what a stream
// header begins with.
inline bool stream_info_block_at(const uint8_t *p, uint64_t size, uint64_t pos, MetadataBlockSpan *b) {
    if (pos + kBlockHeaderBytes > size) return false;
    *b = block_at(p, pos);
    return b->end() <= size && b->type == kBlockStreamInfo && b->length >= kStreamInfoBytes;
}

// Where a walk over whole blocks stopped: after a block with the last-block
// flag (`last`), or at `pos`, the first block that the input does not hold
// whole (the input's end when it ends between blocks).
struct ChainStop {
    uint64_t pos;
    bool last;
};

// Visits, in stream order from `pos`, every block that lies whole in the
// first `size` bytes, up to the one with the last-block flag.
template <class Visit>
ChainStop visit_blocks(const uint8_t *p, uint64_t size, uint64_t pos, Visit &&visit) {
    while (pos + kBlockHeaderBytes <= size) {
        const MetadataBlockSpan b = block_at(p, pos);
        if (b.end() > size) break;
        visit(b);
        if (b.last) return {b.end(), true};
        pos = b.end();
    }
    return {pos, false};
}

}  // namespace flacdec
