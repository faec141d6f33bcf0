// SPDX-License-Identifier: BSD-3-Clause
// The walk over a stream's marker and metadata block headers, from the bytes
// alone; shared by the stream-header size and the seek-point search.
#pragma once

#include <cstdint>
#include <cstring>

#include "flacdec.h"
#include "frame/frame_header_parse.h"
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

// Damaged: the chain turned impossible after a valid STREAMINFO; the
// metadata is taken to end at the last sound block, and frames are to be
// searched for from there.
enum class HeaderWalk { Complete, Damaged, Cut, NoMarker };

namespace header_walk_detail {

inline uint32_t be(const uint8_t *p, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A STREAMINFO body whose values the decoder accepts, as the stream
// information a frame header is checked against.
inline bool stream_info_from_body(const uint8_t *b, uint32_t length, FLACDecStreamInfo *si) {
    if (length < kStreamInfoBytes) return false;
    *si = FLACDecStreamInfo{};
    si->minBlockSize = be(b, 2);
    si->maxBlockSize = be(b + 2, 2);
    si->minFrameSize = be(b + 4, 3);
    si->maxFrameSize = be(b + 7, 3);
    si->sampleRate = be(b + 10, 3) >> 4;
    si->channels = ((b[12] >> 1) & 7u) + 1;
    const uint32_t bitsField = ((b[12] & 1u) << 4) | (b[13] >> 4);
    si->bitsPerSample = bitsField + 1;
    si->totalSamples = (uint64_t{b[13] & 0x0Fu} << 32) | be(b + 14, 4);
    return si->minBlockSize >= 16 && si->maxBlockSize >= 16 && si->sampleRate != 0 && si->sampleRate <= 655350 &&
           bitsField >= 3 && bitsField <= 23;
}

// A block no sound chain holds once a valid STREAMINFO is known: a second
// STREAMINFO, or the type the format forbids.
inline bool impossible_block(uint32_t type) { return type == kBlockStreamInfo || type == kBlockInvalid; }

}  // namespace header_walk_detail

// How the chain of block headers runs, without visiting anything.
struct ChainShape {
    HeaderWalk walk = HeaderWalk::Cut;
    uint64_t reach = 0;  // as walk_stream_header reports it
};

// Whether a frame header that the stream's information accepts begins at
// `at`, or the input ends before that can be told.
inline bool frame_at(const uint8_t *p, uint32_t size, uint64_t at, const FLACDecStreamInfo &si) {
    ParsedFrameHeader h;
    const uint32_t left = static_cast<uint32_t>(size - at);
    if (left < 2 || p[at] != 0xFF) return left < 2;
    const Status st = parse_frame_header_bytes(p + at, left, &si, &h);
    return st == Status::ok || st == Status::cut;
}

// `inputIsWhole`: the input ends where the stream ends, so a block that runs
// past it is damage, not a cut.
inline ChainShape chain_shape(const uint8_t *p, uint32_t size, uint64_t pos, bool inputIsWhole) {
    using namespace header_walk_detail;
    FLACDecStreamInfo si{};
    bool haveStreamInfo = false;
    // The end of the last sound block before the first impossible one.
    bool impossible = false;
    uint64_t soundEnd = 0;
    for (;;) {
        uint64_t cutReach;
        if (pos + kBlockHeaderBytes > size) {
            cutReach = pos + kBlockHeaderBytes;
        } else {
            const uint8_t *h = p + pos;
            const uint32_t type = h[0] & kBlockTypeMask;
            const uint32_t length = be(h + 1, 3);
            const bool last = (h[0] & kLastBlockFlag) != 0;
            const uint64_t body = pos + kBlockHeaderBytes;
            const uint64_t end = body + length;
            if (haveStreamInfo && !impossible && impossible_block(type)) {
                impossible = true;
                soundEnd = pos;
            }
            if (end > size) {
                // Past a block that is not the last, the next header is needed too.
                cutReach = last ? end : end + kBlockHeaderBytes;
            } else {
                if (type == kBlockStreamInfo && !haveStreamInfo) haveStreamInfo = stream_info_from_body(p + body, length, &si);
                if (last) {
                    // A chain with an impossible block is sound only when a
                    // frame follows where it ends.
                    if (impossible && end < size && !frame_at(p, size, end, si)) return {HeaderWalk::Damaged, soundEnd};
                    return {HeaderWalk::Complete, end};
                }
                pos = end;
                continue;
            }
        }
        if (impossible) return {HeaderWalk::Damaged, soundEnd};
        // The input is the whole stream and the chain runs past it.
        if (inputIsWhole && haveStreamInfo) return {HeaderWalk::Damaged, pos};
        return {HeaderWalk::Cut, cutReach};
    }
}

// Visits every metadata block whose body lies wholly in the input, in stream
// order. Complete: *reach is the offset of the first frame. Damaged: the
// chain turned impossible (see chain_shape); the blocks before the last sound
// one's end are visited and *reach is that end, where frames are to be
// searched for. Cut: the input ends before the metadata does; *reach is the
// input size the walk needs to go on (> size; 64-bit, since a chain of 24-bit
// lengths can pass 32 bits).
template <class Visit>
HeaderWalk walk_stream_header(const uint8_t *p, uint32_t size, uint64_t *reach, bool inputIsWhole, Visit &&visit) {
    const uint32_t marker = find_stream_marker(p, size);
    if (marker == size) return HeaderWalk::NoMarker;
    const uint64_t first = uint64_t{marker} + sizeof kStreamMarker;
    const ChainShape shape = chain_shape(p, size, first, inputIsWhole);
    *reach = shape.reach;
    if (shape.walk == HeaderWalk::Cut) return shape.walk;
    for (uint64_t pos = first; pos < shape.reach;) {
        const uint8_t *h = p + pos;
        const uint32_t length = header_walk_detail::be(h + 1, 3);
        visit(MetadataBlockSpan{h[0] & kBlockTypeMask, pos + kBlockHeaderBytes, length});
        pos += kBlockHeaderBytes + length;
    }
    return shape.walk;
}

}  // namespace flacdec
