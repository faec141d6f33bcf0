// SPDX-License-Identifier: BSD-3-Clause
#include "support/slot_readers.h"

#include "flacdec.h"

namespace flacdec_test {

namespace {

uint32_t forward_bits(FLACDecInstance *in, uint32_t n) { return FLACDec_GetBits_FLAC(in, n); }
uint32_t forward_bit(FLACDecInstance *in, uint32_t n) { return FLACDec_GetBit_FLAC(in, n); }
int32_t forward_sgnd_bits(FLACDecInstance *in, uint32_t n) { return FLACDec_GetSgndBits_FLAC(in, n); }
void forward_skip(FLACDecInstance *in, uint32_t n) { FLACDec_BSSkipBytes_FLAC(in, n); }

}  // namespace

void install_library_readers() {
    FLACDecGetBits = &FLACDec_GetBits_FLAC;
    FLACDecGetBit = &FLACDec_GetBit_FLAC;
    FLACDecGetSgndBits = &FLACDec_GetSgndBits_FLAC;
    FLACDecBSSkipBytes = &FLACDec_BSSkipBytes_FLAC;
}

void install_forwarding_readers() {
    FLACDecGetBits = &forward_bits;
    FLACDecGetBit = &forward_bit;
    FLACDecGetSgndBits = &forward_sgnd_bits;
    FLACDecBSSkipBytes = &forward_skip;
}

}  // namespace flacdec_test
