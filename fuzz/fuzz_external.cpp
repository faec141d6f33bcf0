// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the decode loop on the external-stream-info path. The first
// 28 bytes are the stream information the host sets (seven little-endian
// words, any value: the setters take them all); the rest is the stream.
// Instances filled with 0x00 and 0xFF must deliver the same.
#include <cstring>

#include "fuzz_host.h"

namespace {

constexpr size_t kControlBytes = 28;

uint32_t word(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

void set_stream_info(FLACDecInstance *in, const uint8_t *control) {
    FUZZ_CHECK(FLACDec_SetMetaDataStreamInfoNumChannels(in, word(control)) == 0);
    FUZZ_CHECK(FLACDec_SetMetaDataStreamInfoMinBlkSize(in, word(control + 4)) == 0);
    FUZZ_CHECK(FLACDec_SetMetaDataStreamInfoMaxBlkSize(in, word(control + 8)) == 0);
    FUZZ_CHECK(FLACDec_SetMetaDataStreamInfoSampleRate(in, word(control + 12)) == 0);
    FUZZ_CHECK(FLACDec_SetMetaDataStreamInfoMinFrmSize(in, word(control + 16)) == 0);
    FUZZ_CHECK(FLACDec_SetMetaDataStreamInfoMaxFrmSize(in, word(control + 20)) == 0);
    FUZZ_CHECK(FLACDec_SetMetaDataStreamInfoSampleSize(in, word(control + 24)) == 0);
}

// The queries a host makes between calls answer without failing.
void query(FLACDecInstance *in) {
    FLACDecInfo info;
    FLACDec_GetInfo(in, &info);
    uint32_t size = 0, err = 1;
    FUZZ_CHECK(FLACDec_GetOutputBuffSize(&size, in, &err) == 0 && err == 0);
    // Once the stream's block size is known the room is sized to it, so a
    // small stream asks for far less than a channel's worst case.
    FUZZ_CHECK(size >= 1 && size <= 8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL);
    (void)FLACDec_GetBlockSize(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) return 0;
    static fuzz::Decoder zeros(0x00), ones(0xFF);
    static const int external = 1;
    fuzz::HostOptions options;
    options.externalStreamInfo = &external;
    options.capacity = fuzz::capacity_for(data, size);
    static fuzz::Run a, b;
    a.clear();
    b.clear();
    for (fuzz::Decoder *d : {&zeros, &ones}) {
        d->start();
        set_stream_info(d->instance(), data);
        fuzz::run_host(*d, data + kControlBytes, size - kControlBytes, options, d == &zeros ? a : b);
        query(d->instance());
    }
    fuzz::require_same(a, b, "instances filled with 0x00 and 0xFF");
    return 0;
}
