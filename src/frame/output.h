// SPDX-License-Identifier: BSD-3-Clause
// Planar output: copies of the channel buffers into the host's buffer, with
// stereo decorrelation and scaling done as the samples are stored. The host's buffer is only byte-aligned as far as
// the library knows, so every store goes through memcpy (a plain store on the
// targets we build for).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace flacdec {

inline void store16(uint8_t *p, uint32_t v) {
    const uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(p, &s, 2);
}
inline void store32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint32_t load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The left shift that scales a frame's samples to its container: 16 bits for
// frames of at most 16 bits (a width of 0 is left alone), the next whole byte
// for deeper ones (17 to 24 bits align to 24).
inline uint32_t scale_shift_16(uint32_t bitsPerSample) {
    return bitsPerSample >= 1 && bitsPerSample < 16 ? 16 - bitsPerSample : 0;
}
inline uint32_t scale_shift_32(uint32_t bitsPerSample) { return (8 - bitsPerSample % 8) % 8; }

// The host's buffer never overlaps the instance's channel buffers; saying so
// lets the compiler vectorise these loops. Each copy scales as it stores, so
// the output is written once; the unshifted case gets its own loop.
template <class Store>
inline void copy_scaled(uint8_t *__restrict out, const int32_t *__restrict s, uint32_t n, uint32_t shift,
                        Store store) {
    const uint32_t *a = reinterpret_cast<const uint32_t *>(s);
    if (shift == 0) {
        for (size_t i = 0; i < n; ++i) store(out, i, a[i]);
    } else {
        for (size_t i = 0; i < n; ++i) store(out, i, a[i] << shift);
    }
}

struct Store16 {
    void operator()(uint8_t *out, size_t i, uint32_t v) const { store16(out + 2 * i, v); }
};
struct Store32 {
    void operator()(uint8_t *out, size_t i, uint32_t v) const { store32(out + 4 * i, v); }
};

inline void copy_channel_32(uint8_t *out, const int32_t *s, uint32_t n, uint32_t shift) {
    if (shift == 0) {
        std::memcpy(out, s, 4u * n);
        return;
    }
    copy_scaled(out, s, n, shift, Store32{});
}

inline void copy_channel_16(uint8_t *out, const int32_t *s, uint32_t n, uint32_t shift) {
    copy_scaled(out, s, n, shift, Store16{});
}

// Arithmetic shift right by one of a wrapped 32-bit value.
inline uint32_t asr1(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> 1); }

// Left and right of a stereo pair from the two decoded channels, shifted left
// by `shift` and stored by `store`. For 16-bit containers only the low 16
// bits are kept, where an arithmetic and a logical shift agree.
template <class Store>
inline void stereo_pass(uint8_t *__restrict out0, uint8_t *__restrict out1, const uint32_t *__restrict a,
                        const uint32_t *__restrict b, uint32_t n, uint32_t assignment, uint32_t shift, Store store) {
    switch (assignment) {
    case 1:
        for (size_t i = 0; i < n; ++i) {
            store(out0, i, a[i] << shift);
            store(out1, i, (a[i] - b[i]) << shift);
        }
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) {
            store(out0, i, (a[i] + b[i]) << shift);
            store(out1, i, b[i] << shift);
        }
        break;
    case 3:
        for (size_t i = 0; i < n; ++i) {
            const uint32_t m = (a[i] << 1) | (b[i] & 1u);
            store(out0, i, asr1(m + b[i]) << shift);
            store(out1, i, asr1(m - b[i]) << shift);
        }
        break;
    default:
        for (size_t i = 0; i < n; ++i) {
            store(out0, i, a[i] << shift);
            store(out1, i, b[i] << shift);
        }
        break;
    }
}

// A constant shift of 0 for the common full-width case, so that its loops
// carry no shift at all.
template <class Store>
inline void copy_stereo(uint8_t *__restrict out0, uint8_t *__restrict out1, const int32_t *__restrict s0,
                        const int32_t *__restrict s1, uint32_t n, uint32_t assignment, uint32_t shift, Store store) {
    const uint32_t *a = reinterpret_cast<const uint32_t *>(s0);
    const uint32_t *b = reinterpret_cast<const uint32_t *>(s1);
    if (shift == 0) {
        stereo_pass(out0, out1, a, b, n, assignment, 0, store);
    } else {
        stereo_pass(out0, out1, a, b, n, assignment, shift, store);
    }
}

inline void copy_stereo_16(uint8_t *out0, uint8_t *out1, const int32_t *s0, const int32_t *s1, uint32_t n,
                           uint32_t assignment, uint32_t shift) {
    copy_stereo(out0, out1, s0, s1, n, assignment, shift, Store16{});
}

inline void copy_stereo_32(uint8_t *out0, uint8_t *out1, const int32_t *s0, const int32_t *s1, uint32_t n,
                           uint32_t assignment, uint32_t shift) {
    copy_stereo(out0, out1, s0, s1, n, assignment, shift, Store32{});
}

}  // namespace flacdec
