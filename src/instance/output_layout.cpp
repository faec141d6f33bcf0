// SPDX-License-Identifier: BSD-3-Clause
// The host's choice of output layout, kept until it chooses again.
#include "instance/instance.h"

extern "C" {

uint32_t FLACDec_SetOutputLayout(FLACDecInstance *in, uint32_t layout) {
    if (!in || (layout != FLACDEC_LAYOUT_PLANAR && layout != FLACDEC_LAYOUT_INTERLEAVED)) return 1;
    in->outputLayout = layout;
    return 0;
}

}  // extern "C"
