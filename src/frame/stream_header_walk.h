// SPDX-License-Identifier: BSD-3-Clause
// The walk over a stream's marker and metadata block headers, from the bytes
// alone; shared by the stream-header size, the seek-point search and the
// driver's first call. It lives with the frames because a damaged chain is
// judged by whether a frame header follows it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "flacdec.h"
#include "frame/frame_header_parse.h"
#include "metadata/metadata_chain.h"
#include "metadata/metadata_format.h"
#include "metadata/stream_info.h"

namespace flacdec {

// Damaged: the chain turned impossible after a valid STREAMINFO; the
// metadata is taken to end at the last sound block, and frames are to be
// searched for from there.
enum class HeaderWalk { Complete, Damaged, Cut, NoMarker };

// A block no sound chain holds once a valid STREAMINFO is known: a second
// STREAMINFO, or the type the format forbids.
inline bool impossible_block(uint32_t type) { return type == kBlockStreamInfo || type == kBlockInvalid; }

// How the chain of block headers runs, without visiting anything.
struct ChainShape {
    HeaderWalk walk = HeaderWalk::Cut;
    uint64_t reach = 0;  // as walk_stream_header reports it
};

// Whether a frame header that the stream's information accepts begins at
// `at`, or the input ends before that can be told.
inline bool frame_at(const uint8_t *p, uint64_t size, uint64_t at, const FLACDecStreamInfo &si) {
    ParsedFrameHeader h;
    // A header is a few bytes: what lies past 4 GiB of them tells nothing more.
    const uint32_t left = static_cast<uint32_t>(std::min<uint64_t>(size - at, UINT32_MAX));
    if (left < 2 || p[at] != kSyncFirstByte) return left < 2;
    const Status st = parse_frame_header_bytes(p + at, left, &si, &h);
    return st == Status::ok || st == Status::cut;
}

// `inputIsWhole`: the input ends where the stream ends, so a block that runs
// past it is damage, not a cut.
inline ChainShape chain_shape(const uint8_t *p, uint64_t size, uint64_t pos, bool inputIsWhole) {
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
            const MetadataBlockSpan b = block_at(p, pos);
            if (haveStreamInfo && !impossible && impossible_block(b.type)) {
                impossible = true;
                soundEnd = pos;
            }
            if (b.end() > size) {
                // Past a block that is not the last, the next header is needed too.
                cutReach = b.last ? b.end() : b.end() + kBlockHeaderBytes;
            } else {
                if (b.type == kBlockStreamInfo && !haveStreamInfo)
                    haveStreamInfo = b.length >= kStreamInfoBytes && read_stream_info(p + b.body, si) == Status::ok;
                if (b.last) {
                    // A chain with an impossible block is sound only when a
                    // frame follows where it ends.
                    if (impossible && b.end() < size && !frame_at(p, size, b.end(), si))
                        return {HeaderWalk::Damaged, soundEnd};
                    return {HeaderWalk::Complete, b.end()};
                }
                pos = b.end();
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
// lengths can pass 32 bits). The input may be longer than 4 GiB (a mapped
// file whose chain of large PADDING blocks passes 2^32 bytes): the walk reads
// block headers and STREAMINFO alone, never the other bodies; the marker is
// looked for in the first 4 GiB.
template <class Visit>
HeaderWalk walk_stream_header(const uint8_t *p, uint64_t size, uint64_t *reach, bool inputIsWhole, Visit &&visit) {
    const uint32_t searched = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
    const uint32_t marker = find_stream_marker(p, searched);
    if (marker == searched) return HeaderWalk::NoMarker;
    const uint64_t first = uint64_t{marker} + sizeof kStreamMarker;
    const ChainShape shape = chain_shape(p, size, first, inputIsWhole);
    *reach = shape.reach;
    if (shape.walk == HeaderWalk::Cut) return shape.walk;
    // Every block before the reach lies whole in the input, as chain_shape
    // found it: no check is repeated (the loop is written out rather than
    // visit_blocks, which keeps the driver's frame path, that this is
    // inlined into, as it compiled before).
    for (uint64_t pos = first; pos < shape.reach;) {
        const MetadataBlockSpan b = block_at(p, pos);
        visit(b);
        pos = b.end();
    }
    return shape.walk;
}

}  // namespace flacdec
