// SPDX-License-Identifier: BSD-3-Clause
// --skip and --until: positions as flac accepts them (samples, or
// [mm:]ss[.sss]; --until also -POS from the end and +POS after --skip),
// resolved against the stream, and the frame that holds the first sample of
// the range, found through the seek table and by bisection.
#pragma once

#include <cstdint>
#include <string>

#include "flacdec.h"
#include "stream_header.h"

namespace flacdec_cli {

struct SamplePosition {
    bool given = false;
    char sign = 0;          // '-': from the end; '+': after --skip (--until only)
    bool inSamples = true;  // else seconds
    uint64_t samples = 0;
    double seconds = 0;
};

// False with *why for text that is no position (or a sign --skip does not take).
bool parse_position(const std::string &text, bool isUntil, SamplePosition &out, std::string &why);

// The range [*first, *end) in samples per channel; false with *why when it
// is empty or lies beyond the stream.
bool resolve_range(const SamplePosition &skip, const SamplePosition &until, const StreamHeader &h, uint64_t *first,
                   uint64_t *end, std::string &why);

struct RangeStart {
    uint64_t offset = 0;       // of the frame that holds the target (or one before it)
    uint64_t firstSample = 0;  // its first sample
    bool viaSeekTable = false;
    uint32_t reads = 0;        // by the bisection
};

// Finds where decoding must start for `target`: the seek table's point at or
// before it (from the stream header bytes, which end where the metadata
// does: at its last sound block when the chain is damaged), then bisection
// from there over the file's bytes, read with pread. `probe` holds the
// stream's information; maxFrameSize (0: unknown) sizes the bisection's
// window.
bool locate_sample(int fd, uint64_t fileSize, const uint8_t *header, uint64_t headerSize,
                   uint32_t maxFrameSize, const FLACDecInstance *probe, uint64_t target, RangeStart &out,
                   std::string &why);

}  // namespace flacdec_cli
