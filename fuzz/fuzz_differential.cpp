// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: every input decoded with the library's readers in the dispatch
// slots (the decoder's inline fast paths) and again with forwarding readers in
// them (its slot path) must give identical calls and output: results, errors,
// consumed counts, samples, CRC status, every delivered byte.
// The first call of a stream installs the library's readers itself, so on the
// parsing path the forwarding readers take over from the second call on. The
// external-stream-info path, opened by a call with no input, then covers every
// frame: after that call the decoder leaves the slots alone.
#include "fuzz_host.h"
#include "instance/instance.h"
#include "support/slot_readers.h"

namespace {

// The parsing run's stream information, or a common shape when it found none.
FLACDecStreamInfo stream_info_of(const FLACDecInstance *in) {
    if (in->progress.streamInfoValid == 1) return in->streamInfo;
    FLACDecStreamInfo si{};
    si.minBlockSize = si.maxBlockSize = 4096;
    si.sampleRate = 44100;
    si.channels = 2;
    si.bitsPerSample = 16;
    return si;
}

void set_stream_info(FLACDecInstance *in, const FLACDecStreamInfo &si) {
    FLACDec_SetMetaDataStreamInfoNumChannels(in, si.channels);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(in, si.minBlockSize);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(in, si.maxBlockSize);
    FLACDec_SetMetaDataStreamInfoSampleRate(in, si.sampleRate);
    FLACDec_SetMetaDataStreamInfoMinFrmSize(in, si.minFrameSize);
    FLACDec_SetMetaDataStreamInfoMaxFrmSize(in, si.maxFrameSize);
    FLACDec_SetMetaDataStreamInfoSampleSize(in, si.bitsPerSample);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::Decoder native(0x00), slots(0x00);
    static const int external = 1;
    static const uint8_t nothing = 0;
    const uint32_t capacity = fuzz::capacity_for(data, size);

    fuzz::HostOptions onNative, onSlots;
    onNative.capacity = onSlots.capacity = capacity;
    onNative.beforeEveryCall = &flacdec_test::install_library_readers;
    onSlots.beforeEveryCall = &flacdec_test::install_forwarding_readers;
    static fuzz::Run a, b, c, d;
    for (fuzz::Run *r : {&a, &b, &c, &d}) r->clear();
    native.start();
    slots.start();
    fuzz::run_host(native, data, size, onNative, a);
    fuzz::run_host(slots, data, size, onSlots, b);
    fuzz::require_same(a, b, "parsing path, library readers against forwarding readers");

    const FLACDecStreamInfo si = stream_info_of(native.instance());
    for (fuzz::Decoder *dec : {&native, &slots}) {
        dec->start();
        set_stream_info(dec->instance(), si);
        uint32_t used = 0, outSize = capacity, samples = 0, err = 0;
        FUZZ_CHECK(FLACDec_DecodeFrame(dec->instance(), &nothing, 0, &used, dec->output(capacity), &outSize,
                                       &samples, &err, &external) == FLACDEC_RESULT_NO_SYNC);
        if (dec == &slots) flacdec_test::install_forwarding_readers();
        fuzz::HostOptions o;
        o.capacity = capacity;
        o.externalStreamInfo = &external;
        fuzz::run_host(*dec, data, size, o, dec == &native ? c : d);
    }
    flacdec_test::install_library_readers();
    fuzz::require_same(c, d, "external stream information, library readers against forwarding readers");
    return 0;
}
