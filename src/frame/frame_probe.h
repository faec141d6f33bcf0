// SPDX-License-Identifier: BSD-3-Clause
// The frame probe over a buffer, for the exported probe and the bisection.
#pragma once

#include <cstdint>

#include "flacdec.h"

namespace flacdec {

// The first frame header in `input` that the instance's stream information
// accepts (bitsPerSample set): true with its place in `frame`; false with
// frame.offset where a header cut by the buffer's end may begin.
bool probe_frame(const FLACDecInstance *in, const uint8_t *input, uint32_t size, FLACDecFrameLocation &frame);

}  // namespace flacdec
