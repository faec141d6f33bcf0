// SPDX-License-Identifier: BSD-3-Clause
// The two frame checksums as FLAC defines them, over bytes and words: the
// CRC-8 of a frame header (x^8 + x^2 + x + 1) and the CRC-16 of a frame
// (x^16 + x^15 + x^2 + 1), both most significant bit first, from 0.
#pragma once

#include <cstdint>

#include "bitstream/crc_fold.h"
#include "bitstream/tables.h"
#include "common/compiler.h"
#include "common/cpu_kernels.h"
#include "flacdec.h"

namespace flacdec {

FLACDEC_INLINE uint8_t crc8_byte(uint8_t crc, uint32_t b) { return FLACDec_CRC8_table[(crc ^ b) & 0xFFu]; }
FLACDEC_INLINE uint32_t crc16_byte(uint32_t crc, uint32_t b) {
    return ((crc << 8) & 0xFFFFu) ^ FLACDec_CRC16_table[((crc >> 8) ^ b) & 0xFFu];
}

// Either sum over `n` bytes in stream order, from the register `crc`.
FLACDEC_INLINE uint8_t crc8_bytes(uint8_t crc, const uint8_t *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) crc = crc8_byte(crc, bytes[i]);
    return crc;
}

FLACDEC_INLINE uint32_t crc16_bytes(uint32_t crc, const uint8_t *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) crc = crc16_byte(crc, bytes[i]);
    return crc;
}

// Adds the low `count` bytes of `word` (most significant of them first, that
// is in stream order) to a sum. count is at most 4.
FLACDEC_INLINE uint8_t crc8_word(uint8_t crc, uint32_t word, int32_t count) {
    for (int32_t j = count - 1; j >= 0; --j) crc = crc8_byte(crc, (word >> (8 * j)) & 0xFFu);
    return crc;
}
FLACDEC_INLINE uint32_t crc16_word(uint32_t crc, uint32_t word, int32_t count) {
    for (int32_t j = count - 1; j >= 0; --j) crc = crc16_byte(crc, (word >> (8 * j)) & 0xFFu);
    return crc;
}

// Adds four bytes, b0 first, to both sums (c8 below 256, c16 below 65,536).
FLACDEC_INLINE void crc_add_word(uint32_t &c8, uint32_t &c16, uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    const auto &t8 = kWordCrc.crc8;
    const auto &t16 = kWordCrc.crc16;
    c8 = static_cast<uint32_t>(t8[3][b0 ^ c8] ^ t8[2][b1] ^ t8[1][b2] ^ t8[0][b3]);
    c16 = static_cast<uint32_t>(t16[3][b0 ^ (c16 >> 8)] ^ t16[2][b1 ^ (c16 & 0xFFu)] ^ t16[1][b2] ^ t16[0][b3]);
}

// Adds `n` bytes of the chunk, a multiple of 4, to both sums: what loads of full
// words over them and accounting at each load would add.
FLACDEC_INLINE void crc_add_words(uint8_t &crc8, uint32_t &crc16, const uint8_t *p, uint32_t n) {
    uint32_t c8 = crc8, c16 = crc16;
#if defined(FLACDEC_HAVE_CRC_FOLD)
    if (n >= kCrcFoldMinBytes && kCpuKernels.crcFold) {
        const CrcPair f = crc_fold_blocks({c8, c16}, p, n / 16);
        c8 = f.crc8;
        c16 = f.crc16;
        p += n & ~15u;
        n &= 15u;
    }
#endif
    // Eight bytes a step: the six the registers do not enter take one lookup
    // for both sums, ten lookups instead of sixteen.
#if defined(__arm__) && defined(__GNUC__)
    // 32-bit ARM has no base + scaled index + offset address: seen as one
    // array, each lookup costs an add of its table's offset, ten a step.
    // Hiding the eight table addresses keeps them in registers instead
    // (elsewhere the one array is as fast or faster).
    const uint32_t *t[8];
    for (uint32_t k = 0; k < 8; ++k) t[k] = kBothCrc.both[k];
    __asm__("" : "+r"(t[0]), "+r"(t[1]), "+r"(t[2]), "+r"(t[3]), "+r"(t[4]), "+r"(t[5]), "+r"(t[6]), "+r"(t[7]));
#else
    const auto &t = kBothCrc.both;
#endif
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t rest = t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        const uint32_t s8 = t[7][p[0] ^ c8] ^ t[6][p[1]];
        const uint32_t s16 = t[7][p[0] ^ (c16 >> 8)] ^ t[6][p[1] ^ (c16 & 0xFFu)];
        c8 = ((s8 ^ rest) >> 16) & 0xFFu;
        c16 = (s16 ^ rest) & 0xFFFFu;
    }
    if (n) crc_add_word(c8, c16, p[0], p[1], p[2], p[3]);  // one word left
    crc8 = static_cast<uint8_t>(c8);
    crc16 = c16;
}

}  // namespace flacdec
