// SPDX-License-Identifier: BSD-3-Clause
// Verbatim samples read straight from the chunk's bytes, for the inline
// reader only: as with the Rice runs (rice_bulk.h), the reader's state after
// a run of full loads depends only on how far it has read, so the samples
// are taken without the cache and the reader is then moved past them
// (advance_to), both checksums folded over the run at once.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitstream/reader_advance.h"
#include "bitstream/reader_core.h"
#include "common/big_endian.h"
#include "common/compiler.h"

namespace flacdec {

// n samples of `width` bits (1-32) from bit `pos` of buf, sign-extended:
// one eight-byte load each, shifted to the top and down again.
FLACDEC_INLINE void verbatim_run(const uint8_t *buf, uint32_t pos, int32_t *dst, uint32_t n, uint32_t width) {
    const uint32_t down = 64 - width;
    for (uint32_t i = 0; i < n; ++i, pos += width) {
        const uint64_t w = load_be64(buf + (pos >> 3)) << (pos & 7);
        dst[i] = static_cast<int32_t>(static_cast<int64_t>(w) >> down);
    }
}

// Whole-byte widths: every sample starts at the same bit of its byte, so the
// shifts are constants of the loop. Up to three bytes, a sample and the
// seven bits it may start after fit one four-byte load, which a 32-bit
// processor does in one register where eight bytes take two and a
// double-word shift (64-bit ones gain nothing and keep the one loop).
template <uint32_t Bytes>
FLACDEC_INLINE void verbatim_run_bytes(const uint8_t *buf, uint32_t pos, int32_t *dst, uint32_t n) {
    const uint8_t *p = buf + (pos >> 3);
    const uint32_t up = pos & 7;
    if constexpr (Bytes <= 3 && UINTPTR_MAX == 0xFFFFFFFFu) {
        for (uint32_t i = 0; i < n; ++i, p += Bytes) {
            const uint32_t w = load_be32(p) << up;
            dst[i] = static_cast<int32_t>(w) >> (32 - 8 * Bytes);
        }
    } else {
        for (uint32_t i = 0; i < n; ++i, p += Bytes) {
            const uint64_t w = load_be64(p) << up;
            dst[i] = static_cast<int32_t>(static_cast<int64_t>(w) >> (64 - 8 * Bytes));
        }
    }
}

// Takes as many of the `count` samples as lie in whole words the reader
// would load, each with its eight-byte load inside the chunk, and
// returns how many; the caller reads the rest through the reader.
FLACDEC_INLINE uint32_t verbatim_bulk(LocalReader &s, int32_t *dst, uint32_t count, uint32_t width) {
    if (width == 0 || width > 32 || !settled(s)) return 0;
    const uint32_t base = s.bytePos;
    if (s.bufferFill < 8 || base > s.bufferFill) return 0;
    const uint32_t pos = 8 * base - s.bitsLeft;
    // Ends at most at the last whole word after the cache: advance_to loads it.
    const uint32_t wordEnd = 8 * (base + (s.bufferFill - base) / 4 * 4);
    // Sample i starts at pos + i * width; its load reads bytes up to
    // (start / 8) + 7, which must lie in the chunk.
    const uint32_t lastStart = 8 * (s.bufferFill - 8) + 7;
    if (lastStart < pos || wordEnd < pos + width) return 0;
    uint32_t n = (wordEnd - pos) / width;
    const uint32_t byLoads = (lastStart - pos) / width + 1;
    if (byLoads < n) n = byLoads;
    if (count < n) n = count;
    switch (width) {
    case 8: verbatim_run_bytes<1>(s.buffer, pos, dst, n); break;
    case 16: verbatim_run_bytes<2>(s.buffer, pos, dst, n); break;
    case 24: verbatim_run_bytes<3>(s.buffer, pos, dst, n); break;
    case 32: verbatim_run_bytes<4>(s.buffer, pos, dst, n); break;
    default: verbatim_run(s.buffer, pos, dst, n, width); break;
    }
    advance_to(s, base, pos + n * width);
    return n;
}

}  // namespace flacdec
