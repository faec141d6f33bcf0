// SPDX-License-Identifier: BSD-3-Clause
// What a host may ask about the stream between decode calls.
#include <cstddef>
#include <cstring>

#include "instance/instance.h"
#include "instance/output_room.h"

using namespace flacdec;

// What FLACDec_GetInfo fills in the host's memory: four words on every target.
static_assert(sizeof(FLACDecInfo) == 16);
static_assert(alignof(FLACDecInfo) == 4);
static_assert(offsetof(FLACDecInfo, fixedBlockSize) == 0);
static_assert(offsetof(FLACDecInfo, sampleRate) == 4);
static_assert(offsetof(FLACDecInfo, channels) == 8);
static_assert(offsetof(FLACDecInfo, bitsPerSample) == 12);

namespace {

// Channels to provide output room for. Before the first frame header the
// frame's count is still 0; the room must then cover the stream's count, or
// the most a frame can have when that is not known (yet) either.
uint32_t room_channels(const FLACDecInstance *in) {
    const uint32_t frame = in->frameInfo.channels;
    if (frame >= 1 && frame <= kMaxChannels) return frame;
    const uint32_t stream = in->streamInfo.channels;
    if (stream >= 1 && stream <= kMaxChannels) return stream;
    return kMaxChannels;
}

// The room the stream's largest frame needs, from the stream information
// when the decoder takes it (read from STREAMINFO, or set and marked by a
// first call or FLACDec_SetCodecData) and its values are usable.
uint32_t stream_room(const FLACDecInstance *in) {
    const FLACDecStreamInfo &si = in->streamInfo;
    const bool known = in->progress.streamInfoValid == 1 && si.channels >= 1 && si.channels <= kMaxChannels &&
                       si.maxBlockSize >= 1 && si.maxBlockSize <= kMaxBlockSize && si.bitsPerSample >= 1 &&
                       si.bitsPerSample <= 32;
    if (!known) return room_channels(in) * FLACDEC_OUTPUT_BYTES_PER_CHANNEL;
    // A frame header may code more channels than STREAMINFO gives.
    const uint32_t frame = in->frameInfo.channels;
    const uint32_t channels = frame > si.channels && frame <= kMaxChannels ? frame : si.channels;
    return frame_room(in, channels, si.maxBlockSize, si.bitsPerSample);
}

}  // namespace

extern "C" {

uint32_t FLACDec_GetSampleSize(const FLACDecInstance *in) { return in ? in->frameInfo.bitsPerSample : 0; }

uint32_t FLACDec_GetNumChannels(const FLACDecInstance *in) { return in ? in->frameInfo.channels : 0; }

uint32_t FLACDec_GetSampleRate(const FLACDecInstance *in) { return in ? in->frameInfo.sampleRate : 0; }

uint32_t FLACDec_GetBlockSize(const FLACDecInstance *in) { return in ? in->frameInfo.blockSize : 0; }

void FLACDec_GetInfo(const FLACDecInstance *in, FLACDecInfo *info) {
    if (!in || !info) return;
    const FLACDecStreamInfo &si = in->streamInfo;
    info->fixedBlockSize = si.minBlockSize == si.maxBlockSize ? si.maxBlockSize : 0;
    info->sampleRate = in->frameInfo.sampleRate;
    info->channels = in->frameInfo.channels;
    info->bitsPerSample = in->frameInfo.bitsPerSample;
}

uint32_t FLACDec_GetStreamInfo(const FLACDecInstance *in, FLACDecStreamInfo *streamInfo) {
    if (!in || !streamInfo) return 1;
    std::memcpy(streamInfo, &in->streamInfo, sizeof(FLACDecStreamInfo));
    return 0;
}

void FLACDec_GetMetaData(const FLACDecInstance *in, FLACDecMetaData *metaData) {
    if (!in || !metaData) return;
    // Whole text fields, bytes after the NUL included.
    std::memcpy(metaData, &in->metaData, sizeof(FLACDecMetaData));
}

// Room for the largest frame the stream's information allows, once it is
// known; before that, for the largest frame of the channel count known (or of
// any count). Never below what a frame refused for room needed.
uint32_t FLACDec_GetOutputBuffSize(uint32_t *size, const FLACDecInstance *in, uint32_t *error) {
    if (!error) return 1;
    *error = FLACDEC_SUCCESS;
    if (!in || !size) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    const uint32_t room = stream_room(in);
    *size = room > in->refusedRoom ? room : in->refusedRoom;
    return 0;
}

uint32_t FLACDec_GetMetaDataStreamInfoSize(uint32_t *size, uint32_t *error) {
    if (!error) return 1;
    if (!size) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    *error = FLACDEC_SUCCESS;
    *size = static_cast<uint32_t>(sizeof(FLACDecStreamInfo));
    return 0;
}

}  // extern "C"
