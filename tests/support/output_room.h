// SPDX-License-Identifier: BSD-3-Clause
// Output room in the API's own unit: a decode call demands
// FLACDEC_OUTPUT_BYTES_PER_CHANNEL for each channel of the frame.
#pragma once

#include <cstdint>

#include "flacdec.h"

namespace flacdec_test {

inline constexpr uint32_t kFlacMaxChannels = 8;  // the most a FLAC frame can code

constexpr uint32_t room_for(uint32_t channels) { return channels * FLACDEC_OUTPUT_BYTES_PER_CHANNEL; }

// Enough for any frame.
inline constexpr uint32_t kRoomForAnyFrame = room_for(kFlacMaxChannels);

}  // namespace flacdec_test
