// SPDX-License-Identifier: BSD-3-Clause
// Compile-time definitions of the reader's tables. The exported arrays are
// built from these functions, so the values have one source: the polynomials.
#pragma once

#include <cstdint>

namespace flacdec {

// CRC-8 of FLAC frame headers: x^8 + x^2 + x + 1, MSB first, not reflected.
constexpr uint8_t crc8_entry(uint32_t byte) {
    uint32_t r = byte;
    for (int i = 0; i < 8; ++i) r = (r & 0x80u) ? ((r << 1) ^ 0x07u) : (r << 1);
    return static_cast<uint8_t>(r & 0xFFu);
}

// CRC-16 of FLAC frames: x^16 + x^15 + x^2 + 1, MSB first, not reflected.
constexpr uint32_t crc16_entry(uint32_t byte) {
    uint32_t r = byte << 8;
    for (int i = 0; i < 8; ++i) r = (r & 0x8000u) ? ((r << 1) ^ 0x8005u) : (r << 1);
    return r & 0xFFFFu;
}

constexpr uint32_t mask_entry(uint32_t k) { return k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1u; }

// Tables for several bytes at a time: entry x of table k is the sum of the
// byte x followed by k zero bytes. Both sums are linear, so four bytes b0..b3
// (stream order) with register r give, for the CRC-16,
// T3[b0 ^ r>>8] ^ T2[b1 ^ r&0xFF] ^ T1[b2] ^ T0[b3], and likewise for the
// CRC-8; eight bytes take tables 7 to 0.
struct WordCrcTables {
    uint8_t crc8[8][256];
    uint16_t crc16[8][256];
};

constexpr WordCrcTables make_word_crc_tables() {
    WordCrcTables t{};
    for (uint32_t x = 0; x < 256; ++x) {
        uint32_t c8 = crc8_entry(x), c16 = crc16_entry(x);
        for (int k = 0; k < 8; ++k) {
            t.crc8[k][x] = static_cast<uint8_t>(c8);
            t.crc16[k][x] = static_cast<uint16_t>(c16);
            c8 = crc8_entry(c8);  // one more zero byte
            c16 = ((c16 << 8) & 0xFFFFu) ^ crc16_entry(c16 >> 8);
        }
    }
    return t;
}

inline constexpr WordCrcTables kWordCrc = make_word_crc_tables();

// Both sums' entries in one word, the CRC-16 in bits 0-15 and the CRC-8 in
// bits 16-23: one lookup serves both wherever their index is the same byte.
struct BothCrcTables {
    uint32_t both[8][256];
};

constexpr BothCrcTables make_both_crc_tables() {
    BothCrcTables t{};
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t x = 0; x < 256; ++x) t.both[k][x] = kWordCrc.crc16[k][x] | uint32_t{kWordCrc.crc8[k][x]} << 16;
    return t;
}

inline constexpr BothCrcTables kBothCrc = make_both_crc_tables();

}  // namespace flacdec
