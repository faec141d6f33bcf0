// SPDX-License-Identifier: BSD-3-Clause
// Subframe decoding, written once over a reader type: DirectReader (the
// library's reader inline, used whenever the dispatch slots hold the
// library's own readers) or SlotReader (every read through the slots).
#pragma once

#include <cstdint>

#include "bitstream/reader_core.h"
#include "subframe/prediction.h"
#include "subframe/rice_bulk.h"

namespace flacdec {

FLACDEC_INLINE uint32_t partial_frame_data_checks(FLACDecInstance *in) {
    in->ch.samplesThisPass = in->frameInfo.blockSize;
    return in->ch.samplesThisPass;
}

// Rice codes of one partition: unary quotient, k low bits, unfolded.
template <class R>
FLACDEC_INLINE void read_rice_partition(R &r, int32_t *dst, uint32_t count, uint32_t k) {
    uint32_t i = 0;
    if constexpr (std::is_same_v<R, DirectReader>) i = rice_partition_bulk(r.s, dst, count, k);
    for (; i < count; ++i) {
        const uint32_t q = r.unary();
        const uint32_t low = k ? r.bits(k) : 0;
        const uint32_t u = (q << k) | low;
        // Logical shift: folded values of 2^31 and above are legal residuals.
        dst[i] = static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u)));
    }
}

template <class R>
void decode_residual(R &reader, FLACDecInstance *in, uint32_t order, uint32_t *error) {
    // A private copy of the reader: its state stays in registers while the
    // loops store samples (which could otherwise alias it).
    R r = reader;
    struct WriteBack {
        R &to;
        R &from;
        ~WriteBack() { to = from; }
    } writeBack{reader, r};
    const uint32_t method = r.bits(2);
    if (method >= 2) {
        *error = FLACDEC_ERR_RESIDUAL_CODING;
        return;
    }
    const uint32_t paramBits = method == 0 ? 4 : 5;
    const uint32_t escape = method == 0 ? 15 : 31;
    const uint32_t p = r.bits(4);
    const uint32_t blockSize = in->frameInfo.blockSize;
    // Partitions that do not tile the block exactly would leave samples
    // unwritten (or make the first partition's count negative): the residual
    // is damaged.
    const uint32_t perPartition = p == 0 ? blockSize : blockSize >> p;
    if ((perPartition << p) != blockSize || order > perPartition) {
        *error = FLACDEC_ERR_RESIDUAL_CODING;
        return;
    }
    // Every partition lies inside the block: order + the counts <= blockSize.
    int32_t *dst = in->ch.channelBuffer[in->ch.currentChannel] + order;
    const uint32_t partitions = 1u << p;
    for (uint32_t part = 0; part < partitions; ++part) {
        const uint32_t k = r.bits(paramBits);
        const uint32_t count = part == 0 ? perPartition - order : perPartition;
        if (k >= escape) {
            const uint32_t width = r.bits(5);
            for (uint32_t i = 0; i < count; ++i) dst[i] = r.sbits(width);
        } else {
            read_rice_partition(r, dst, count, k);
        }
        dst += count;
    }
}

template <class R>
void subframe_constant(R &r, FLACDecInstance *in, uint32_t width) {
    FLACDecChannelState &ch = in->ch;
    const uint32_t c = ch.currentChannel;
    ch.constantValue[c] = r.sbits(width);
    const uint32_t n = partial_frame_data_checks(in);
    int32_t *dst = ch.channelBuffer[c] + ch.writePos[c];
    const int32_t v = ch.constantValue[c];
    for (uint32_t i = 0; i < n; ++i) dst[i] = v;
    ch.writePos[c] += n;
}

template <class R>
void subframe_verbatim(R &r, FLACDecInstance *in, uint32_t width) {
    FLACDecChannelState &ch = in->ch;
    const uint32_t c = ch.currentChannel;
    int32_t *dst = ch.channelBuffer[c];
    const uint32_t blockSize = in->frameInfo.blockSize;
    for (uint32_t i = 0; i < blockSize; ++i) dst[i] = r.sbits(width);
    ch.writePos[c] += partial_frame_data_checks(in);
}

// The warm-up samples of a predictive subframe, into the start of its buffer.
template <class R>
FLACDEC_INLINE int32_t *read_warmup(R &r, FLACDecInstance *in, uint32_t order, uint32_t width) {
    int32_t *x = in->ch.channelBuffer[in->ch.currentChannel];
    for (uint32_t i = 0; i < order; ++i) x[i] = r.sbits(width);
    return x;
}

template <class R>
void subframe_fixed(R &r, FLACDecInstance *in, uint32_t order, uint32_t width, uint32_t *error) {
    FLACDecChannelState &ch = in->ch;
    const uint32_t c = ch.currentChannel;
    int32_t *x = read_warmup(r, in, order, width);
    ch.predictorOrder[c] = order;
    decode_residual(r, in, order, error);
    if (*error) return;
    const uint32_t n = partial_frame_data_checks(in);
    fixed_restore(x, ch.predictorOrder[c], n);
    ch.writePos[c] += n;
}

template <class R>
void subframe_lpc(R &r, FLACDecInstance *in, uint32_t order, uint32_t width, uint32_t *error) {
    FLACDecChannelState &ch = in->ch;
    const uint32_t c = ch.currentChannel;
    int32_t *x = read_warmup(r, in, order, width);
    const uint32_t precisionCode = r.bits(4);
    if (precisionCode == 15) {
        *error = FLACDEC_ERR_LPC_PRECISION;
        return;
    }
    const int32_t shift = r.sbits(5);
    // A negative shift has no meaning in FLAC: only damage writes one.
    if (shift < 0) {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return;
    }
    // Held apart until the residual decodes: a failed subframe keeps the
    // channel's previous predictor.
    int32_t coefs[kMaxLpcOrder];
    for (uint32_t j = 0; j < order; ++j) coefs[j] = r.sbits(precisionCode + 1);
    decode_residual(r, in, order, error);
    if (*error) return;
    ch.lpcShift[c] = shift;
    ch.predictorOrder[c] = order;
    for (uint32_t j = 0; j < order; ++j) ch.lpcCoefs[c][j] = coefs[j];
    const uint32_t n = partial_frame_data_checks(in);
    lpc_restore(x, order, shift, ch.lpcCoefs[c], n);
    ch.writePos[c] += n;
}

// Returns 1 when it rejected the channel assignment, 0 otherwise; failures
// are reported in the error word only.
template <class R>
uint32_t decode_subframe(R &r, FLACDecInstance *in, uint32_t c, uint32_t *error) {
    FLACDecChannelState &ch = in->ch;
    const FLACDecFrameInfo &fi = in->frameInfo;
    if (c >= kMaxChannels) {  // only a host calling in directly can ask for this
        *error = FLACDEC_ERR_INVALID_HEADER;
        return 1;
    }
    ch.currentChannel = c;
    if (fi.channelAssignment > 3 || (fi.channelAssignment != 0 && fi.channels != 2)) {
        *error = FLACDEC_ERR_INVALID_HEADER;
        return 1;
    }
    uint32_t width = fi.bitsPerSample;
    if ((fi.channelAssignment == 1 && c == 1) || (fi.channelAssignment == 3 && c == 1) ||
        (fi.channelAssignment == 2 && c == 0))
        ++width;
    const uint32_t h = r.bits(8);
    uint32_t wasted = 0;
    if (h & 1u) wasted = r.unary() + 1;
    const uint32_t t = h & ~1u;
    ch.samplesThisPass = fi.blockSize;
    ch.wastedBits[c] = wasted;
    // A wasted-bits count beyond the width, or a width beyond 32 bits, cannot
    // be read: refuse the subframe before anything past its header.
    const bool widthOk = wasted <= width && width - wasted <= 32;
    width -= wasted;
    ch.subframeBps[c] = width;
    ch.writePos[c] = 0;
    if (!widthOk) {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return 0;
    }
    if (t & 0x80u) {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return 0;
    }
    if (t == 0) {
        subframe_constant(r, in, width);
    } else if (t == 2) {
        subframe_verbatim(r, in, width);
    } else if (t >= 16 && t <= 24) {
        subframe_fixed(r, in, t / 2 - 8, width, error);
    } else if (t >= 64) {
        subframe_lpc(r, in, t / 2 - 31, width, error);
    } else {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return 0;
    }
    if (*error) return 0;
    if (wasted == 0 || ch.samplesThisPass == 0) return 0;
    uint32_t *s = reinterpret_cast<uint32_t *>(ch.channelBuffer[c] + ch.writePos[c] - ch.samplesThisPass);
    const uint32_t n = ch.samplesThisPass;
    if (wasted >= 32) {
        for (uint32_t i = 0; i < n; ++i) s[i] = 0;
    } else {
        for (uint32_t i = 0; i < n; ++i) s[i] <<= wasted;
    }
    return 0;
}

// Runs `body` with the fastest reader that gives the slots' results.
template <class Body>
FLACDEC_INLINE auto with_reader(FLACDecInstance *in, Body &&body) {
    if (slots_are_native()) {
        DirectReader r(in);
        auto result = body(r);
        r.sync();
        return result;
    }
    SlotReader r(in);
    return body(r);
}

}  // namespace flacdec
