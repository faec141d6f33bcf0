// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the decoder driven the way a media host drives it, over
// arbitrary bytes, on the parsing path (marker, metadata, frames). Two
// instances whose memory holds 0x00 and 0xFF bytes must deliver the same:
// a sample the decoder did not write would show the fill.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::Decoder zeros(0x00), ones(0xFF);
    fuzz::HostOptions options;
    options.capacity = fuzz::capacity_for(data, size);
    static fuzz::Run a, b;
    a.clear();
    b.clear();
    zeros.start();
    ones.start();
    fuzz::run_host(zeros, data, size, options, a);
    fuzz::run_host(ones, data, size, options, b);
    fuzz::require_same(a, b, "instances filled with 0x00 and 0xFF");
    return 0;
}
