// SPDX-License-Identifier: BSD-3-Clause
// The exported byte-wise search for FLAC's 14-bit frame sync code.
#include "frame/frame_stages.h"

using namespace flacdec;

extern "C" uint32_t FLACDec_SearchFrameSync(FLACDecInstance *in, uint32_t *error) {
    *error = FLACDEC_SUCCESS;
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    SlotReader r(in);
    if (search_frame_sync(r, in->frameInfo) == Status::ok) return 0;
    *error = FLACDEC_ERR_END_OF_DATA;
    return FLACDEC_RESULT_NO_SYNC;
}
