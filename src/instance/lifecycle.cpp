// SPDX-License-Identifier: BSD-3-Clause
// Instance sizing, creation, initialisation and closing.
#include <cstring>

#include "instance/instance.h"
#include "instance/sample_area.h"

using namespace flacdec;

namespace {
// What a channel's subframe width reads before its first subframe.
constexpr uint32_t kInitialSubframeBps = 16;

// The shapes an instance can be made for: those a FLAC stream can have. A
// maximum block below STREAMINFO's least (16) is taken too: such an instance
// decodes the short frames a host that sets the stream up may give it.
bool valid_shape(uint32_t channels, uint32_t block) {
    return channels >= 1 && channels <= kMaxChannels && block >= 1 && block <= kMaxBlockSize;
}

uint32_t create(FLACDecInstance *in, uint32_t channels, uint32_t block) {
    // Hosts allocate with malloc, which does not zero: start from a defined
    // state. The channel buffers are overwritten before they are read.
    std::memset(static_cast<void *>(in), 0, sizeof(FLACDecInstance));
    in->sampleChannels = channels;
    in->sampleBlock = block;
    // Located here as well, so that an instance is never left with null
    // channel buffers, even by a host that skips FLACDec_Init.
    locate_channel_buffers(in);
    in->delivered.frameCrcStatus = FLACDEC_FRAME_CRC_NONE;
    in->progress.metadataStatus = FLACDEC_METADATA_NONE;
    return 0;
}

}  // namespace

extern "C" {

uint32_t FLACDec_GetInstanceSize(uint32_t *size, uint32_t *error) {
    return FLACDec_GetInstanceSizeFor(kMaxChannels, kMaxBlockSize, size, error);
}

uint32_t FLACDec_GetInstanceSizeFor(uint32_t channels, uint32_t maxBlockSize, uint32_t *size, uint32_t *error) {
    if (!error) return 1;
    if (!size) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    if (!valid_shape(channels, maxBlockSize)) {
        *error = FLACDEC_ERR_INVALID_ARGUMENT;
        return 1;
    }
    *size = instance_bytes(channels, maxBlockSize);
    *error = FLACDEC_SUCCESS;
    return 0;
}

uint32_t FLACDec_Create(FLACDecInstance *in, uint32_t *error) {
    return FLACDec_CreateFor(in, kMaxChannels, kMaxBlockSize, error);
}

uint32_t FLACDec_CreateFor(FLACDecInstance *in, uint32_t channels, uint32_t maxBlockSize, uint32_t *error) {
    if (!error) return 1;
    *error = FLACDEC_SUCCESS;
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    if (!valid_shape(channels, maxBlockSize)) {
        *error = FLACDEC_ERR_INVALID_ARGUMENT;
        return 1;
    }
    return create(in, channels, maxBlockSize);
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
    locate_channel_buffers(in);
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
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
