// Fuzz target: the decoder driven the way a media host drives it, over
// arbitrary bytes, on the parsing path and with injected stream information.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flacdec.h"

namespace {

FLACDecInstance *instance() {
    static FLACDecInstance *in = [] {
        uint32_t size = 0, err = 0;
        FLACDec_GetInstanceSize(&size, &err);
        auto *p = static_cast<FLACDecInstance *>(std::malloc(size));
        FLACDec_Create(p, &err);
        return p;
    }();
    return in;
}

void host_loop(FLACDecInstance *in, const uint8_t *data, size_t size, const void *external) {
    static std::vector<uint8_t> out(8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL);
    size_t pos = 0;
    for (int calls = 0; calls < 4096 && pos <= size; ++calls) {
        uint32_t used = 0, outSize = static_cast<uint32_t>(out.size()), samples = 0, err = 0;
        const uint32_t r = FLACDec_DecodeFrame(in, data + pos, static_cast<uint32_t>(size - pos), &used, out.data(),
                                               &outSize, &samples, &err, external);
        if (used > size - pos) std::abort();  // never past the host's buffer
        if (r == 0 && (samples == 0 || outSize > out.size())) std::abort();
        if (r == 4 || used == 0) break;
        pos += used;
    }
    (void)FLACDec_GetFrameCrcStatus(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FLACDecInstance *in = instance();
    uint32_t err = 0;
    FLACDec_Init(in, &err);
    host_loop(in, data, size, nullptr);

    // The host supplies the stream's parameters, taken from the first bytes.
    if (size >= 4) {
        FLACDec_Init(in, &err);
        static const int external = 1;
        FLACDec_SetMetaDataStreamInfoSampleSize(in, 4 + data[0] % 29);  // 4 to 32 bits
        FLACDec_SetMetaDataStreamInfoNumChannels(in, 1 + data[1] % 8);
        FLACDec_SetMetaDataStreamInfoMinBlkSize(in, 16u << (data[2] % 13));
        FLACDec_SetMetaDataStreamInfoMaxBlkSize(in, 16u << (data[3] % 13));
        FLACDec_SetMetaDataStreamInfoSampleRate(in, 44100);
        host_loop(in, data + 4, size - 4, &external);
    }
    return 0;
}
