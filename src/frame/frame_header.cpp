// SPDX-License-Identifier: BSD-3-Clause
// The exported frame header read: its bytes are read through the dispatch
// slots and parsed as bytes, so that the CRC-8 covers exactly what the
// header occupies wherever the reader's loads fall.
#include "frame/frame_stages.h"

using namespace flacdec;

// The result is 0 for every instance; the error word, which only a refusal
// writes, carries the verdict.
extern "C" uint32_t FLACDec_DecodeFrameHeader(FLACDecInstance *in, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    SlotReader r(in);
    note_failure(decode_frame_header(r, in), error);
    return 0;
}
