// SPDX-License-Identifier: BSD-3-Clause
// How a frame's subframes code its channels (FLACDecFrameInfo's
// channelAssignment): independently, or as a stereo pair with one side
// (difference) channel. The values are the frame header's channel codes 8-10
// less 7, so that 0 means independent channels.
#pragma once

#include <cstdint>

namespace flacdec {

enum ChannelAssignment : uint32_t {
    kIndependent = 0,
    kLeftSide = 1,   // channel 0 left, channel 1 left - right
    kSideRight = 2,  // channel 0 left - right, channel 1 right
    kMidSide = 3,    // channel 0 (left + right) >> 1, channel 1 left - right
};

// The side channel carries one bit more than the frame's samples.
constexpr bool is_side_channel(uint32_t assignment, uint32_t channel) {
    return (assignment == kSideRight && channel == 0) ||
           ((assignment == kLeftSide || assignment == kMidSide) && channel == 1);
}

}  // namespace flacdec
