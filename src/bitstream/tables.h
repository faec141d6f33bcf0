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

}  // namespace flacdec

// Index enumeration for the exported tables' initialisers.
#define FLACDEC_T4(F, i) F(i), F(i + 1), F(i + 2), F(i + 3)
#define FLACDEC_T16(F, i) FLACDEC_T4(F, i), FLACDEC_T4(F, i + 4), FLACDEC_T4(F, i + 8), FLACDEC_T4(F, i + 12)
#define FLACDEC_T64(F, i) FLACDEC_T16(F, i), FLACDEC_T16(F, i + 16), FLACDEC_T16(F, i + 32), FLACDEC_T16(F, i + 48)
#define FLACDEC_T256(F) FLACDEC_T64(F, 0), FLACDEC_T64(F, 64), FLACDEC_T64(F, 128), FLACDEC_T64(F, 192)
