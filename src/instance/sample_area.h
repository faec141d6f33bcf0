// SPDX-License-Identifier: BSD-3-Clause
// The channel buffers: one area in the host's memory right after the instance
// record, sized for the channels and block the instance was made for.
//
// The host's memory is only as aligned as malloc makes it (8 bytes on 32-bit
// ARM, 16 on x86-64), so the area starts at the first cache line boundary
// after the record: the size reported counts the slack, and the buffers sit
// on cache lines at any address the host's allocator returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instance/instance.h"

namespace flacdec {

inline constexpr uint32_t kSampleAreaAlign = 64;
// Samples in a cache line: every channel's buffer starts on one.
inline constexpr uint32_t kStrideSamples = kSampleAreaAlign / sizeof(int32_t);

// The distance from one channel's buffer to the next, in samples. A
// predicted subframe's warm-up samples are stored before its residual is
// checked against the block, so a buffer holds the longest warm-up (32
// samples) whatever the block.
constexpr uint32_t channel_stride(uint32_t block) {
    const uint32_t held = block > kMaxLpcOrder ? block : kMaxLpcOrder;
    return (held + kStrideSamples - 1) & ~(kStrideSamples - 1);
}

// The bytes an instance made for `channels` x `block` takes (both checked by
// the caller: at most 8 x 65,536, about 2 MiB).
constexpr uint32_t instance_bytes(uint32_t channels, uint32_t block) {
    return static_cast<uint32_t>(sizeof(FLACDecInstance)) + kSampleAreaAlign - 1 +
           channels * channel_stride(block) * static_cast<uint32_t>(sizeof(int32_t));
}

// The first channel's buffer: the first cache line boundary after the record.
inline int32_t *sample_area(FLACDecInstance *in) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(in) + sizeof(FLACDecInstance);
    const uintptr_t at = (end + kSampleAreaAlign - 1) & ~uintptr_t{kSampleAreaAlign - 1};
    return reinterpret_cast<int32_t *>(reinterpret_cast<unsigned char *>(in) + (at - reinterpret_cast<uintptr_t>(in)));
}

// Points each channel the instance holds at its buffer; the channels beyond
// have none (no frame that reaches them is decoded).
inline void locate_channel_buffers(FLACDecInstance *in) {
    int32_t *area = sample_area(in);
    const uint32_t stride = channel_stride(in->sampleBlock);
    for (uint32_t c = 0; c < kMaxChannels; ++c)
        in->ch.channelBuffer[c] = c < in->sampleChannels ? area + size_t{c} * stride : nullptr;
}

// Whether a frame or a stream of this shape fits the channel buffers.
inline bool fits_samples(const FLACDecInstance *in, uint32_t channels, uint32_t block) {
    return channels <= in->sampleChannels && block <= in->sampleBlock;
}

}  // namespace flacdec
