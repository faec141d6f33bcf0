// SPDX-License-Identifier: BSD-3-Clause
// Output: copies of the channel buffers into the host's buffer, planar or
// interleaved, with stereo decorrelation and scaling done as the samples are
// stored. Written once over the sample container: uint16_t for frames of at
// most 16 bits, uint32_t for deeper ones. The host's buffer is only
// byte-aligned as far as the library knows, so every store goes through
// memcpy (a plain store on the targets we build for).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/compiler.h"
#include "subframe/channel_assignment.h"

namespace flacdec {

// The container of a frame above 16 bits narrowed as it is written (the
// wrapper's depth 16): bits 8 to 23 of the 32-bit word the frame would be
// written as, truncated.
struct NarrowedSample {
    uint16_t bits;
};
inline constexpr uint32_t kNarrowShift = 8;

// Stores v as sample i of a plane, keeping the low bits its container holds.
template <class Sample>
inline void store_sample(uint8_t *plane, size_t i, uint32_t v) {
    if constexpr (std::is_same_v<Sample, NarrowedSample>) {
        const uint16_t s = static_cast<uint16_t>(v >> kNarrowShift);
        std::memcpy(plane + sizeof(Sample) * i, &s, sizeof(Sample));
    } else {
        const Sample s = static_cast<Sample>(v);
        std::memcpy(plane + sizeof(Sample) * i, &s, sizeof(Sample));
    }
}

// The left shift that scales a frame's samples to its container: 16 bits for
// frames of at most 16 bits (a width of 0 is left alone), the next whole byte
// for deeper ones (17 to 24 bits align to 24), narrowed or not.
template <class Sample>
inline uint32_t scale_shift(uint32_t bitsPerSample) {
    if constexpr (std::is_same_v<Sample, uint16_t>)
        return bitsPerSample >= 1 && bitsPerSample < 16 ? 16 - bitsPerSample : 0;
    return (8 - bitsPerSample % 8) % 8;
}

// The host's buffer never overlaps the instance's channel buffers; saying so
// lets the compiler vectorise these loops. Each copy scales as it stores, so
// the output is written once; the unshifted case gets its own loop.
template <class Sample>
inline void copy_channel(uint8_t *__restrict out, const int32_t *__restrict s, uint32_t n, uint32_t shift) {
    const uint32_t *a = reinterpret_cast<const uint32_t *>(s);
    if (shift == 0) {
        if constexpr (sizeof(Sample) == 4) {
            std::memcpy(out, s, 4u * n);
        } else {
            for (size_t i = 0; i < n; ++i) store_sample<Sample>(out, i, a[i]);
        }
    } else {
        for (size_t i = 0; i < n; ++i) store_sample<Sample>(out, i, a[i] << shift);
    }
}

// Arithmetic shift right by one of a wrapped 32-bit value.
inline uint32_t asr1(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> 1); }

// Left and right of a stereo pair from the two decoded channels, shifted left
// by `shift`, handed to put(i, left, right), which stores them in the
// output's layout. In 16-bit containers only the low 16 bits are kept, where
// an arithmetic and a logical shift agree.
template <class Put>
FLACDEC_WRAPS inline void stereo_pass(Put put, const uint32_t *__restrict a, const uint32_t *__restrict b, uint32_t n,
                        uint32_t assignment, uint32_t shift) {
    switch (assignment) {
    case kLeftSide:
        for (size_t i = 0; i < n; ++i) put(i, a[i] << shift, (a[i] - b[i]) << shift);
        break;
    case kSideRight:
        for (size_t i = 0; i < n; ++i) put(i, (a[i] + b[i]) << shift, b[i] << shift);
        break;
    case kMidSide:
        for (size_t i = 0; i < n; ++i) {
            const uint32_t m = (a[i] << 1) | (b[i] & 1u);
            put(i, asr1(m + b[i]) << shift, asr1(m - b[i]) << shift);
        }
        break;
    default:
        for (size_t i = 0; i < n; ++i) put(i, a[i] << shift, b[i] << shift);
        break;
    }
}

// A constant shift of 0 for the common full-width case, so that its loops
// carry no shift at all.
template <class Put>
inline void stereo_shifted(Put put, const int32_t *s0, const int32_t *s1, uint32_t n, uint32_t assignment,
                           uint32_t shift) {
    const uint32_t *a = reinterpret_cast<const uint32_t *>(s0);
    const uint32_t *b = reinterpret_cast<const uint32_t *>(s1);
    if (shift == 0) {
        stereo_pass(put, a, b, n, assignment, 0);
    } else {
        stereo_pass(put, a, b, n, assignment, shift);
    }
}

template <class Sample>
inline void copy_stereo(uint8_t *__restrict out0, uint8_t *__restrict out1, const int32_t *__restrict s0,
                        const int32_t *__restrict s1, uint32_t n, uint32_t assignment, uint32_t shift) {
    const auto put = [out0, out1](size_t i, uint32_t l, uint32_t r) {
        store_sample<Sample>(out0, i, l);
        store_sample<Sample>(out1, i, r);
    };
    stereo_shifted(put, s0, s1, n, assignment, shift);
}

// Interleaved output: sample i of channel c at index i x channels + c.
// The pair is decorrelated, scaled and interleaved in one pass; both stores
// go through one base pointer, so the compiler sees one interleaved group.
template <class Sample>
inline void interleave_stereo(uint8_t *__restrict out, const int32_t *__restrict s0,
                              const int32_t *__restrict s1, uint32_t n, uint32_t assignment, uint32_t shift) {
    const auto put = [out](size_t i, uint32_t l, uint32_t r) {
        store_sample<Sample>(out, 2 * i, l);
        store_sample<Sample>(out, 2 * i + 1, r);
    };
    stereo_shifted(put, s0, s1, n, assignment, shift);
}

// Three to eight channels, one whole interleaved frame of samples a step:
// the output is written once, in order, where a pass per channel would touch
// every cache line of it once per channel.
template <class Sample, uint32_t Channels>
inline void interleave_all(uint8_t *__restrict out, const int32_t *const *s, uint32_t n, uint32_t shift) {
    const uint32_t *a[Channels];
    for (uint32_t c = 0; c < Channels; ++c) a[c] = reinterpret_cast<const uint32_t *>(s[c]);
    for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < Channels; ++c) store_sample<Sample>(out, i * Channels + c, a[c][i] << shift);
}

}  // namespace flacdec
