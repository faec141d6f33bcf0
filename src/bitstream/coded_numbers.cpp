// SPDX-License-Identifier: BSD-3-Clause
// FLAC's UTF-8-like frame/sample numbers and the unary code.
#include "bitstream/coded_number.h"
#include "bitstream/reader_core.h"

using namespace flacdec;

namespace {

// One coded number, a byte at a time through the slots. An invalid lead
// byte is the only byte read.
uint64_t read_coded_number(SlotReader &r, CodedNumberWidth width) {
    const uint32_t lead = r.bits(8);
    const int count = coded_number_continuation(lead, width);
    if (count < 0) return invalid_coded_number(width);
    uint8_t continuation[kMaxCodedNumberBytes - 1];
    for (int i = 0; i < count; ++i) continuation[i] = static_cast<uint8_t>(r.bits(8));
    return coded_number_value(lead, continuation, count);
}

}  // namespace

extern "C" {

void FLACDec_ReadUTF8(FLACDecInstance *in, uint32_t *value) {
    if (!in || !value) return;
    SlotReader r(in);
    *value = static_cast<uint32_t>(read_coded_number(r, CodedNumberWidth::bits31));
}

void FLACDec_ReadUTF8_uint64(FLACDecInstance *in, uint32_t *value) {
    if (!in || !value) return;
    SlotReader r(in);
    const uint64_t v = read_coded_number(r, CodedNumberWidth::bits36);
    value[0] = static_cast<uint32_t>(v);
    value[1] = static_cast<uint32_t>(v >> 32);
}

void FLACDec_GetUnary(FLACDecInstance *in, uint32_t *count) {
    if (!in || !count) return;
    *count = 0;
    if (slots_are_native()) {
        *count = read_unary(in->bs);
        return;
    }
    SlotReader r(in);
    *count = r.unary();
}

}  // extern "C"
