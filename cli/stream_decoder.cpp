// SPDX-License-Identifier: BSD-3-Clause
#include "stream_decoder.h"

#include <algorithm>
#include <cstdlib>

namespace flacdec_cli {

namespace {
constexpr uint32_t kAnyChannels = 8, kAnyBlock = 65536;
}  // namespace

void StreamDecoder::Closer::operator()(FLACDecInstance *p) const {
    FLACDec_Close(p);
    std::free(p);
}

StreamDecoder::StreamDecoder(const StreamHeader &header, bool given) : header_(header), given_(given) {
    // A minimum above the maximum is taken as the stream has it: either may
    // be the frames' size.
    const uint32_t block = std::max(header.minBlockSize, header.maxBlockSize);
    sized_ = make(header.channels, block, given);
    if (!sized_) make(kAnyChannels, kAnyBlock, given);  // a shape no decoder is made for
}

bool StreamDecoder::make(uint32_t channels, uint32_t maxBlockSize, bool setStreamInfo) {
    instance_.reset();
    uint32_t size = 0, err = 0;
    if (FLACDec_GetInstanceSizeFor(channels, maxBlockSize, &size, &err) != 0) return false;
    instance_.reset(static_cast<FLACDecInstance *>(std::malloc(size)));
    FLACDecInstance *in = instance_.get();
    if (!in || FLACDec_CreateFor(in, channels, maxBlockSize, &err) != 0 || FLACDec_Init(in, &err) != 0) {
        instance_.reset();
        return false;
    }
    // Interleaved frames are the order every output and the signature take:
    // no pass of the tool's own to interleave them.
    FLACDec_SetOutputLayout(in, FLACDEC_LAYOUT_INTERLEAVED);
    if (setStreamInfo) {
        const StreamHeader &h = header_;
        FLACDec_SetMetaDataStreamInfoNumChannels(in, h.channels);
        FLACDec_SetMetaDataStreamInfoMinBlkSize(in, h.minBlockSize);
        FLACDec_SetMetaDataStreamInfoMaxBlkSize(in, h.maxBlockSize);
        FLACDec_SetMetaDataStreamInfoSampleRate(in, h.sampleRate);
        FLACDec_SetMetaDataStreamInfoMinFrmSize(in, h.minFrameSize);
        FLACDec_SetMetaDataStreamInfoMaxFrmSize(in, h.maxFrameSize);
        FLACDec_SetMetaDataStreamInfoSampleSize(in, h.bitsPerSample);
        FLACDec_SetMetaDataStreamInfoMd5Sum(in, h.md5);
        // The loop's decoder had the total from STREAMINFO: it keeps placing
        // the last frame as before. A worker's decoder goes without, as it
        // always has.
        if (!given_) FLACDec_SetMetaDataStreamInfoTotalSamples(in, h.totalSamples);
    }
    return true;
}

bool StreamDecoder::grow(bool resume) {
    if (!sized_) return false;
    sized_ = false;
    if (!make(kAnyChannels, kAnyBlock, given_ || resume)) return false;
    uint32_t err = 0;
    return !resume || FLACDec_Reposition(instance_.get(), &err) == 0;
}

}  // namespace flacdec_cli
