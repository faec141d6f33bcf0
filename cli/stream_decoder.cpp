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
    channels_ = channels;
    block_ = maxBlockSize;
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

bool StreamDecoder::setCodecData(const uint8_t *data, uint32_t size, uint32_t &error) {
    FLACDecInstance *in = instance_.get();
    return FLACDec_Init(in, &error) == 0 && FLACDec_SetCodecData(in, data, size, &error) == 0;
}

bool StreamDecoder::take(const uint8_t *data, uint32_t size, uint32_t &error) {
    error = 0;
    // The decoder held reads the stream's shape when it is made for as much
    // (a chain's links mostly share one); else one for any stream reads it.
    const bool held = instance_ && setCodecData(data, size, error);
    if (!held) {
        if (instance_ && error != FLACDEC_ERR_INSTANCE_TOO_SMALL) return false;
        sized_ = false;
        if (!make(kAnyChannels, kAnyBlock, false) || !setCodecData(data, size, error)) return false;
    }
    FLACDecStreamInfo si{};
    FLACDec_GetStreamInfo(instance_.get(), &si);
    header_ = StreamHeader{};
    set_stream_info(header_, si);
    given_ = false;  // a decoder grown later gets the total too, as the codec data gave it
    const uint32_t block = std::max(si.minBlockSize, si.maxBlockSize);
    if (sized_ && si.channels == channels_ && block == block_) return true;
    sized_ = make(si.channels, block, false) && setCodecData(data, size, error);
    if (sized_) return true;
    return make(kAnyChannels, kAnyBlock, false) && setCodecData(data, size, error);
}

}  // namespace flacdec_cli
