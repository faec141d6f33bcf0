// SPDX-License-Identifier: BSD-3-Clause
// One FLACDec_DecodeFrame call and what the decode loop asks about its frame,
// as one record: the loop gets it either from its own decoder or from frames
// that other threads decoded ahead (parallel_decode.h).
#pragma once

#include <cstdint>
#include <memory>

#include "flacdec.h"

namespace flacdec_cli {

// Output room of every decode call: enough for a frame of any stream.
inline constexpr uint32_t kOutputCapacity = 8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL;

struct FrameCall {
    uint32_t result = 0, consumed = 0, samples = 0, error = 0, outSize = 0;
    // Of a delivered frame (result 0):
    uint32_t crcStatus = FLACDEC_FRAME_CRC_NONE, channels = 0, bits = 0;
    bool hasFirstSample = false;
    uint64_t firstSample = 0;
    const uint8_t *pcm = nullptr;  // its output: the decoder's, or in the tool's layout
    bool inLayout = false;         // pcm is in the tool's layout (pcm_format.h) already
    // Keeps the buffer pcm points into, for as long as the samples are
    // needed (a worker's output); null when the caller owns it.
    std::shared_ptr<const uint8_t> owner;
};

// Decodes with `decoder` into `pcm` (capacity bytes), in the layout the
// decoder was set to.
inline FrameCall decode_call(FLACDecInstance *decoder, const uint8_t *input, uint32_t size, uint8_t *pcm,
                             uint32_t capacity, const void *externalStreamInfo) {
    FrameCall c;
    c.outSize = capacity;
    c.result = FLACDec_DecodeFrame(decoder, input, size, &c.consumed, pcm, &c.outSize, &c.samples, &c.error,
                                   externalStreamInfo);
    if (c.result == 0) {
        c.crcStatus = FLACDec_GetFrameCrcStatus(decoder);
        c.channels = FLACDec_GetNumChannels(decoder);
        c.bits = FLACDec_GetSampleSize(decoder);
        c.hasFirstSample = FLACDec_GetFrameFirstSample(decoder, &c.firstSample) == 0;
        c.pcm = pcm;
    }
    return c;
}

// Where the decode loop's calls come from once the stream header is read.
class FrameCalls {
public:
    virtual ~FrameCalls() = default;
    // The call the loop's own decoder would make on `input` (size bytes at
    // stream offset `offset`), with the same outcome. `timeline`: the sample
    // the loop's output has reached, where a frame that continues it starts.
    virtual FrameCall decode(FLACDecInstance *decoder, uint64_t offset, const uint8_t *input, uint32_t size,
                             uint8_t *pcm, uint32_t capacity, uint64_t timeline) = 0;
};

}  // namespace flacdec_cli
