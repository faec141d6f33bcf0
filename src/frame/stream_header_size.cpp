// SPDX-License-Identifier: BSD-3-Clause
// How far a stream's marker and metadata reach, from the bytes alone: what a
// host needs to size its first window before it hands the decoder anything.
#include "flacdec.h"
#include "frame/stream_header_walk.h"

using namespace flacdec;

namespace {

uint32_t fail(uint32_t *error, uint32_t code) {
    if (error) *error = code;
    return 1;
}

// The walk for both widths of the interface; *needed is 64-bit here.
uint32_t stream_header_size(const uint8_t *input, uint64_t size, uint64_t *needed, uint32_t *error) {
    *needed = 0;
    if (!input) return fail(error, FLACDEC_ERR_NO_INPUT);
    uint64_t reach = 0;
    switch (walk_stream_header(input, size, &reach, false, [](const MetadataBlockSpan &) {})) {
    case HeaderWalk::NoMarker: return fail(error, FLACDEC_ERR_NO_STREAM_MARKER);
    case HeaderWalk::Complete:
        *needed = reach;  // within the input
        if (error) *error = FLACDEC_SUCCESS;
        return 0;
    case HeaderWalk::Damaged:
        // Where the sound blocks end: the decoder looks for frames from there.
        *needed = reach;
        if (error) *error = FLACDEC_ERR_METADATA_DAMAGED;
        return 0;
    case HeaderWalk::Cut: break;
    }
    *needed = reach;
    return fail(error, FLACDEC_ERR_BUFFER);
}

}  // namespace

extern "C" uint32_t FLACDec_GetStreamHeaderSize(const uint8_t *input, uint32_t size, uint32_t *needed,
                                                uint32_t *error) {
    if (!needed) return fail(error, FLACDEC_ERR_NULL_POINTER);
    uint64_t reach = 0;
    const uint32_t r = stream_header_size(input, size, &reach, error);
    // Within the input unless it is cut; a cut chain may need more than 32 bits say.
    *needed = reach > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(reach);
    return r;
}

extern "C" uint32_t FLACDec_GetStreamHeaderSize64(const uint8_t *input, uint64_t size, uint64_t *needed,
                                                  uint32_t *error) {
    if (!needed) return fail(error, FLACDEC_ERR_NULL_POINTER);
    return stream_header_size(input, size, needed, error);
}
