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

// The containers the depth the host asked for comes in. Widening to 24 bits
// is done in place after the decode, so the decoder asks room for 32-bit
// words for every frame; narrowing to 16 bits is done by the decoder as it
// writes, so a deeper frame asks only the 16-bit room the host gets.
void ask_room_for_conversion(const CFlacDecoderLibContext *ctx) {
    ctx->decoderInstance->minOutputWidth = ctx->outputBitDepth == kWideDepth ? kWideBytes : 0;
    ctx->decoderInstance->narrowDeepFrames = ctx->outputBitDepth == kNarrowDepth ? 1 : 0;
}

// What both entry points do once the size of the instance is known to be
// asked for: the stream-information buffer, the instance, its creation and
// initialisation, each failure releasing what was taken.
template <class GetSize, class Create>
void set_up_decoder(CFlacDecoderLibContext *ctx, uint32_t *status, uint32_t outputBitDepth, GetSize getSize,
                    Create create, uint32_t (*init)(FLACDecInstance *, uint32_t *), bool libraryDecoder) {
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
    if (getSize(&instanceSize, &error) != 0) {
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

    if (create(ctx->decoderInstance, &error) != 0) {
        release_both(ctx);
        *status = 1;
        return;
    }
    ctx->outputBitDepth = outputBitDepth;
    *status = 0;
    if (init(ctx->decoderInstance, &error) != 0) {
        log_error(kLogTag, "FLACDec_Init failed");
        release_both(ctx);
        *status = 1;
        return;
    }
    // So that FLACDec_GetOutputBuffSize on the context's decoder counts the
    // conversion's room from the start (a test's stand-in lifecycle may have
    // allocated no real instance).
    if (libraryDecoder) ask_room_for_conversion(ctx);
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
    set_up_decoder(ctx, status, outputBitDepth, dec.getInstanceSize, dec.create, dec.init,
                   &dec == &kLibraryLifecycle);
}

void CFlacDecoderLib_MeminitFor(CFlacDecoderLibContext *ctx, uint32_t *status, uint32_t outputBitDepth,
                                uint32_t channels, uint32_t maxBlockSize) {
    if (!status) return;
    if (!ctx) {
        *status = FLACDEC_ERR_NULL_POINTER;
        return;
    }
    // A shape no stream has is refused before anything is allocated.
    uint32_t size = 0, error = 0;
    if (FLACDec_GetInstanceSizeFor(channels, maxBlockSize, &size, &error) != 0) {
        ctx->streamInfoBuffer = nullptr;
        ctx->decoderInstance = nullptr;
        *status = error;
        return;
    }
    const auto getSize = [channels, maxBlockSize](uint32_t *s, uint32_t *e) {
        return FLACDec_GetInstanceSizeFor(channels, maxBlockSize, s, e);
    };
    const auto create = [channels, maxBlockSize](FLACDecInstance *in, uint32_t *e) {
        return FLACDec_CreateFor(in, channels, maxBlockSize, e);
    };
    set_up_decoder(ctx, status, outputBitDepth, getSize, create, &FLACDec_Init, true);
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
    // A call that delivers no frame, an empty one at the end of the stream
    // included, reports no samples, never an earlier call's count; one
    // refused for a null argument writes nothing.
    if (r != 0 && error != FLACDEC_ERR_NULL_POINTER) *samples = 0;
    if (r == FLACDEC_RESULT_NO_SYNC) return FLACDEC_RESULT_NO_SYNC;
    if (r != 0) return 1;

    // Deeper frames at depth 16 came narrowed from the decoder.
    const uint32_t width = FLACDec_GetSampleSize(ctx->decoderInstance);
    const uint32_t n = *outputSize;
    if (width <= kNarrowDepth && ctx->outputBitDepth == kWideDepth) {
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
