// SPDX-License-Identifier: BSD-3-Clause
// Byte-array updates of the running frame checksums.
#include "bitstream/reader_core.h"

using namespace flacdec;

extern "C" {

// Both walk the array from its last byte to its first: callers hand them the
// storage of a little-endian word, whose low bytes are then taken in stream
// order.
void FLACDec_CRC8(FLACDecInstance *in, const uint8_t *bytes, int32_t count) {
    if (!in || !bytes) return;
    uint8_t crc = in->bs.crc8;
    for (int32_t i = count - 1; i >= 0; --i) crc = crc8_byte(crc, bytes[i]);
    in->bs.crc8 = crc;
    in->bs.crc8Bits = 0;
}

void FLACDec_CRC16(FLACDecInstance *in, const uint8_t *bytes, int32_t count) {
    if (!in || !bytes || count < 1) return;
    uint32_t crc = in->bs.crc16;
    for (int32_t i = count - 1; i >= 0; --i) crc = crc16_byte(crc, bytes[i]);
    in->bs.crc16 = crc;
}

}  // extern "C"
