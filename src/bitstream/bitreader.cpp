// SPDX-License-Identifier: BSD-3-Clause
// The exported bit reader: input window, chunks, the _FLAC readers, skip,
// alignment and position queries.
#include <cstring>

#include "bitstream/reader_core.h"

using namespace flacdec;

extern "C" {
FLACDecGetBitsFn FLACDecGetBits = nullptr;
FLACDecGetBitsFn FLACDecGetBit = nullptr;
FLACDecGetSgndBitsFn FLACDecGetSgndBits = nullptr;
FLACDecSkipBytesFn FLACDecBSSkipBytes = nullptr;
}

namespace {

// The first word FlacDec_GetDataInit stores: a data window's initial size,
// 1 MiB. Nothing in the library reads the record.
constexpr uint32_t kDataWindowInitialBytes = 1u << 20;

// The next bytes of the caller's input not yet taken: where they start in it
// and how many, at most `request`. Asking an emptied window marks it
// exhausted.
struct WindowBytes {
    uint32_t offset, count;
};

WindowBytes take_from_window(FLACDecInputData &w, uint32_t request) {
    if (w.remainingBytes == 0) w.exhausted = 1;
    const WindowBytes taken{w.totalBytes - w.remainingBytes, request < w.remainingBytes ? request : w.remainingBytes};
    w.remainingBytes -= taken.count;
    return taken;
}

}  // namespace

namespace flacdec {

uint32_t take_next_chunk(FLACDecInstance *in, uint32_t request) {
    const WindowBytes taken = take_from_window(in->input, request);
    if (taken.count) {
        in->bs.chunkStart = taken.offset;
        in->bs.buffer = in->input.data + taken.offset;
    }
    return taken.count;
}

void start_reader(FLACDecInstance *in, const uint8_t *input, uint32_t size) {
    in->input.data = input;
    in->input.totalBytes = size;
    in->input.remainingBytes = size;
    in->input.exhausted = 0;
    reset_reader(in);
}

// The chunk start is a position modulo 2^32: here just below the input.
FLACDEC_WRAPS void reset_reader(FLACDecInstance *in) {
    FLACDecBitStream &bs = in->bs;
    // An empty chunk at the input's start, never read through.
    bs.buffer = in->input.data;
    // A full chunk used up: the first read refills, asking for a whole chunk.
    bs.bufferFill = kChunkBytes;
    bs.bitsLeft = 0;
    bs.cache = 0;
    bs.bytePos = kChunkBytes;
    bs.endOfData = 0;
    bs.crc16 = 0;
    bs.bitsAtLoad = 0;
    // The empty virtual chunk ends where the input begins: position 0.
    bs.chunkStart = 0u - kChunkBytes;
}

uint32_t bytes_used(const FLACDecInstance *in) { return bytes_used(in->bs, in); }

void install_marker_search_slots() {
    slot_store(FLACDecGetBits, &FLACDec_GetBits_FLAC);
    slot_store(FLACDecGetBit, &FLACDec_GetBit_FLAC);
}

void install_all_slots() {
    slot_store(FLACDecGetSgndBits, &FLACDec_GetSgndBits_FLAC);
    slot_store(FLACDecGetBit, &FLACDec_GetBit_FLAC);
    slot_store(FLACDecGetBits, &FLACDec_GetBits_FLAC);
    slot_store(FLACDecBSSkipBytes, &FLACDec_BSSkipBytes_FLAC);
}

bool slots_are_native() {
    const FLACDecGetBitsFn gb = slot_load(FLACDecGetBits);
    const FLACDecGetBitsFn g1 = slot_load(FLACDecGetBit);
    const FLACDecGetSgndBitsFn gs = slot_load(FLACDecGetSgndBits);
    const FLACDecSkipBytesFn sk = slot_load(FLACDecBSSkipBytes);
    return (!gb || gb == &FLACDec_GetBits_FLAC) && (!g1 || g1 == &FLACDec_GetBit_FLAC) &&
           (!gs || gs == &FLACDec_GetSgndBits_FLAC) && (!sk || sk == &FLACDec_BSSkipBytes_FLAC);
}

SlotReader::SlotReader(FLACDecInstance *instance) : in(instance) {
    // An empty slot can only mean the library's own reader was not installed
    // yet; read with that instead of calling through a null pointer.
    getBits = slot_load(FLACDecGetBits);
    getBit = slot_load(FLACDecGetBit);
    getSgndBits = slot_load(FLACDecGetSgndBits);
    skipBytes = slot_load(FLACDecBSSkipBytes);
    if (!getBits) getBits = &FLACDec_GetBits_FLAC;
    if (!getBit) getBit = &FLACDec_GetBit_FLAC;
    if (!getSgndBits) getSgndBits = &FLACDec_GetSgndBits_FLAC;
    if (!skipBytes) skipBytes = &FLACDec_BSSkipBytes_FLAC;
}

}  // namespace flacdec

extern "C" {

uint32_t FLACDec_InitBitStream(FLACDecInstance *in, const uint8_t *input, uint32_t size, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    if (!input) {
        *error = FLACDEC_ERR_NO_INPUT;
        return 1;
    }
    // Resetting the reader of a known instance cannot fail: no
    // FLACDEC_ERR_BITSTREAM_INIT from here.
    start_reader(in, input, size);
    return 0;
}

uint32_t FLACDec_BSInit(FLACDecInstance *in) {
    if (!in) return 0;
    reset_reader(in);
    return 1;
}

uint32_t FLACDec_GetData(uint8_t *destination, uint32_t requested, uint32_t *delivered, FLACDecInputData *window) {
    const WindowBytes taken = take_from_window(*window, requested);
    if (taken.count) std::memcpy(destination, window->data + taken.offset, taken.count);
    *delivered = taken.count;
    return 0;
}

uint32_t FLACDec_GetBits_FLAC(FLACDecInstance *in, uint32_t count) {
    if (!in) return 0;
    return read_bits(in->bs, count);
}

uint32_t FLACDec_GetBit_FLAC(FLACDecInstance *in, uint32_t) {
    if (!in) return 0;
    return read_bit(in->bs);
}

int32_t FLACDec_GetSgndBits_FLAC(FLACDecInstance *in, uint32_t count) {
    if (!in) return 0;
    return read_sbits(in->bs, count);
}

void FLACDec_BSSkipBytes_FLAC(FLACDecInstance *in, uint32_t count) {
    if (!in) return;
    skip_bytes(in->bs, count);
}

void FLACDec_ByteAlign(FLACDecInstance *in) { byte_align(in->bs); }

uint32_t FLACDec_BytesRemaining(const FLACDecInstance *in) {
    if (!in) return 0;
    return in->input.exhausted;
}

uint32_t get_bitstream_bytes_used(const FLACDecInstance *in) {
    if (!in) return 1;
    return bytes_used(in);
}

void FlacDec_GetDataInit(uint32_t *record) {
    record[0] = kDataWindowInitialBytes;
    record[1] = 0;
}

}  // extern "C"
