// SPDX-License-Identifier: BSD-3-Clause
// A frame's first sample from its header's coded number: one rule for the
// decoder's position query, the frame probe and the bisection.
//
// A variable-block-size frame carries its first sample. A fixed-block-size
// frame carries its frame number, to be multiplied by the stream's fixed block
// size: the size its frames have, which STREAMINFO's maximum does not always
// state (it may overstate or understate it), and which the short last frame
// of a conforming stream does not have. Some early encoders also wrote sample
// numbers into fixed-block-size frames of streams whose STREAMINFO gives
// different minimum and maximum block sizes; such a number is taken as one
// where reading it as a frame number would place the frame past the stream's
// end or would not continue the frames before it, or, when neither the total
// nor the frames before tell, past any plausible length.
#pragma once

#include <cstdint>

#include "instance/instance.h"

namespace flacdec {

// What is known of the stream's numbering: STREAMINFO's block sizes and total
// (0 when unknown), and what its frames have shown so far.
struct StreamNumbering {
    uint32_t minBlock = 0;
    uint32_t maxBlock = 0;
    uint64_t totalSamples = 0;
    uint32_t firstFrameBlock = 0;  // block size of fixed-blocking frame number 0; 0 unknown
    bool samplesNumbered = false;  // fixed-blocking frames were seen to carry sample numbers
    bool framesNumbered = false;   // a fixed-blocking frame was seen to follow its frame number
};

// The frame delivered just before, when the decoder has one.
struct PreviousFrame {
    uint64_t codedNumber;
    uint64_t end;  // its first sample plus its samples
};

struct FramePosition {
    uint64_t firstSample;
    bool sampleNumber;  // a fixed-blocking frame's number field was taken as a sample number
    // ... on its size alone: what the next frame shows decides for the stream.
    bool bySizeAlone = false;
};

namespace numbering_detail {

// The fixed block size by which frame `number`, of `block` samples, is placed.
inline uint64_t fixed_block(const StreamNumbering &s, uint64_t number, uint32_t block) {
    if (s.firstFrameBlock != 0) return s.firstFrameBlock;
    // Equal: the usual case; larger: STREAMINFO understates the maximum, and
    // every frame but the last has the stream's block size.
    if (s.maxBlock == 0 || block >= s.maxBlock) return block;
    // Shorter than the stated maximum: the short last frame of a conforming
    // stream, or any frame of a stream whose STREAMINFO overstates it. Every
    // frame but the last has the stream's block size, so only the last is
    // placed by the maximum.
    if (s.totalSamples != 0) {
        const bool last = number <= s.totalSamples / s.maxBlock && number * s.maxBlock + block == s.totalSamples;
        return last ? s.maxBlock : block;
    }
    // Without a total: a stream that states one block size has it (its last
    // block may be shorter), and one whose minimum is the short last block
    // states that too.
    return s.minBlock == s.maxBlock || block == s.minBlock ? s.maxBlock : block;
}

// Only streams whose STREAMINFO gives different block sizes were written
// with sample numbers, and the number of a frame that is not the first is at
// least the smallest block.
inline bool may_hold_sample_number(const StreamNumbering &s, uint64_t number) {
    return number != 0 && s.minBlock != s.maxBlock && number >= s.minBlock;
}

// A frame number that puts its frame this far in, about 101 minutes at
// 44.1 kHz, is far more likely an early encoder's sample number: such a
// stream's numbers grow by a block per frame, so that any frame past its
// first seconds reads as one of hours. A frame number cannot put a frame
// past 2^36 samples at all: no count of a stream's samples reaches there.
inline constexpr uint64_t kPlausibleFrameNumberedSamples = uint64_t{1} << 28;
inline constexpr uint64_t kSampleCountLimit = uint64_t{1} << 36;

}  // namespace numbering_detail

inline FramePosition frame_position(const StreamNumbering &s, bool variableBlocking, uint64_t number, uint32_t block,
                                    const PreviousFrame *previous) {
    using namespace numbering_detail;
    if (variableBlocking) return {number, false};
    if (s.samplesNumbered && may_hold_sample_number(s, number)) return {number, true};
    // The next frame of the one delivered before starts where that one ended,
    // whatever its size and the stream's stated ones.
    if (previous && number == previous->codedNumber + 1) return {previous->end, false};
    // Wraps only for block sizes that a host set and no stream has.
    const uint64_t byFrame = number * fixed_block(s, number, block);
    if (may_hold_sample_number(s, number)) {
        if (s.totalSamples != 0 && byFrame >= s.totalSamples && number < s.totalSamples) return {number, true};
        if (previous && number == previous->end && byFrame != previous->end) return {number, true};
        if (byFrame >= kSampleCountLimit) return {number, true};
        // Without a total and without the frames before, only the size of
        // the number is left to tell.
        if (!s.framesNumbered && s.totalSamples == 0 && byFrame >= kPlausibleFrameNumberedSamples)
            return {number, true, true};
    }
    return {byFrame, false};
}

// The instance's knowledge: its stream information when `known` (the
// decoder consults it only once marked valid; the probe whenever it is set),
// and what its frames showed.
inline StreamNumbering stream_numbering(const FLACDecInstance *in, bool known) {
    StreamNumbering s;
    if (known) {
        s.minBlock = in->streamInfo.minBlockSize;
        s.maxBlock = in->streamInfo.maxBlockSize;
        s.totalSamples = in->streamInfo.totalSamples;
    }
    s.firstFrameBlock = in->progress.firstFrameBlock;
    s.samplesNumbered = in->progress.samplesNumbered != 0;
    s.framesNumbered = in->progress.framesNumbered != 0;
    return s;
}

}  // namespace flacdec
