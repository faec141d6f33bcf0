// SPDX-License-Identifier: BSD-3-Clause
// Moving the reader past bits that were decoded straight from the chunk's
// bytes: the state full four-byte loads would have left, checksums included.
#pragma once

#include <cstdint>

#include "bitstream/reader_core.h"

namespace flacdec {

// Positions in bits of one chunk, as the callers of advance_to count them.
static_assert(uint64_t{kChunkBytes} * 8 + 64 < (uint64_t{1} << 32), "bit positions of a chunk fit 32 bits");

// The state advance_to starts from: the cache holds a whole word that was
// loaded from the chunk's bytes (those before bytePos) and is owed whole to
// both sums.
FLACDEC_INLINE bool settled(const LocalReader &s) {
    if (s.endOfData || s.crc8Bits != 0 || s.bitsAtLoad != 32) return false;
    const uint32_t base = s.bytePos;
    return s.bitsLeft == 0 || (base >= 4 && base <= s.bufferFill && load_be32(s.buffer + base - 4) == s.cache);
}

// Moves the reader to bit `end` of the chunk. The unread cached bits end at
// byte `base`; every word between is taken as a full load would take it.
FLACDEC_INLINE void advance_to(LocalReader &s, uint32_t base, uint32_t end) {
    const uint32_t cachedEnd = 8 * base;
    if (end <= cachedEnd) {
        s.bitsLeft = cachedEnd - end;
        return;
    }
    const uint32_t words = (end - cachedEnd + 31) / 32;
    account_outgoing_word(s);  // the word cached on entry
    crc_add_words(s.crc8, s.crc16, s.buffer + base, 4 * (words - 1));
    s.cache = load_be32(s.buffer + base + 4 * (words - 1));
    s.bytePos = base + 4 * words;
    s.bitsLeft = 8 * s.bytePos - end;
    s.bitsAtLoad = 32;
    s.crc8Bits = 0;
}

}  // namespace flacdec
