// SPDX-License-Identifier: BSD-3-Clause
// The measure, shared by the metadata parsers, of how much of a block body a
// parser left unread.
#pragma once

#include <cstdint>

#include "bitstream/reader_core.h"

namespace flacdec {

// Whole bytes of a body of `bodyLength` bytes not yet read since the reader
// stood at bit position `start`; 0 when the parser read all of it or more.
// Positions count from the start of the caller's input, so a refill in
// between does not upset the difference.
inline uint32_t unread_body_bytes(const FLACDecBitStream &bs, uint64_t start, uint32_t bodyLength) {
    const int64_t consumed = static_cast<int64_t>(bit_position(bs) - start);
    const int64_t rest = 8 * static_cast<int64_t>(bodyLength) - consumed;
    return rest >= 8 ? static_cast<uint32_t>(rest / 8) : 0;
}

// The VORBIS_COMMENT body of at most `limit` bytes, from the reader: tags are
// captured from comments that lie whole inside it. The reader stops within the body.
void read_vorbis_comment(FLACDecMetaData &tags, SlotReader &reader, uint64_t limit);

}  // namespace flacdec
