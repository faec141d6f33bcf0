// SPDX-License-Identifier: BSD-3-Clause
// Stream information supplied by the host instead of a STREAMINFO block.
// Values are stored as given: the host vouches for them, and the frame header
// decoder meets them only once the driver's external-stream-info path has
// marked the stream information valid.
#include <cstring>

#include "instance/instance.h"
#include "instance/stream_state.h"

namespace {

uint32_t store(FLACDecInstance *in, uint32_t FLACDecStreamInfo::*field, uint32_t value) {
    if (!in) return 1;
    in->streamInfo.*field = value;
    return 0;
}

}  // namespace

extern "C" {

uint32_t FLACDec_SetMetaDataStreamInfoNumChannels(FLACDecInstance *in, uint32_t value) {
    return store(in, &FLACDecStreamInfo::channels, value);
}

// New block sizes describe another stream, or the host's better knowledge of
// this one: what its frames showed of their numbering is taken afresh.
uint32_t FLACDec_SetMetaDataStreamInfoMinBlkSize(FLACDecInstance *in, uint32_t value) {
    if (in) flacdec::forget_numbering(in);
    return store(in, &FLACDecStreamInfo::minBlockSize, value);
}

uint32_t FLACDec_SetMetaDataStreamInfoMaxBlkSize(FLACDecInstance *in, uint32_t value) {
    if (in) flacdec::forget_numbering(in);
    return store(in, &FLACDecStreamInfo::maxBlockSize, value);
}

uint32_t FLACDec_SetMetaDataStreamInfoSampleRate(FLACDecInstance *in, uint32_t value) {
    return store(in, &FLACDecStreamInfo::sampleRate, value);
}

uint32_t FLACDec_SetMetaDataStreamInfoMinFrmSize(FLACDecInstance *in, uint32_t value) {
    return store(in, &FLACDecStreamInfo::minFrameSize, value);
}

uint32_t FLACDec_SetMetaDataStreamInfoMaxFrmSize(FLACDecInstance *in, uint32_t value) {
    return store(in, &FLACDecStreamInfo::maxFrameSize, value);
}

uint32_t FLACDec_SetMetaDataStreamInfoSampleSize(FLACDecInstance *in, uint32_t value) {
    return store(in, &FLACDecStreamInfo::bitsPerSample, value);
}

uint32_t FLACDec_SetMetaDataStreamInfoTotalSamples(FLACDecInstance *in, uint64_t value) {
    if (!in) return 1;
    in->streamInfo.totalSamples = value;
    return 0;
}

uint32_t FLACDec_SetMetaDataStreamInfoMd5Sum(FLACDecInstance *in, const uint8_t *md5) {
    if (!in) return 1;
    std::memcpy(in->streamInfo.md5, md5, sizeof in->streamInfo.md5);
    return 0;
}

}  // extern "C"
