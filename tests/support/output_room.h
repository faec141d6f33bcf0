// SPDX-License-Identifier: BSD-3-Clause
// Output room in the API's own unit: a decode call demands
// FLACDEC_OUTPUT_BYTES_PER_CHANNEL for each channel of the frame.
#pragma once

#include <cstdint>

#include "flacdec.h"

namespace flacdec_test {

inline constexpr uint32_t kFlacMaxChannels = 8;  // the most a FLAC frame can code

constexpr uint32_t room_for(uint32_t channels) { return channels * FLACDEC_OUTPUT_BYTES_PER_CHANNEL; }

// What a frame of this shape fills, and so what the decoder demands for it:
// channels x block size x container width (2 bytes up to 16 bits, 4 above).
constexpr uint32_t frame_room(uint32_t channels, uint32_t blockSize, uint32_t bits) {
    return channels * blockSize * (bits >= 17 ? 4u : 2u);
}

// Enough for any frame.
inline constexpr uint32_t kRoomForAnyFrame = room_for(kFlacMaxChannels);

}  // namespace flacdec_test
