// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the host wrapper, CFlacDecoderLib_Process, at output depth 16
// and 24 over the same input. Both depths make the same calls with the same
// results, and each delivered frame at one depth is the conversion of the
// other: 16-bit samples widened to words holding them at bits 8..23, or
// 24-bit words narrowed to those bits. The two contexts come from
// CFlacDecoderLib_Meminit once (a fresh allocation per input cost more than
// the decoding); each input starts its stream with the Create and Init that
// Meminit runs. CFlacDecoderLib_End runs at exit.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_host.h"

namespace {

struct Frame {
    uint32_t result, consumed, samples, outSize, bits;
};

struct WrapperRun {
    std::vector<Frame> calls;
    std::vector<uint8_t> pcm;
};

CFlacDecoderLibContext g_contexts[2];

void end_both() {
    for (CFlacDecoderLibContext &ctx : g_contexts) {
        CFlacDecoderLib_End(&ctx);
        FUZZ_CHECK(ctx.decoderInstance == nullptr && ctx.streamInfoBuffer == nullptr);
    }
}

CFlacDecoderLibContext &context(uint32_t depth) {
    static const bool made = [] {
        for (uint32_t i = 0; i < 2; ++i) {
            CFlacDecoderLibContext &ctx = g_contexts[i];
            std::memset(&ctx, 0xA5, sizeof ctx);  // the host need not clear it
            ctx.externalStreamInfo = nullptr;
            uint32_t status = 1;
            CFlacDecoderLib_Meminit(&ctx, &status, i == 0 ? 16 : 24);
            FUZZ_CHECK(status == 0 && ctx.decoderInstance != nullptr && ctx.streamInfoBuffer != nullptr);
            FUZZ_CHECK(ctx.outputBitDepth == (i == 0 ? 16u : 24u));
        }
        std::atexit(&end_both);
        return true;
    }();
    (void)made;
    return g_contexts[depth == 16 ? 0 : 1];
}

void run_wrapper(uint32_t depth, const uint8_t *data, size_t size, uint32_t capacity, WrapperRun &run) {
    static std::vector<uint8_t> buffer(fuzz::Decoder::kMaxCapacity);
    uint8_t *out = buffer.data() + buffer.size() - capacity;  // a write past the capacity leaves the buffer
    CFlacDecoderLibContext &ctx = context(depth);
    uint32_t err = 1;
    FUZZ_CHECK(FLACDec_Create(ctx.decoderInstance, &err) == 0 && FLACDec_Init(ctx.decoderInstance, &err) == 0);
    size_t pos = 0;
    uint64_t delivered = 0;
    const bool skipLarge = !fuzz::large_frames_allowed(data, size);
    for (size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls <= size + 1);
        if (skipLarge && pos < size && fuzz::next_frame_looks_large(ctx.decoderInstance, data, size, pos, calls == 0))
            break;
        Frame f{};
        const uint32_t rest = static_cast<uint32_t>(size - pos);
        f.outSize = capacity;
        f.consumed = f.samples = 0xDEADBEEF;
        f.result = CFlacDecoderLib_Process(&ctx, data + pos, rest, out, &f.outSize, &f.consumed, &f.samples);
        FUZZ_CHECK(f.result == 0 || f.result == 1 || f.result == FLACDEC_RESULT_NO_SYNC);
        FUZZ_CHECK(f.consumed <= rest);
        FUZZ_CHECK(f.outSize <= capacity);
        if (f.result == 0) {
            f.bits = FLACDec_GetSampleSize(ctx.decoderInstance);
            const uint32_t channels = FLACDec_GetNumChannels(ctx.decoderInstance);
            FUZZ_CHECK(f.samples >= 1 && f.samples <= 65536 && f.consumed > 0);
            FUZZ_CHECK(uint64_t{f.outSize} == uint64_t{f.samples} * channels * (depth == 16 ? 2 : 4));
            run.pcm.insert(run.pcm.end(), out, out + f.outSize);
            delivered += uint64_t{f.samples} * channels;
        } else {
            f.samples = f.outSize = 0;
        }
        run.calls.push_back(f);
        if (f.result == FLACDEC_RESULT_NO_SYNC || f.consumed == 0 || delivered > fuzz::kSampleBudget) break;
        pos += f.consumed;
    }
}

uint16_t load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint8_t empty = 0;
    if (!data) data = &empty;
    const uint32_t capacity = fuzz::capacity_for(data, size);
    static WrapperRun narrow, wide;
    for (WrapperRun *r : {&narrow, &wide}) {
        r->calls.clear();
        r->pcm.clear();
    }
    run_wrapper(16, data, size, capacity, narrow);
    run_wrapper(24, data, size, capacity, wide);
    FUZZ_CHECK(narrow.calls.size() == wide.calls.size());
    size_t at16 = 0, at24 = 0;
    for (size_t i = 0; i < narrow.calls.size(); ++i) {
        const Frame &a = narrow.calls[i], &b = wide.calls[i];
        FUZZ_CHECK(a.result == b.result && a.consumed == b.consumed && a.samples == b.samples);
        if (a.result != 0) continue;
        FUZZ_CHECK(a.bits == b.bits && uint64_t{b.outSize} == uint64_t{a.outSize} * 2);
        for (uint32_t k = 0; k < a.outSize / 2; ++k) {
            const uint16_t s = load16(narrow.pcm.data() + at16 + 2 * size_t{k});
            const uint32_t w = load32(wide.pcm.data() + at24 + 4 * size_t{k});
            if (a.bits <= 16) {
                FUZZ_CHECK(w == uint32_t{s} << 8);
            } else {
                FUZZ_CHECK(s == static_cast<uint16_t>(w >> 8));
            }
        }
        at16 += a.outSize;
        at24 += b.outSize;
    }
    return 0;
}
