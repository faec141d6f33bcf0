// SPDX-License-Identifier: BSD-3-Clause
// Subframe decoding, written once over a reader type: DirectReader (the
// library's reader inline, used whenever the dispatch slots hold the
// library's own readers) or SlotReader (every read through the slots).
#pragma once

#include <cstdint>

#include "bitstream/reader_core.h"
#include "common/status.h"
#include "subframe/channel_assignment.h"
#include "subframe/prediction.h"
#include "subframe/rice_bulk.h"
#include "subframe/rice_unfold.h"
#include "subframe/subframe_header.h"
#include "subframe/verbatim_bulk.h"

namespace flacdec {

// ---- Decoders: one subframe's parts from the reader into its samples. ----
// Those that can fail return a Status.

// Reads the header's eight bits in one read and, when its wasted-bits flag
// is set, the unary count that follows: w - 1 zero bits and a one bit for w
// wasted bits.
template <class R>
FLACDEC_INLINE SubframeHeader read_subframe_header(R &r) {
    const uint32_t headerByte = r.bits(8);
    const uint32_t wastedBits = (headerByte & 1u) ? r.unary() + 1 : 0;
    return subframe_header(headerByte, wastedBits);
}

// Reads `count` Rice codes of parameter k into dst: each is a unary quotient
// and k low bits, which together give the folded (zigzag) value of the
// signed residual.
template <class R>
FLACDEC_INLINE void read_rice_partition(R &r, int32_t *dst, uint32_t count, uint32_t k) {
    uint32_t i = 0;
    if constexpr (std::is_same_v<R, DirectReader>) i = rice_partition_bulk(r.s, dst, count, k);
    for (; i < count; ++i) {
        const uint32_t q = r.unary();
        const uint32_t low = k ? r.bits(k) : 0;
        dst[i] = rice_unfold((q << k) | low);
    }
}

// The residual of a predictor of `order` over a block of blockSize samples,
// into x[order ...]; the warm-up samples before it are left alone.
template <class R>
Status decode_residual(R &reader, int32_t *x, uint32_t blockSize, uint32_t order) {
    // A private copy of the reader: its state stays in registers while the
    // loops store samples (which could otherwise alias it).
    R r = reader;
    struct WriteBack {
        R &to;
        R &from;
        ~WriteBack() { to = from; }
    } writeBack{reader, r};
    // Coding method 0: 4-bit Rice parameters, 1: 5-bit ones; 2 and 3 are
    // reserved. The parameter of all ones escapes to raw samples.
    const uint32_t method = r.bits(2);
    if (method >= 2) return Status::residual_coding;
    const uint32_t paramBits = method == 0 ? 4 : 5;
    const uint32_t escape = (1u << paramBits) - 1;
    const uint32_t partitionOrder = r.bits(4);
    // Partitions that do not tile the block exactly would leave samples
    // unwritten (or make the first partition's count negative): the residual
    // is damaged.
    const uint32_t perPartition = partitionOrder == 0 ? blockSize : blockSize >> partitionOrder;
    if ((perPartition << partitionOrder) != blockSize || order > perPartition) return Status::residual_coding;
    // Every partition lies inside the block: order + the counts <= blockSize.
    int32_t *dst = x + order;
    const uint32_t partitions = 1u << partitionOrder;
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
    return Status::ok;
}

// Reads one value of `width` bits, fills the block with it and returns it.
template <class R>
FLACDEC_INLINE int32_t decode_constant(R &r, int32_t *dst, uint32_t blockSize, uint32_t width) {
    const int32_t v = r.sbits(width);
    for (uint32_t i = 0; i < blockSize; ++i) dst[i] = v;
    return v;
}

template <class R>
FLACDEC_INLINE void decode_verbatim(R &r, int32_t *dst, uint32_t blockSize, uint32_t width) {
    uint32_t i = 0;
    if constexpr (std::is_same_v<R, DirectReader>) {
        // Samples through the reader until its next full load (a few at
        // most), from which the run may start; then the run.
        for (; i < blockSize && i < 32 && !settled(r.s); ++i) dst[i] = r.sbits(width);
        i += verbatim_bulk(r.s, dst + i, blockSize - i, width);
    }
    for (; i < blockSize; ++i) dst[i] = r.sbits(width);
}

// The warm-up samples of a predictive subframe, at the start of the block.
template <class R>
FLACDEC_INLINE void read_warmup(R &r, int32_t *x, uint32_t order, uint32_t width) {
    for (uint32_t i = 0; i < order; ++i) x[i] = r.sbits(width);
}

// Coefficients are precision code + 1 bits wide; the code of all ones is
// reserved.
inline constexpr uint32_t kLpcPrecisionReserved = 15;

struct LpcPredictor {
    int32_t shift;
    int32_t coefs[kMaxLpcOrder];
};

// Reads what follows the warm-up samples: the coefficients' precision, the
// shift and the `order` coefficients.
template <class R>
FLACDEC_INLINE Status read_lpc_predictor(R &r, uint32_t order, LpcPredictor &predictor) {
    const uint32_t precisionCode = r.bits(4);
    if (precisionCode == kLpcPrecisionReserved) return Status::lpc_precision;
    predictor.shift = r.sbits(5);
    // A negative shift has no meaning in FLAC: only damage writes one.
    if (predictor.shift < 0) return Status::corrupt_frame;
    for (uint32_t j = 0; j < order; ++j) predictor.coefs[j] = r.sbits(precisionCode + 1);
    return Status::ok;
}

// Shifts every sample left by the wasted bits in 32-bit arithmetic; a shift
// of 32 or more leaves 0.
FLACDEC_INLINE void restore_wasted_bits(int32_t *x, uint32_t count, uint32_t wasted) {
    uint32_t *s = reinterpret_cast<uint32_t *>(x);
    if (wasted >= 32) {
        for (uint32_t i = 0; i < count; ++i) s[i] = 0;
    } else {
        for (uint32_t i = 0; i < count; ++i) s[i] <<= wasted;
    }
}

// ---- Channel steps: one subframe kind decoded into the buffer of channel ----
// currentChannel, with the channel state that the exported calls keep. A step
// that fails leaves the channel with no samples for the frame (writePos 0).

// Records that the current subframe produces the frame's whole block (one
// pass: a channel buffer holds the largest) and returns the sample count.
// FLACDec_PartialFrameDataChecks exports it.
FLACDEC_INLINE uint32_t claim_block(FLACDecInstance *in) {
    in->ch.subframeSamples = in->frameInfo.blockSize;
    return in->ch.subframeSamples;
}

template <class R>
void subframe_constant(R &r, FLACDecInstance *in, uint32_t width) {
    FLACDecChannelState &ch = in->ch;
    const uint32_t c = ch.currentChannel;
    const uint32_t n = claim_block(in);
    // The block goes behind what the channel holds, so a host that calls this
    // twice for one subframe would write past the channel's buffer: the value
    // is still read, but a block that does not fit is not stored.
    if (n > in->sampleBlock || ch.writePos[c] > in->sampleBlock - n) {
        ch.constantValue[c] = r.sbits(width);
        return;
    }
    ch.constantValue[c] = decode_constant(r, ch.channelBuffer[c] + ch.writePos[c], n, width);
    ch.writePos[c] += n;
}

template <class R>
void subframe_verbatim(R &r, FLACDecInstance *in, uint32_t width) {
    FLACDecChannelState &ch = in->ch;
    const uint32_t c = ch.currentChannel;
    decode_verbatim(r, ch.channelBuffer[c], in->frameInfo.blockSize, width);
    ch.writePos[c] += claim_block(in);
}

template <class R>
Status subframe_fixed(R &r, FLACDecInstance *in, uint32_t order, uint32_t width) {
    FLACDecChannelState &ch = in->ch;
    const uint32_t c = ch.currentChannel;
    int32_t *x = ch.channelBuffer[c];
    read_warmup(r, x, order, width);
    ch.predictorOrder[c] = order;
    if (const Status st = decode_residual(r, x, in->frameInfo.blockSize, order); st != Status::ok) return st;
    const uint32_t n = claim_block(in);
    fixed_restore(x, order, n);
    ch.writePos[c] += n;
    return Status::ok;
}

// A channel whose linear-prediction restore waits for the frame's next such
// channel, so that both run in one loop (two independent chains hide each
// other's latency). The frame's subframes done, finish() restores whatever
// is still held: the channel buffers end as if each were restored at once.
struct HeldLpc {
    static constexpr uint32_t kNone = ~0u;
    FLACDecInstance *in;
    uint32_t channel = kNone;
    explicit HeldLpc(FLACDecInstance *instance) : in(instance) {}
    HeldLpc(const HeldLpc &) = delete;
    HeldLpc &operator=(const HeldLpc &) = delete;
    void finish() {
        if (channel == kNone) return;
        const FLACDecChannelState &ch = in->ch;
        lpc_restore(ch.channelBuffer[channel], ch.predictorOrder[channel], ch.lpcShift[channel], ch.lpcCoefs[channel],
                    in->frameInfo.blockSize);
        channel = kNone;
    }
};

template <class R>
Status subframe_lpc(R &r, FLACDecInstance *in, uint32_t order, uint32_t width, HeldLpc *held = nullptr) {
    FLACDecChannelState &ch = in->ch;
    const uint32_t c = ch.currentChannel;
    int32_t *x = ch.channelBuffer[c];
    read_warmup(r, x, order, width);
    // Held apart until the residual decodes: a failed subframe keeps the
    // channel's previous predictor.
    LpcPredictor predictor;
    Status st = read_lpc_predictor(r, order, predictor);
    if (st == Status::ok) st = decode_residual(r, x, in->frameInfo.blockSize, order);
    if (st != Status::ok) return st;
    ch.lpcShift[c] = predictor.shift;
    ch.predictorOrder[c] = order;
    for (uint32_t j = 0; j < order; ++j) ch.lpcCoefs[c][j] = predictor.coefs[j];
    const uint32_t n = claim_block(in);
    if (held && held->channel != HeldLpc::kNone) {
        const uint32_t h = held->channel;
        held->channel = HeldLpc::kNone;
        lpc_restore_pair(ch.channelBuffer[h], ch.predictorOrder[h], ch.lpcShift[h], ch.lpcCoefs[h], x, order,
                         predictor.shift, ch.lpcCoefs[c], n);
    } else if (kLpcPairLoop && held && ch.wastedBits[c] == 0) {  // wasted bits are put back right after the restore
        held->channel = c;
    } else {
        lpc_restore(x, order, predictor.shift, ch.lpcCoefs[c], n);
    }
    ch.writePos[c] += n;
    return Status::ok;
}

// The width the wasted bits leave. A count beyond the width wraps, and the
// subframe is refused before the width is used: keeping the subtraction
// unconditional costs no instruction, which a guarded one does.
FLACDEC_WRAPS constexpr uint32_t width_less_wasted(uint32_t width, uint32_t wasted) { return width - wasted; }

// invalid_header when the channel does not fit the frame (nothing is read
// then); otherwise the subframe's own verdict.
template <class R>
FLACDEC_INLINE Status decode_subframe(R &r, FLACDecInstance *in, uint32_t c, HeldLpc *held = nullptr) {
    FLACDecChannelState &ch = in->ch;
    const FLACDecFrameInfo &fi = in->frameInfo;
    // Only a host calling in directly can ask for a channel the instance
    // has no buffer for: frames with more are refused at their header.
    if (c >= in->sampleChannels) return Status::invalid_header;
    ch.currentChannel = c;
    if (fi.channelAssignment > kMidSide || (fi.channelAssignment != kIndependent && fi.channels != 2))
        return Status::invalid_header;
    uint32_t width = fi.bitsPerSample + (is_side_channel(fi.channelAssignment, c) ? 1 : 0);
    const SubframeHeader h = read_subframe_header(r);
    ch.subframeSamples = fi.blockSize;
    ch.wastedBits[c] = h.wastedBits;
    // A wasted-bits count beyond the width, or a width beyond 32 bits, cannot
    // be read: refuse the subframe before anything past its header.
    const bool widthOk = h.wastedBits <= width && width - h.wastedBits <= 32;
    width = width_less_wasted(width, h.wastedBits);
    ch.subframeBps[c] = width;
    ch.writePos[c] = 0;
    Status st = Status::ok;
    switch (widthOk ? h.type.kind : SubframeKind::refused) {
    case SubframeKind::constant: subframe_constant(r, in, width); break;
    case SubframeKind::verbatim: subframe_verbatim(r, in, width); break;
    case SubframeKind::fixed: st = subframe_fixed(r, in, h.type.order, width); break;
    case SubframeKind::lpc: st = subframe_lpc(r, in, h.type.order, width, held); break;
    case SubframeKind::refused: st = Status::corrupt_frame; break;
    }
    if (st != Status::ok) return st;
    // Every kind has left the block at the start of the buffer.
    if (h.wastedBits != 0) restore_wasted_bits(ch.channelBuffer[c], ch.subframeSamples, h.wastedBits);
    return Status::ok;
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
