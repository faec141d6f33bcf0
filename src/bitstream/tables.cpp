// SPDX-License-Identifier: BSD-3-Clause
// The exported lookup tables, generated at compile time.
#include "bitstream/tables.h"

#include "flacdec.h"

// Index enumeration for the exported tables' initialisers.
#define FLACDEC_T4(F, i) F(i), F(i + 1), F(i + 2), F(i + 3)
#define FLACDEC_T16(F, i) FLACDEC_T4(F, i), FLACDEC_T4(F, i + 4), FLACDEC_T4(F, i + 8), FLACDEC_T4(F, i + 12)
#define FLACDEC_T64(F, i) FLACDEC_T16(F, i), FLACDEC_T16(F, i + 16), FLACDEC_T16(F, i + 32), FLACDEC_T16(F, i + 48)
// Offsets nest as plain sums: the entry at index 85 expands to F(64 + 16 + 4 + 1).
#define FLACDEC_T256(F) FLACDEC_T64(F, 0), FLACDEC_T64(F, 64), FLACDEC_T64(F, 128), FLACDEC_T64(F, 192)

#define FLACDEC_MASK(i) flacdec::mask_entry(i)
#define FLACDEC_CRC8(i) flacdec::crc8_entry(i)
#define FLACDEC_CRC16(i) flacdec::crc16_entry(i)

extern "C" {
// Entry k has its k low bits set, so entry 5 is 0x1F; a 32-bit read needs the 33rd entry, all
// ones.
constinit const uint32_t aui32GetMask[33] = {FLACDEC_T16(FLACDEC_MASK, 0), FLACDEC_T16(FLACDEC_MASK, 16),
                                             FLACDEC_MASK(32)};
constinit const uint8_t FLACDec_CRC8_table[256] = {FLACDEC_T256(FLACDEC_CRC8)};
// Entries are 32 bits wide but stay within 0xFFFF; entry 1 is 0x8005, the polynomial itself.
constinit const uint32_t FLACDec_CRC16_table[256] = {FLACDEC_T256(FLACDEC_CRC16)};
}
