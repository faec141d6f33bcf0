// SPDX-License-Identifier: BSD-3-Clause
#include "support/slot_readers.h"

namespace flacdec_test {

namespace {

// Captures, builds and installs sets of four reader pointers for the decoder's global slots. The
// forwarders give the library readers' results but have addresses of their own, so the slots no
// longer hold the library's pointers.
uint32_t forward_bits(FLACDecInstance *in, uint32_t n) { return FLACDec_GetBits_FLAC(in, n); }
uint32_t forward_bit(FLACDecInstance *in, uint32_t n) { return FLACDec_GetBit_FLAC(in, n); }
int32_t forward_sgnd_bits(FLACDecInstance *in, uint32_t n) { return FLACDec_GetSgndBits_FLAC(in, n); }
void forward_skip(FLACDecInstance *in, uint32_t n) { FLACDec_BSSkipBytes_FLAC(in, n); }

}  // namespace

// The order follows the struct's members; bits and bit share a type, so swapping them would still
// compile.
Slots Slots::current() { return {FLACDecGetBits, FLACDecGetBit, FLACDecGetSgndBits, FLACDecBSSkipBytes}; }

Slots Slots::library() {
    return {&FLACDec_GetBits_FLAC, &FLACDec_GetBit_FLAC, &FLACDec_GetSgndBits_FLAC, &FLACDec_BSSkipBytes_FLAC};
}

Slots Slots::forwarding() { return {&forward_bits, &forward_bit, &forward_sgnd_bits, &forward_skip}; }

Slots Slots::empty() { return {nullptr, nullptr, nullptr, nullptr}; }

void Slots::install() const {
    FLACDecGetBits = bits;
    FLACDecGetBit = bit;
    FLACDecGetSgndBits = signedBits;
    FLACDecBSSkipBytes = skip;
}

// Nothing saves the previous contents here, unlike ScopedSlots.
void install_library_readers() { Slots::library().install(); }

void install_forwarding_readers() { Slots::forwarding().install(); }

}  // namespace flacdec_test
