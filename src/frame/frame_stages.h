// SPDX-License-Identifier: BSD-3-Clause
// The frame's first stages as the driver calls them: each takes the reader
// and typed records and returns a status. FLACDec_SearchFrameSync and
// FLACDec_DecodeFrameHeader are shells over them that keep the results in
// the frame record.
#pragma once

#include <cstdint>

#include "bitstream/reader_core.h"
#include "frame/frame_header_parse.h"

namespace flacdec {

// The two bytes of a sync code as read: 0xFF, then 0xF8 to 0xFB.
struct FrameSync {
    uint8_t bytes[2];
};

// Reads on a byte at a time to the next sync code; false once every byte of
// the caller's input has reached the cache without one.
bool find_frame_sync(SlotReader &r, FrameSync &sync);

// Reads the header that follows the sync code just found, only as far as
// its verdict needs (the rest of a refused header may start the next
// frame), and restarts the frame's checksums at the sync code. The header's
// CRC-8 is checked over the bytes read. `streamInfo` as parse_frame_header
// takes it. Returns ok or invalid.
FrameHeaderStatus read_frame_header(SlotReader &r, const FrameSync &sync, const FLACDecStreamInfo *streamInfo,
                                    FrameHeader &header);

// The stream's information when it is known, else null: what the header
// checks compare against.
inline const FLACDecStreamInfo *known_stream_info(const FLACDecInstance *in) {
    return in->frameInfo.streamInfoValid == 1 ? &in->streamInfo : nullptr;
}

// The two stages as the frame record keeps them, through which the
// subframes, the driver and the queries learn the current frame.
// The search: 0 with the sync code recorded, or FLACDEC_RESULT_NO_SYNC with
// FLACDEC_ERR_END_OF_DATA in the error word.
uint32_t search_frame_sync(SlotReader &r, FLACDecFrameInfo &fi, uint32_t *error);
// The header after the recorded sync code: true with its fields recorded,
// false with FLACDEC_ERR_CORRUPT_FRAME in the error word (which is otherwise
// left alone) and the record as it was.
bool decode_frame_header(SlotReader &r, FLACDecInstance *in, uint32_t *error);

}  // namespace flacdec
