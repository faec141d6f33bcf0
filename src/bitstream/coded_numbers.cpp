// SPDX-License-Identifier: BSD-3-Clause
// FLAC's UTF-8-like frame/sample numbers and the unary code.
#include "bitstream/reader_core.h"

using namespace flacdec;

namespace {

// Number of continuation bytes and the lead byte's value bits for a lead
// byte of 0x80 or above; -1 for an invalid lead byte.
struct LeadClass {
    int continuation;
    uint32_t valueBits;
};

LeadClass classify_lead(uint32_t lead, bool wide) {
    if ((lead & 0xE0u) == 0xC0u) return {1, lead & 0x1Fu};
    if ((lead & 0xF0u) == 0xE0u) return {2, lead & 0x0Fu};
    if ((lead & 0xF8u) == 0xF0u) return {3, lead & 0x07u};
    if ((lead & 0xFCu) == 0xF8u) return {4, lead & 0x03u};
    if ((lead & 0xFEu) == 0xFCu) return {5, lead & 0x01u};
    if (wide && lead == 0xFEu) return {6, 0};
    return {-1, 0};
}

}  // namespace

extern "C" {

void FLACDec_ReadUTF8(FLACDecInstance *in, uint32_t *value) {
    if (!in || !value) return;
    SlotReader r(in);
    const uint32_t lead = r.bits(8);
    if (lead < 0x80u) {
        *value = lead;
        return;
    }
    const LeadClass c = classify_lead(lead, false);
    if (c.continuation < 0) {
        *value = 0xFFFFFFFFu;
        return;
    }
    uint32_t v = c.valueBits;
    for (int i = 0; i < c.continuation; ++i) v = (v << 6) | (r.bits(8) & 0x3Fu);
    *value = v;
}

void FLACDec_ReadUTF8_uint64(FLACDecInstance *in, uint32_t *value) {
    if (!in || !value) return;
    SlotReader r(in);
    const uint32_t lead = r.bits(8);
    uint64_t v;
    if (lead < 0x80u) {
        v = lead;
    } else {
        const LeadClass c = classify_lead(lead, true);
        if (c.continuation < 0) {
            value[0] = 0xFFFFFFFFu;
            value[1] = 0xFFFFFFFFu;
            return;
        }
        v = c.valueBits;
        for (int i = 0; i < c.continuation; ++i) v = (v << 6) | (r.bits(8) & 0x3Fu);
    }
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
