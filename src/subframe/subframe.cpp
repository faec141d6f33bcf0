// SPDX-License-Identifier: BSD-3-Clause
// Exported entry points of subframe decoding.
#include "subframe/subframe_impl.h"

using namespace flacdec;

extern "C" {

uint32_t FLACDec_DecodeSubFrame(FLACDecInstance *in, uint32_t channel, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    // The generic lambda is compiled once for each reader type. No held channel is passed, so a
    // linear-predicted subframe is fully restored before this returns.
    const Status st = with_reader(in, [&](auto &r) { return decode_subframe(r, in, channel); });
    note_failure(st, error);
    // Only a refused channel makes the result 1; the subframe's own failures
    // are in the error word alone.
    return st == Status::invalid_header ? 1 : 0;
}

uint32_t FLACDec_SubframeConstant(FLACDecInstance *in, uint32_t width) {
    if (!in) return 1;
    // The body must return a value: with_reader stores its result while it syncs the direct reader
    // back, so a void body would not compile.
    return with_reader(in, [&](auto &r) {
        subframe_constant(r, in, width);
        return 1u;
    });
}

uint32_t FLACDec_SubframeVerbatim(FLACDecInstance *in, uint32_t width) {
    if (!in) return 1;
    return with_reader(in, [&](auto &r) {
        subframe_verbatim(r, in, width);
        return 1u;
    });
}

// Reads no bits; it sets samplesThisPass to the block size and returns that, or 0 for a null
// instance.
uint32_t FLACDec_PartialFrameDataChecks(FLACDecInstance *in) {
    if (!in) return 0;
    return claim_block(in);
}

uint32_t FLACDec_SubframeFixed(FLACDecInstance *in, uint32_t order, uint32_t width, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    // Clamped before the warm-up is read, so order 7 reads four warm-up samples and predicts as
    // order 4.
    if (order > kMaxFixedOrder) order = kMaxFixedOrder;
    note_failure(with_reader(in, [&](auto &r) { return subframe_fixed(r, in, order, width); }), error);
    return 1;
}

uint32_t FLACDec_SubframeLPC(FLACDecInstance *in, uint32_t order, uint32_t width, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    // Keeps the coefficient reads inside the predictor's fixed array of kMaxLpcOrder entries.
    if (order > kMaxLpcOrder) order = kMaxLpcOrder;
    note_failure(with_reader(in, [&](auto &r) { return subframe_lpc(r, in, order, width); }), error);
    return 1;
}

// Bits come from `reader`, while `in` supplies the block size and the current channel's buffer.
// Residuals land from index `order` on; no prediction runs and writePos stays as it was.
uint32_t FLACDec_DecodeResidual(FLACDecInstance *in, FLACDecInstance *reader, uint32_t order, uint32_t *error) {
    if (!in || !reader) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    if (order > kMaxLpcOrder) order = kMaxLpcOrder;
    const Status st = with_reader(reader, [&](auto &r) {
        return decode_residual(r, in->ch.channelBuffer[in->ch.currentChannel], in->frameInfo.blockSize, order);
    });
    note_failure(st, error);
    return 1;
}

uint32_t FLACDec_ReadResidualSamples(FLACDecInstance *reader, int32_t *destination, uint32_t count, uint32_t k) {
    if (!reader || !destination) return 1;
    return with_reader(reader, [&](auto &r) {
        // Shifting a 32-bit quotient by k is defined only below 32.
        if (k < 32) {
            read_rice_partition(r, destination, count, k);
            return 1u;
        }
        // Parameters this wide do not occur in a stream; the quotient's bits
        // are shifted out entirely.
        for (uint32_t i = 0; i < count; ++i) {
            // The quotient is read only to move past it: quotient 5 followed by the 32-bit value 3
            // gives -2.
            r.unary();
            destination[i] = rice_unfold(r.bits(32));
        }
        return 1u;
    });
}

}  // extern "C"
