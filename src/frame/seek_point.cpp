// SPDX-License-Identifier: BSD-3-Clause
// The seek point for a target sample, straight from the stream header bytes a
// host keeps: no instance, no reader.
#include "common/big_endian.h"
#include "flacdec.h"
#include "frame/stream_header_walk.h"
#include "metadata/metadata_format.h"

using namespace flacdec;

namespace {

constexpr uint64_t kPlaceholder = ~uint64_t{0};

}  // namespace

extern "C" uint32_t FLACDec_FindSeekPoint(const uint8_t *input, uint32_t size, uint64_t target,
                                          FLACDecSeekPoint *point, uint64_t *offset, uint32_t *error) {
    if (!point || !offset || !error) {
        if (error) *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    if (!input) {
        *error = FLACDEC_ERR_NO_INPUT;
        return 1;
    }
    *point = FLACDecSeekPoint{0, 0, 0};
    bool found = false;
    uint64_t reach = 0;
    // Tables are sorted, but a damaged or hand-made one need not be: take the
    // greatest point at or before the target wherever it stands.
    const HeaderWalk walk = walk_stream_header(input, size, &reach, false, [&](const MetadataBlockSpan &b) {
        if (b.type != kBlockSeekTable) return;
        for (uint32_t i = 0; i + kSeekPointBytes <= b.length; i += kSeekPointBytes) {
            const uint8_t *p = input + b.body + i;
            const uint64_t sample = be<uint64_t>(p, 8);
            if (sample == kPlaceholder || sample > target) continue;
            if (found && sample <= point->sampleNumber) continue;
            point->sampleNumber = sample;
            point->streamOffset = be<uint64_t>(p + kSeekPointOffsetAt, 8);
            point->frameSamples = be(p + kSeekPointSamplesAt, 2);
            found = true;
        }
    });
    switch (walk) {
    case HeaderWalk::NoMarker:
        *point = FLACDecSeekPoint{0, 0, 0};
        *error = FLACDEC_ERR_NO_STREAM_MARKER;
        return 1;
    case HeaderWalk::Cut:
        *point = FLACDecSeekPoint{0, 0, 0};
        *offset = reach;
        *error = FLACDEC_ERR_BUFFER;
        return 1;
    case HeaderWalk::Damaged:
        // Seek points count from the first frame, which damaged metadata
        // hides: bisect from where the sound blocks end.
        *point = FLACDecSeekPoint{0, 0, 0};
        *offset = reach;
        *error = FLACDEC_ERR_NO_SEEK_POINT;
        return 1;
    case HeaderWalk::Complete: break;
    }
    *offset = reach + point->streamOffset;  // wraps only for a point no stream has
    *error = found ? FLACDEC_SUCCESS : FLACDEC_ERR_NO_SEEK_POINT;
    return found ? 0 : 1;
}
