// SPDX-License-Identifier: BSD-3-Clause
// What the instance makes of a STREAMINFO block that the metadata walk met:
// the walk fills the stream record, and this step alone decides what the
// frame record takes from it.
#pragma once

#include "instance/instance.h"

namespace flacdec {

// What earlier frames showed of a stream's numbering does not hold for
// another stream's information.
inline void forget_numbering(FLACDecInstance *in) {
    in->progress.firstFrameBlock = 0;
    in->progress.samplesNumbered = 0;
    in->progress.framesNumbered = 0;
}

// accepted: the block passed its checks. Either way the stream record now
// holds what the block gave, and the frame header decoder consults it: a
// refused block is marked too, so that a later call whose input has no
// marker goes on with what was read.
// An accepted block's width, channels and rate are what the queries report
// until the first frame header replaces them.
inline void take_stream_info(FLACDecInstance *in, bool accepted) {
    in->progress.streamInfoValid = 1;
    forget_numbering(in);
    if (!accepted) return;
    in->refusedRoom = 0;
    in->frameInfo.sampleRate = in->streamInfo.sampleRate;
    in->frameInfo.channels = in->streamInfo.channels;
    in->frameInfo.bitsPerSample = in->streamInfo.bitsPerSample;
}

}  // namespace flacdec
