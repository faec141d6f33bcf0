// SPDX-License-Identifier: BSD-3-Clause
// One FLACDec_DecodeFrame call and what it gave back, for the tests that
// judge single calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flacdec.h"
#include "support/output_room.h"

namespace flacdec_test {

// What every output holds before the call, so that a test sees which ones
// the call left alone.
inline constexpr uint32_t kUntouched = 0xA5A5A5A5u;
inline constexpr uint8_t kUntouchedByte = 0xEE;

struct DecodeOnce {
    uint32_t result = kUntouched, error = kUntouched, consumed = kUntouched, outSize = kUntouched,
             samples = kUntouched;
};

// Decodes from `size` bytes at `data` into `out`, which holds `room` bytes
// of kUntouchedByte before the call and is offered whole; `external` is the
// external-stream-info argument.
DecodeOnce decode_once(FLACDecInstance *in, const uint8_t *data, size_t size, std::vector<uint8_t> &out,
                       uint32_t room = kRoomForAnyFrame, const void *external = nullptr);

inline DecodeOnce decode_once(FLACDecInstance *in, const std::vector<uint8_t> &bytes, std::vector<uint8_t> &out,
                              uint32_t room = kRoomForAnyFrame, const void *external = nullptr) {
    return decode_once(in, bytes.data(), bytes.size(), out, room, external);
}

// The same with room for any frame, for a test that does not look at the
// samples.
inline DecodeOnce decode_once(FLACDecInstance *in, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> out;
    return decode_once(in, bytes, out);
}

}  // namespace flacdec_test
