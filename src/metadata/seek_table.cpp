// SPDX-License-Identifier: BSD-3-Clause
// The SEEKTABLE block body, for hosts that want its points; the metadata walk
// itself passes the block over.
#include <cstddef>

#include "bitstream/reader_core.h"
#include "metadata/metadata_format.h"
#include "metadata/metadata_reads.h"

using namespace flacdec;

// The host's seek-point record: two 64-bit numbers and a word, 24 bytes with
// the tail padding of its 8-byte alignment, on 32-bit ARM as on 64-bit targets.
static_assert(sizeof(FLACDecSeekPoint) == 24);
static_assert(alignof(FLACDecSeekPoint) == 8);
static_assert(offsetof(FLACDecSeekPoint, sampleNumber) == 0);
static_assert(offsetof(FLACDecSeekPoint, streamOffset) == 8);
static_assert(offsetof(FLACDecSeekPoint, frameSamples) == 16);

namespace {

uint64_t read_u64(SlotReader &r) {
    const uint64_t high = r.bits(32);
    return (high << 32) | r.bits(32);
}

}  // namespace

extern "C" uint32_t FLACDec_ParseSeekTable(FLACDecSeekPoint *point, FLACDecInstance *br, uint32_t bodyLength) {
    if (!point || !br) return 1;
    const uint64_t start = bit_position(br->bs);
    SlotReader r(br);
    // Every point goes into the one record: it ends holding the last.
    for (uint32_t i = bodyLength / kSeekPointBytes; i > 0; --i) {
        point->sampleNumber = read_u64(r);
        point->streamOffset = read_u64(r);
        point->frameSamples = r.bits(16);
        if (br->bs.endOfData == 1) return 1;
    }
    const uint32_t rest = unread_body_bytes(br->bs, start, bodyLength);
    if (rest) r.skip(rest);
    return 0;
}
