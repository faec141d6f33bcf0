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
    const uint32_t *t0 = kBothCrc.both[0], *t1 = kBothCrc.both[1], *t2 = kBothCrc.both[2], *t3 = kBothCrc.both[3];
    const uint32_t *t4 = kBothCrc.both[4], *t5 = kBothCrc.both[5], *t6 = kBothCrc.both[6], *t7 = kBothCrc.both[7];
#if defined(__arm__) && defined(__GNUC__)
    // 32-bit ARM has no base + scaled index + offset address: seen as one
    // array, each lookup costs an add of its table's offset, ten a step.
    // Hiding the eight table addresses keeps them in registers instead.
    __asm__("" : "+r"(t0), "+r"(t1), "+r"(t2), "+r"(t3), "+r"(t4), "+r"(t5), "+r"(t6), "+r"(t7));
#endif
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t rest = t5[p[2]] ^ t4[p[3]] ^ t3[p[4]] ^ t2[p[5]] ^ t1[p[6]] ^ t0[p[7]];
        const uint32_t s8 = t7[p[0] ^ c8] ^ t6[p[1]];
        const uint32_t s16 = t7[p[0] ^ (c16 >> 8)] ^ t6[p[1] ^ (c16 & 0xFFu)];
        c8 = ((s8 ^ rest) >> 16) & 0xFFu;
        c16 = (s16 ^ rest) & 0xFFFFu;
    }
    if (n) crc_add_word(c8, c16, p[0], p[1], p[2], p[3]);  // one word left
    crc8 = static_cast<uint8_t>(c8);
    crc16 = c16;
}

}  // namespace flacdec
