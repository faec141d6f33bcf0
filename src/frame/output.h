// Planar output: copies of the channel buffers into the host's buffer, stereo
// decorrelation and scaling. The host's buffer is only byte-aligned as far as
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

inline void copy_channel_32(uint8_t *out, const int32_t *s, uint32_t n) { std::memcpy(out, s, 4u * n); }

// The host's buffer never overlaps the instance's channel buffers; saying so
// lets the compiler vectorise these loops.
inline void copy_channel_16(uint8_t *__restrict out, const int32_t *__restrict s, uint32_t n) {
    for (size_t i = 0; i < n; ++i) store16(out + 2 * i, static_cast<uint32_t>(s[i]));
}

// Left and right of a stereo pair from the two decoded channels; only the
// low 16 bits are kept, so the shift of mid/side may be logical here.
inline void copy_stereo_16(uint8_t *__restrict out0, uint8_t *__restrict out1, const int32_t *__restrict s0,
                           const int32_t *__restrict s1, uint32_t n, uint32_t assignment) {
    const uint32_t *a = reinterpret_cast<const uint32_t *>(s0);
    const uint32_t *b = reinterpret_cast<const uint32_t *>(s1);
    switch (assignment) {
    case 1:
        for (size_t i = 0; i < n; ++i) {
            store16(out0 + 2 * i, a[i]);
            store16(out1 + 2 * i, a[i] - b[i]);
        }
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) {
            store16(out0 + 2 * i, a[i] + b[i]);
            store16(out1 + 2 * i, b[i]);
        }
        break;
    case 3:
        for (size_t i = 0; i < n; ++i) {
            const uint32_t m = (a[i] << 1) | (b[i] & 1u);
            store16(out0 + 2 * i, (m + b[i]) >> 1);
            store16(out1 + 2 * i, (m - b[i]) >> 1);
        }
        break;
    default:
        for (size_t i = 0; i < n; ++i) {
            store16(out0 + 2 * i, a[i]);
            store16(out1 + 2 * i, b[i]);
        }
        break;
    }
}

// Arithmetic shift right by one of a wrapped 32-bit value.
inline uint32_t asr1(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> 1); }

// Deeper frames: decorrelation in place on channels 0 and 1, then every
// sample aligned to a whole number of bytes.
inline void finish_32(uint8_t *output, uint32_t channels, uint32_t n, uint32_t assignment, uint32_t bitsPerSample) {
    const uint32_t shift = (8 - bitsPerSample % 8) % 8;
    if (channels == 2 && assignment >= 1 && assignment <= 3) {
        uint8_t *c0 = output;
        uint8_t *c1 = output + 4u * n;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t a = load32(c0 + 4 * i), b = load32(c1 + 4 * i);
            uint32_t l, r;
            if (assignment == 1) {
                l = a;
                r = a - b;
            } else if (assignment == 2) {
                l = a + b;
                r = b;
            } else {
                const uint32_t m = (a << 1) | (b & 1u);
                l = asr1(m + b);
                r = asr1(m - b);
            }
            store32(c0 + 4 * i, l << shift);
            store32(c1 + 4 * i, r << shift);
        }
        return;
    }
    if (shift == 0) return;
    const uint32_t total = channels * n;
    for (size_t i = 0; i < total; ++i) store32(output + 4 * i, load32(output + 4 * i) << shift);
}

// Frames of at most 16 bits: scaled to 16 bits; a width of 0 is left alone.
inline void scale_16(uint8_t *output, uint32_t total, uint32_t bitsPerSample) {
    if (bitsPerSample == 16 || bitsPerSample == 0 || bitsPerSample > 16) return;
    const uint32_t shift = 16 - bitsPerSample;
    for (size_t i = 0; i < total; ++i) store16(output + 2 * i, load16(output + 2 * i) << shift);
}

}  // namespace flacdec
