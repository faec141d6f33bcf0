// SPDX-License-Identifier: BSD-3-Clause
// What the dispatch slots can hold in a test. The library's own readers keep
// the decoder on its inline fast paths; readers that forward to them, as a
// host installs its own, make it read every bit through the slots, with the
// same results: differential tests and the fuzz targets compare the two.
// No GoogleTest here, so that the fuzz targets can link it alone.
#pragma once

#include "flacdec.h"

namespace flacdec_test {

void install_library_readers();
void install_forwarding_readers();

// The four slots' contents.
struct Slots {
    FLACDecGetBitsFn bits, bit;
    FLACDecGetSgndBitsFn signedBits;
    FLACDecSkipBytesFn skip;

    static Slots current();
    static Slots library();     // the library's readers
    static Slots forwarding();  // readers that forward to them, as a host's do
    static Slots empty();       // all four null
    void install() const;
};

// Puts `slots` into the dispatch slots for its lifetime and what they held
// before back when it ends.
class ScopedSlots {
public:
    explicit ScopedSlots(const Slots &slots) : saved_(Slots::current()) { slots.install(); }
    ~ScopedSlots() { saved_.install(); }
    ScopedSlots(const ScopedSlots &) = delete;
    ScopedSlots &operator=(const ScopedSlots &) = delete;

private:
    Slots saved_;
};

}  // namespace flacdec_test
