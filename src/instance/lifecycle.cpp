// SPDX-License-Identifier: BSD-3-Clause
// Instance sizing, creation, initialisation and closing.
#include <cstring>

#include "instance/instance.h"

using namespace flacdec;

namespace {
// What a channel's subframe width reads before its first subframe.
constexpr uint32_t kInitialSubframeBps = 16;
}  // namespace

extern "C" {

uint32_t FLACDec_GetInstanceSize(uint32_t *size, uint32_t *error) {
    if (!error) return 1;
    if (!size) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    *size = static_cast<uint32_t>(sizeof(FLACDecInstance));
    *error = FLACDEC_SUCCESS;
    return 0;
}

uint32_t FLACDec_Create(FLACDecInstance *in, uint32_t *error) {
    if (!error) return 1;
    *error = FLACDEC_SUCCESS;
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    // Hosts allocate with malloc, which does not zero: start from a defined
    // state. The channel buffers are overwritten before they are read.
    std::memset(static_cast<void *>(in), 0, offsetof(FLACDecInstance, channelSamples));
    // Located here as well, so that an instance is never left with null
    // channel buffers, even by a host that skips FLACDec_Init.
    for (uint32_t c = 0; c < kMaxChannels; ++c) in->ch.channelBuffer[c] = in->channelSamples[c];
    in->delivered.frameCrcStatus = FLACDEC_FRAME_CRC_NONE;
    in->progress.metadataStatus = FLACDEC_METADATA_NONE;
    return 0;
}

uint32_t FLACDec_Init(FLACDecInstance *in, uint32_t *error) {
    if (!error) return 1;
    *error = FLACDEC_SUCCESS;
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    in->progress.metadataDone = 0;
    in->progress.firstFrameSeen = 0;
    FLACDecChannelState &ch = in->ch;
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        ch.channelBuffer[c] = in->channelSamples[c];
        ch.writePos[c] = 0;
        ch.constantValue[c] = 0;
        ch.wastedBits[c] = 0;
        ch.lpcShift[c] = 0;
        ch.subframeBps[c] = kInitialSubframeBps;
    }
    in->delivered.frameCrcStatus = FLACDEC_FRAME_CRC_NONE;
    in->delivered.hasFirstSample = 0;
    return 0;
}

uint32_t FLACDec_SetEndOfStream(FLACDecInstance *in, uint32_t atEnd) {
    if (!in || atEnd > 1) return 1;
    in->inputEndsStream = static_cast<uint8_t>(atEnd);
    return 0;
}

uint32_t FLACDec_GetMetadataStatus(const FLACDecInstance *in) {
    return in ? in->progress.metadataStatus : FLACDEC_METADATA_NONE;
}

uint32_t FLACDec_Close(FLACDecInstance *) { return 0; }

}  // extern "C"
