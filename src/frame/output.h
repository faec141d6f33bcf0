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
#include <utility>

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

// Arithmetic shift right by one of a wrapped 32-bit value.
inline uint32_t asr1(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> 1); }

#if defined(__GNUC__) && defined(__SSE2__)
// On x86-64 the copies take eight samples a step in lanes, written out: GCC
// at -O2 vectorises no loop that needs a rest, and these run over every
// sample of every frame. Sixteen-byte vectors, the width the baseline passes
// in a register, two to a step. On ARM the compilers' own vectorised loops
// (GCC's at -O3, Clang's at -O2) executed as few instructions or fewer.
#define FLACDEC_OUTPUT_LANES 1
typedef uint32_t Lanes4 __attribute__((vector_size(16)));
typedef int32_t SignedLanes4 __attribute__((vector_size(16)));
typedef uint16_t Half8 __attribute__((vector_size(16)));

inline Lanes4 load_lanes(const uint32_t *p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Lanes4 asr1(Lanes4 v) { return reinterpret_cast<Lanes4>(reinterpret_cast<SignedLanes4>(v) >> 1); }

// The low halves of eight 32-bit lanes, in order.
inline Half8 low_halves(Lanes4 a, Lanes4 b) {
    return __builtin_shufflevector(reinterpret_cast<Half8>(a), reinterpret_cast<Half8>(b), 0, 2, 4, 6, 8, 10, 12,
                                   14);
}

// The 16 bits of eight lanes that a 16-bit container keeps: the low halves,
// or bits 8 to 23 of a narrowed frame's.
template <class Sample>
inline Half8 kept_halves(Lanes4 a, Lanes4 b) {
    if constexpr (std::is_same_v<Sample, NarrowedSample>) return low_halves(a >> kNarrowShift, b >> kNarrowShift);
    return low_halves(a, b);
}

// Eight samples of a plane from sample i, in its container.
template <class Sample>
inline void store_lanes(uint8_t *plane, size_t i, Lanes4 a, Lanes4 b) {
    if constexpr (sizeof(Sample) == 2) {
        const Half8 h = kept_halves<Sample>(a, b);
        std::memcpy(plane + 2 * i, &h, sizeof h);
    } else {
        std::memcpy(plane + 4 * i, &a, sizeof a);
        std::memcpy(plane + 4 * i + 16, &b, sizeof b);
    }
}

// Eight pairs, interleaved, from sample pair i on.
template <class Sample>
inline void store_pairs(uint8_t *out, size_t i, Lanes4 l0, Lanes4 l1, Lanes4 r0, Lanes4 r1) {
    if constexpr (sizeof(Sample) == 2) {
        const Half8 l = kept_halves<Sample>(l0, l1), r = kept_halves<Sample>(r0, r1);
        const Half8 lo = __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11);
        const Half8 hi = __builtin_shufflevector(l, r, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(out + 4 * i, &lo, sizeof lo);
        std::memcpy(out + 4 * i + 16, &hi, sizeof hi);
    } else {
        const Lanes4 v[4] = {__builtin_shufflevector(l0, r0, 0, 4, 1, 5), __builtin_shufflevector(l0, r0, 2, 6, 3, 7),
                             __builtin_shufflevector(l1, r1, 0, 4, 1, 5), __builtin_shufflevector(l1, r1, 2, 6, 3, 7)};
        std::memcpy(out + 8 * i, v, sizeof v);
    }
}
#endif

// The host's buffer never overlaps the instance's channel buffers; saying so
// lets the compiler vectorise these loops. Each copy scales as it stores, so
// the output is written once; 32-bit samples unshifted are a plain copy.
template <class Sample>
inline void copy_channel(uint8_t *__restrict out, const int32_t *__restrict s, uint32_t n, uint32_t shift) {
    const uint32_t *a = reinterpret_cast<const uint32_t *>(s);
    if (sizeof(Sample) == 4 && shift == 0) {
        std::memcpy(out, s, 4u * n);
        return;
    }
    size_t i = 0;
#if defined(FLACDEC_OUTPUT_LANES)
    for (; i + 8 <= n; i += 8) store_lanes<Sample>(out, i, load_lanes(a + i) << shift, load_lanes(a + i + 4) << shift);
#endif
    for (; i < n; ++i) store_sample<Sample>(out, i, a[i] << shift);
}

// Left and right of a stereo pair from the two decoded channels, shifted left
// by `shift`, handed to put(i, left, right), which stores them in the
// output's layout (and where the build has lanes, eight pairs at a time to
// put8). In 16-bit containers only the low 16 bits are kept, where an
// arithmetic and a logical shift agree.
template <class Put, class Put8>
FLACDEC_WRAPS inline void stereo_pass(Put put, [[maybe_unused]] Put8 put8, const uint32_t *__restrict a,
                        const uint32_t *__restrict b, uint32_t n, uint32_t assignment, uint32_t shift) {
    // pair(a, b) gives left and right, over single samples and lanes alike.
    auto run = [&](auto pair) {
        size_t i = 0;
#if defined(FLACDEC_OUTPUT_LANES)
        for (; i + 8 <= n; i += 8) {
            const auto [l0, r0] = pair(load_lanes(a + i), load_lanes(b + i));
            const auto [l1, r1] = pair(load_lanes(a + i + 4), load_lanes(b + i + 4));
            put8(i, l0, l1, r0, r1);
        }
#endif
        for (; i < n; ++i) {
            const auto [l, r] = pair(a[i], b[i]);
            put(i, l, r);
        }
    };
    switch (assignment) {
    case kLeftSide:
        run([shift](auto x, auto y) FLACDEC_WRAPS { return std::pair{x << shift, (x - y) << shift}; });
        break;
    case kSideRight:
        run([shift](auto x, auto y) FLACDEC_WRAPS { return std::pair{(x + y) << shift, y << shift}; });
        break;
    case kMidSide:
        run([shift](auto x, auto y) FLACDEC_WRAPS {
            const auto m = (x << 1) | (y & 1u);
            return std::pair{asr1(m + y) << shift, asr1(m - y) << shift};
        });
        break;
    default:
        run([shift](auto x, auto y) FLACDEC_WRAPS { return std::pair{x << shift, y << shift}; });
        break;
    }
}

// A constant shift of 0 for the common full-width case, so that its loops
// carry no shift at all.
template <class Put, class Put8>
inline void stereo_shifted(Put put, Put8 put8, const int32_t *s0, const int32_t *s1, uint32_t n,
                           uint32_t assignment, uint32_t shift) {
    const uint32_t *a = reinterpret_cast<const uint32_t *>(s0);
    const uint32_t *b = reinterpret_cast<const uint32_t *>(s1);
    if (shift == 0) {
        stereo_pass(put, put8, a, b, n, assignment, 0);
    } else {
        stereo_pass(put, put8, a, b, n, assignment, shift);
    }
}

template <class Sample>
inline void copy_stereo(uint8_t *__restrict out0, uint8_t *__restrict out1, const int32_t *__restrict s0,
                        const int32_t *__restrict s1, uint32_t n, uint32_t assignment, uint32_t shift) {
    const auto put = [out0, out1](size_t i, uint32_t l, uint32_t r) {
        store_sample<Sample>(out0, i, l);
        store_sample<Sample>(out1, i, r);
    };
    [[maybe_unused]] const auto put8 = [out0, out1](size_t i, auto l0, auto l1, auto r0, auto r1) {
#if defined(FLACDEC_OUTPUT_LANES)
        store_lanes<Sample>(out0, i, l0, l1);
        store_lanes<Sample>(out1, i, r0, r1);
#endif
    };
    stereo_shifted(put, put8, s0, s1, n, assignment, shift);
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
    [[maybe_unused]] const auto put8 = [out](size_t i, auto l0, auto l1, auto r0, auto r1) {
#if defined(FLACDEC_OUTPUT_LANES)
        store_pairs<Sample>(out, i, l0, l1, r0, r1);
#endif
    };
    stereo_shifted(put, put8, s0, s1, n, assignment, shift);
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
