// SPDX-License-Identifier: BSD-3-Clause
// The output room a frame needs: what the decoder demands before it decodes a
// frame, and what FLACDec_GetOutputBuffSize reports ahead of one.
#pragma once

#include <cstdint>

#include "instance/instance.h"

namespace flacdec {

// The container width a frame of this sample width is written in: 16-bit
// containers up to 16 bits, 32-bit above, unless the wrapper has deeper
// frames narrowed to 16 bits as they are written.
inline uint32_t written_width(const FLACDecInstance *in, uint32_t bitsPerSample) {
    return bitsPerSample >= 17 && !in->narrowDeepFrames ? 4 : 2;
}

// The width written, raised to the width the wrapper converts into in place.
inline uint32_t room_width(const FLACDecInstance *in, uint32_t bitsPerSample) {
    const uint32_t w = written_width(in, bitsPerSample);
    return w > in->minOutputWidth ? w : in->minOutputWidth;
}

// Channels x block size x container width; at most 8 x 65,536 x 4, 2 MiB.
inline uint32_t frame_room(const FLACDecInstance *in, uint32_t channels, uint32_t blockSize, uint32_t bitsPerSample) {
    return channels * blockSize * room_width(in, bitsPerSample);
}

}  // namespace flacdec
