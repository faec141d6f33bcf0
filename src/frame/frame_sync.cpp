// SPDX-License-Identifier: BSD-3-Clause
// The byte-wise search for FLAC's 14-bit frame sync code.
#include "frame/frame_stages.h"

using namespace flacdec;

namespace flacdec {

bool find_frame_sync(SlotReader &r, FrameSync &sync) {
    uint32_t b = r.bits(8);
    for (;;) {
        // Once the whole input has reached the cache, at most three bytes
        // follow the one just read: too few for a header, so the search stops.
        if (input_all_loaded(r.instance())) return false;
        if (b != 0xFFu) {
            b = r.bits(8);
            continue;
        }
        const uint32_t b2 = r.bits(8);
        if ((b2 & 0xFCu) == 0xF8u) {
            sync = {{0xFF, static_cast<uint8_t>(b2)}};
            return true;
        }
        // In a run of 0xFF bytes the sync is at the last one.
        b = b2 == 0xFFu ? 0xFFu : r.bits(8);
    }
}

uint32_t search_frame_sync(SlotReader &r, FLACDecFrameInfo &fi, uint32_t *error) {
    FrameSync sync;
    if (!find_frame_sync(r, sync)) {
        *error = FLACDEC_ERR_END_OF_DATA;
        return FLACDEC_RESULT_NO_SYNC;
    }
    fi.syncByte0 = sync.bytes[0];
    fi.syncByte1 = sync.bytes[1];
    return 0;
}

}  // namespace flacdec

extern "C" uint32_t FLACDec_SearchFrameSync(FLACDecInstance *in, uint32_t *error) {
    *error = FLACDEC_SUCCESS;
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    SlotReader r(in);
    return search_frame_sync(r, in->frameInfo, error);
}
