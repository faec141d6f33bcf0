// SPDX-License-Identifier: BSD-3-Clause
#include "support/decode_once.h"

namespace flacdec_test {

// Fills `out` with marker bytes and makes one decode call; outputs the call leaves alone keep
// their markers, except `outSize`, which goes in as `room`.
DecodeOnce decode_once(FLACDecInstance *in, const uint8_t *data, size_t size, std::vector<uint8_t> &out,
                       uint32_t room, const void *external) {
    out.assign(room, kUntouchedByte);
    DecodeOnce c;
    c.outSize = room;
    c.result = FLACDec_DecodeFrame(in, data, static_cast<uint32_t>(size), &c.consumed, out.data(), &c.outSize,
                                   &c.samples, &c.error, external);
    return c;
}

}  // namespace flacdec_test
