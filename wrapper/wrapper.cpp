// SPDX-License-Identifier: BSD-3-Clause
// The host wrapper: owns one decoder and its stream-info buffer, drives it a
// frame at a time and converts the output between 16-bit and 24-bit form.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "flacdec.h"
#include "instance/instance.h"
#include "wrapper/platform_alloc.h"
#include "wrapper/platform_log.h"
#include "wrapper/wrapper_seams.h"

// The host's context: seven word-sized slots on every target (28 bytes on
// 32-bit ARM, 56 on 64-bit targets), the 32-bit depth in a slot of its own.
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "32-bit and 64-bit targets only");
static_assert(sizeof(uintptr_t) == sizeof(void *));
static_assert(sizeof(CFlacDecoderLibContext) == 7 * sizeof(void *));
static_assert(alignof(CFlacDecoderLibContext) == sizeof(void *));
static_assert(offsetof(CFlacDecoderLibContext, decoderInstance) == 0 * sizeof(void *));
static_assert(offsetof(CFlacDecoderLibContext, streamInfoBuffer) == 1 * sizeof(void *));
static_assert(offsetof(CFlacDecoderLibContext, hostSlot2) == 2 * sizeof(void *));
static_assert(offsetof(CFlacDecoderLibContext, hostSlot3) == 3 * sizeof(void *));
static_assert(offsetof(CFlacDecoderLibContext, outputBitDepth) == 4 * sizeof(void *));
static_assert(offsetof(CFlacDecoderLibContext, hostSlot5) == 5 * sizeof(void *));
static_assert(offsetof(CFlacDecoderLibContext, externalStreamInfo) == 6 * sizeof(void *));

namespace flacdec {

namespace {

constexpr const char *kLogTag = "FLACDec_Wrapper";
// The instance is allocated in whole units of this many bytes.
constexpr std::size_t kInstanceAllocUnit = 8;
// The output depths a host may ask for, and the containers they come in.
constexpr uint32_t kNarrowDepth = 16, kWideDepth = 24;
constexpr uint32_t kNarrowBytes = 2, kWideBytes = 4;
// Where a 16-bit sample sits in a word aligned to 24 bits.
constexpr uint32_t kWideShift = kWideDepth - kNarrowDepth;

constexpr DecoderLifecycle kLibraryLifecycle{&FLACDec_GetInstanceSize, &FLACDec_Create, &FLACDec_Init};
std::atomic<const DecoderLifecycle *> g_lifecycle{nullptr};

const DecoderLifecycle &lifecycle() {
    const DecoderLifecycle *l = g_lifecycle.load(std::memory_order_acquire);
    return l ? *l : kLibraryLifecycle;
}

void release_both(CFlacDecoderLibContext *ctx) {
    platform_free(ctx->streamInfoBuffer);
    ctx->streamInfoBuffer = nullptr;
    platform_free(ctx->decoderInstance);
    ctx->decoderInstance = nullptr;
}

// 32-bit words aligned to 24 bits -> 16-bit samples (bits 8..23, truncated).
// Sample i lands at byte 2i, below the word i+1 still to be read, so a
// forward pass works in place.
void narrow_in_place(uint8_t *out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, out + std::size_t{kWideBytes} * i, kWideBytes);
        const uint16_t s = static_cast<uint16_t>(word >> kWideShift);
        std::memcpy(out + std::size_t{kNarrowBytes} * i, &s, kNarrowBytes);
    }
}

// 16-bit samples -> 32-bit words holding the sample's 16 bits at bits 8..23
// with a zero top byte (not sign-extended). Word i covers samples 2i and
// 2i+1, which a backward pass has already converted.
void widen_in_place(uint8_t *out, uint32_t count) {
    for (uint32_t i = count; i > 0;) {
        --i;
        uint16_t s;
        std::memcpy(&s, out + std::size_t{kNarrowBytes} * i, kNarrowBytes);
        const uint32_t word = static_cast<uint32_t>(s) << kWideShift;
        std::memcpy(out + std::size_t{kWideBytes} * i, &word, kWideBytes);
    }
}

// The container width the conversion the host asked for writes in place:
// widening to 24 bits needs 32-bit words for every frame.
void ask_room_for_conversion(const CFlacDecoderLibContext *ctx) {
    ctx->decoderInstance->minOutputWidth = ctx->outputBitDepth == kWideDepth ? kWideBytes : 0;
}

}  // namespace

void set_decoder_lifecycle(const DecoderLifecycle *l) { g_lifecycle.store(l, std::memory_order_release); }

}  // namespace flacdec

using namespace flacdec;

extern "C" {

void CFlacDecoderLib_Meminit(CFlacDecoderLibContext *ctx, uint32_t *status, uint32_t outputBitDepth) {
    if (!status) return;
    if (!ctx) {
        *status = FLACDEC_ERR_NULL_POINTER;
        return;
    }
    const DecoderLifecycle &dec = lifecycle();
    uint32_t error = 0;

    uint32_t infoSize = 0;
    FLACDec_GetMetaDataStreamInfoSize(&infoSize, &error);
    ctx->streamInfoBuffer = static_cast<uint8_t *>(platform_alloc(infoSize));
    if (!ctx->streamInfoBuffer) {
        // A context the host did not zero must not keep a pointer End would free.
        ctx->decoderInstance = nullptr;
        *status = FLACDEC_ERR_ALLOC;
        return;
    }

    uint32_t instanceSize = 0;
    if (dec.getInstanceSize(&instanceSize, &error) != 0) {
        ctx->decoderInstance = nullptr;  // not ours yet: whatever the host left is not freed
        release_both(ctx);
        *status = 1;
        return;
    }
    // The next multiple of the unit above the size.
    const std::size_t allocSize =
        (static_cast<std::size_t>(instanceSize) + kInstanceAllocUnit) & ~(kInstanceAllocUnit - 1);
    ctx->decoderInstance = static_cast<FLACDecInstance *>(platform_alloc(allocSize));
    if (!ctx->decoderInstance) {
        release_both(ctx);
        *status = FLACDEC_ERR_ALLOC;
        return;
    }

    if (dec.create(ctx->decoderInstance, &error) != 0) {
        release_both(ctx);
        *status = 1;
        return;
    }
    ctx->outputBitDepth = outputBitDepth;
    *status = 0;
    if (dec.init(ctx->decoderInstance, &error) != 0) {
        log_error(kLogTag, "FLACDec_Init failed");
        release_both(ctx);
        *status = 1;
        return;
    }
    // So that FLACDec_GetOutputBuffSize on the context's decoder counts the
    // conversion's room from the start (a test's stand-in lifecycle may have
    // allocated no real instance).
    if (&dec == &kLibraryLifecycle) ask_room_for_conversion(ctx);
}

uint32_t CFlacDecoderLib_Process(CFlacDecoderLibContext *ctx, const uint8_t *input, uint32_t inputSize,
                                 uint8_t *output, uint32_t *outputSize, uint32_t *consumed,
                                 uint32_t *samples) {
    if (!ctx) return 1;
    if (ctx->decoderInstance) ask_room_for_conversion(ctx);
    uint32_t error = 0;
    const uint32_t r = FLACDec_DecodeFrame(ctx->decoderInstance, input, inputSize, consumed, output,
                                           outputSize, samples, &error, ctx->externalStreamInfo);
    if (ctx->decoderInstance) ctx->decoderInstance->wrapperError = error;
    if (r == FLACDEC_RESULT_NO_SYNC) return FLACDEC_RESULT_NO_SYNC;
    if (r != 0) return 1;

    const uint32_t width = FLACDec_GetSampleSize(ctx->decoderInstance);
    const uint32_t n = *outputSize;
    if (width > kNarrowDepth && ctx->outputBitDepth == kNarrowDepth) {
        narrow_in_place(output, n / kWideBytes);
        *outputSize = (n / kWideBytes) * kNarrowBytes;
    } else if (width <= kNarrowDepth && ctx->outputBitDepth == kWideDepth) {
        // The decoder demanded room for the frame in 32-bit words, so the
        // widened frame fits.
        widen_in_place(output, n / kNarrowBytes);
        *outputSize = (n / kNarrowBytes) * kWideBytes;
    }
    return 0;
}

uint32_t CFlacDecoderLib_Reposition(CFlacDecoderLibContext *ctx) {
    if (!ctx || !ctx->decoderInstance) return 1;
    uint32_t error = 0;
    return FLACDec_Reposition(ctx->decoderInstance, &error) == 0 ? 0 : 1;
}

uint32_t CFlacDecoderLib_SetCodecData(CFlacDecoderLibContext *ctx, const uint8_t *data, uint32_t size) {
    if (!ctx || !ctx->decoderInstance) return 1;
    uint32_t error = 0;
    const uint32_t r = FLACDec_SetCodecData(ctx->decoderInstance, data, size, &error);
    ctx->decoderInstance->wrapperError = error;
    return r == 0 ? 0 : 1;
}

uint32_t CFlacDecoderLib_GetLastError(const CFlacDecoderLibContext *ctx) {
    if (!ctx || !ctx->decoderInstance) return FLACDEC_ERR_NULL_POINTER;
    return ctx->decoderInstance->wrapperError;
}

uint32_t CFlacDecoderLib_SetOutputLayout(CFlacDecoderLibContext *ctx, uint32_t layout) {
    if (!ctx || !ctx->decoderInstance) return 1;
    return FLACDec_SetOutputLayout(ctx->decoderInstance, layout);
}

uint32_t CFlacDecoderLib_GetOutputBuffSize(const CFlacDecoderLibContext *ctx, uint32_t *size) {
    if (!ctx || !ctx->decoderInstance || !size) return 1;
    ask_room_for_conversion(ctx);
    uint32_t error = 0;
    return FLACDec_GetOutputBuffSize(size, ctx->decoderInstance, &error);
}

void CFlacDecoderLib_End(CFlacDecoderLibContext *ctx) {
    if (!ctx) return;
    release_both(ctx);
}

}  // extern "C"
