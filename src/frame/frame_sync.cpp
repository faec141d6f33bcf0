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
    return search_frame_sync(r, in->frameInfo, error);
}
