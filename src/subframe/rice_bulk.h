// SPDX-License-Identifier: BSD-3-Clause
// Rice partitions decoded straight from the chunk's bytes, for the inline
// reader only. The reader's state after a run of full four-byte loads
// depends only on how far it has read, so the run is decoded without the
// cache and the reader is then moved past it (advance_to), checksums
// included, exactly.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitstream/reader_advance.h"
#include "bitstream/reader_core.h"
#include "subframe/rice_run.h"
#include "subframe/rice_unfold.h"

namespace flacdec {

// The codes in the last bytes of the chunk, where the run's eight-byte
// reads would pass the end, up to bit `limit` of the chunk: the run again,
// over a copy of those bytes followed by zeros. No code can start in the
// zeros (it has no 1 bit there), so only the last code taken can reach past
// `limit`, by its low bits; it is given back, its length found from its
// value (exact while the folded value fits 32 bits: for k <= 26 every code
// a 64-bit window holds does).
constexpr uint32_t kRiceTailBytes = 24;
constexpr uint32_t kRiceTailMaxK = 26;

FLACDEC_INLINE uint32_t rice_tail(const uint8_t *buf, uint32_t limit, uint32_t *position, int32_t *dst,
                                  uint32_t count, uint32_t k) {
    const uint32_t start = *position;
    const uint32_t from = start >> 3;
    const uint32_t bytes = (limit >> 3) - from;
    if (start >= limit || bytes > kRiceTailBytes || k > kRiceTailMaxK) return 0;
    uint8_t tail[kRiceTailBytes + 16] = {};
    std::memcpy(tail, buf + from, bytes);
    uint32_t pos = start - 8 * from;
    uint32_t i = rice_run(tail, &pos, 8 * bytes + 7, dst, count, k);
    if (i && pos > 8 * bytes) {
        const uint32_t u = rice_fold(dst[--i]);
        pos -= (u >> k) + 1 + k;
    }
    *position = pos + 8 * from;
    return i;
}

// Decodes as many of the `count` codes as it safely can and returns how many;
// the caller reads the rest through the reader.
FLACDEC_INLINE uint32_t rice_partition_bulk(LocalReader &s, int32_t *dst, uint32_t count, uint32_t k) {
    if (!settled(s)) return 0;
    const uint32_t base = s.bytePos;
    const uint8_t *buf = s.buffer;
    if (s.bufferFill < 12) return 0;
    // The run reads eight bytes at a time from at most byte bufferFill - 12
    // and ends inside the last eight bytes it read: neither its reads nor
    // the word a full load takes after it reach past the chunk.
    const uint32_t lastPos = 8 * (s.bufferFill - 12) + 7;
    uint32_t pos = 8 * base - s.bitsLeft;
    uint32_t i = rice_run(buf, &pos, lastPos, dst, count, k);
    // The rest up to the last whole word the reader would load.
    if (i < count && base <= s.bufferFill)
        i += rice_tail(buf, 8 * (base + (s.bufferFill - base) / 4 * 4), &pos, dst + i, count - i, k);
    if (i) advance_to(s, base, pos);
    return i;
}

}  // namespace flacdec
