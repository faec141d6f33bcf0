// SPDX-License-Identifier: BSD-3-Clause
// The walk over a stream's marker and metadata block headers, from the bytes
// alone; shared by the stream-header size and the seek-point search.
#pragma once

#include <cstdint>
#include <cstring>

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
    uint64_t body;      // offset of the body in the input
    uint32_t length;    // of the body
};

enum class HeaderWalk { Complete, Cut, NoMarker };

// Visits every metadata block whose body lies wholly in the input, in stream
// order. Complete: *reach is the offset of the first frame. Cut: the input
// ends before the metadata does; *reach is the input size the walk needs to
// go on (> size; 64-bit, since a chain of 24-bit lengths can pass 32 bits).
template <class Visit>
HeaderWalk walk_stream_header(const uint8_t *p, uint32_t size, uint64_t *reach, Visit &&visit) {
    const uint32_t marker = find_stream_marker(p, size);
    if (marker == size) return HeaderWalk::NoMarker;
    uint64_t pos = uint64_t{marker} + sizeof kStreamMarker;
    for (;;) {
        if (pos + kBlockHeaderBytes > size) {
            *reach = pos + kBlockHeaderBytes;
            return HeaderWalk::Cut;
        }
        const uint8_t *h = p + pos;
        const uint32_t length = (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
        const bool last = (h[0] & kLastBlockFlag) != 0;
        const uint64_t body = pos + kBlockHeaderBytes;
        pos = body + length;
        if (pos > size) {
            // Past a block that is not the last, the next header is needed too.
            *reach = last ? pos : pos + kBlockHeaderBytes;
            return HeaderWalk::Cut;
        }
        visit(MetadataBlockSpan{h[0] & kBlockTypeMask, body, length});
        if (last) {
            *reach = pos;
            return HeaderWalk::Complete;
        }
    }
}

}  // namespace flacdec
