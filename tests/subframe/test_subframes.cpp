// SPDX-License-Identifier: BSD-3-Clause
// Subframe header, constant and verbatim subframes, residuals and both
// predictors, fed with subframes built by the test bitstream writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "bitstream/reader_core.h"
#include "subframe/channel_assignment.h"
#include "support/bit_writer.h"
#include "support/instance_fixture.h"
#include "support/reader_state.h"

using namespace flacdec_test;

namespace {

// An instance positioned on a subframe, with the frame's parameters set.
struct SubframeRig {
    // The fixture stays reachable from the tests because several of them call the exported readers
    // directly after a decode, to see where the reader stopped.
    ReaderFixture f;
    // Eight zero bytes are appended so the data goes on past the last bit of the subframe. The
    // defaults describe a 16-bit frame with two independent channels, and `bits` is the frame's
    // depth: a side channel is still read one bit wider than it.
    explicit SubframeRig(const std::vector<uint8_t> &bytes, uint32_t blockSize, uint32_t bits = 16,
                         uint32_t assignment = flacdec::kIndependent, uint32_t channels = 2) {
        std::vector<uint8_t> padded = bytes;
        padded.resize(padded.size() + 8, 0);
        f.start(padded);
        FLACDecFrameInfo &fi = f.inst->frameInfo;
        fi.blockSize = blockSize;
        fi.bitsPerSample = bits;
        fi.channelAssignment = assignment;
        fi.channels = channels;
    }
    // `err` is cleared first, so callers may pass an uninitialised variable and an error from an
    // earlier decode cannot linger. The return value does not tell success from failure: a
    // rejected header also returns 0, so tests must look at `err`.
    uint32_t decode(uint32_t c, uint32_t &err) {
        err = 0;
        return FLACDec_DecodeSubFrame(f.get(), c, &err);
    }
    // Points into the instance's own buffer, so it shows whatever the latest decode of that
    // channel stored and is gone with the rig; `block` below makes a copy instead.
    const int32_t *samples(uint32_t c) { return f.inst->ch.channelBuffer[c]; }
    std::vector<int32_t> block(uint32_t c, uint32_t n) { return {samples(c), samples(c) + n}; }
    // Reader position in bits from the subframe's first bit.
    uint64_t position() { return flacdec::bit_position(f.bs()); }
    FLACDecChannelState &ch() { return f.inst->ch; }
};

// The three parts check the values and also how many bits were used, because a subframe that reads
// too much or too little would spoil the next one even if its samples are right.
TEST(Subframe, ConstantAndVerbatim) {
    BitWriter w;
    // A zero header byte selects a constant subframe without wasted bits; 0xFFFF read as a signed
    // 16-bit value is -1.
    w.bits(0x00, 8).bits(0xFFFF, 16);
    SubframeRig rig(w.take(), 4096);
    uint32_t err;
    EXPECT_EQ(rig.decode(0, err), 0u);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(rig.block(0, 4096), std::vector<int32_t>(4096, -1));
    EXPECT_EQ(rig.position(), 8u + 16);

    // Verbatim with two wasted bits: 14-bit values, then shifted left by 2.
    BitWriter v;
    // In 0x03 the type bits hold 1, verbatim, and the lowest bit announces wasted bits. Their
    // count follows in unary, zeros plus one: `01` has one zero, so two bits are wasted and 16 - 2
    // = 14 remain per sample.
    v.bits(0x03, 8).bits(0b01, 2);
    for (int i = 0; i < 5; ++i) v.sbits(i - 2, 14);
    SubframeRig r2(v.take(), 5);
    EXPECT_EQ(r2.decode(0, err), 0u);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(r2.block(0, 5), (std::vector<int32_t>{-8, -4, 0, 4, 8}));
    EXPECT_EQ(r2.position(), 8u + 2 + 5 * 14);

    // Wasted bits equal to the width: every value is 0 and reads nothing.
    BitWriter z;
    // Fifteen zeros and the closing one mean 16 wasted bits, which leaves 16 - 16 = 0 bits per
    // sample. The byte 0xAB behind them marks where the reader has to stand afterwards.
    z.bits(0x03, 8).unary(15).bits(0xAB, 8);
    SubframeRig r3(z.take(), 3);
    // The buffer is filled with a nonzero value so that the zeros expected below must have been
    // stored by the decode.
    for (uint32_t i = 0; i < 3; ++i) r3.ch().channelBuffer[0][i] = 1234;
    EXPECT_EQ(r3.decode(0, err), 0u);
    EXPECT_EQ(r3.block(0, 3), std::vector<int32_t>(3, 0));
    EXPECT_EQ(FLACDec_GetBits_FLAC(r3.f.get(), 8), 0xABu);
}

// A host that calls the constant body again for a subframe that already
// filled its channel gets the value read but nothing stored past the block.
TEST(Subframe, RepeatedConstantBodyStaysInsideTheChannel) {
    BitWriter w;
    // One value for the decode itself, 5, and one for each of the two repeated calls, 7 and 9, so
    // each result shows which call produced it.
    w.bits(0x00, 8).bits(0x0005, 16).bits(0x0007, 16).bits(0x0009, 16);
    // The largest block fills the last channel, so after the first decode the write position
    // already stands at the block's end, and the repeated calls have no room left.
    const uint32_t last = flacdec::kMaxChannels - 1;
    SubframeRig rig(w.take(), flacdec::kMaxBlockSize, 16, flacdec::kIndependent, flacdec::kMaxChannels);
    uint32_t err;
    EXPECT_EQ(rig.decode(last, err), 0u);
    EXPECT_EQ(err, 0u);
    for (int again = 0; again < 2; ++again) EXPECT_EQ(FLACDec_SubframeConstant(rig.f.get(), 16), 1u);
    // The constant follows the latest call (9) while the samples keep the 5 of the first decode,
    // and all three 16-bit values count as read.
    EXPECT_EQ(rig.ch().constantValue[last], 9);
    EXPECT_EQ(rig.ch().writePos[last], flacdec::kMaxBlockSize);
    EXPECT_EQ(rig.block(last, flacdec::kMaxBlockSize), std::vector<int32_t>(flacdec::kMaxBlockSize, 5));
    EXPECT_EQ(rig.position(), 8u + 3 * 16);
}

// The side channel of a stereo assignment is one bit wider: its most
// negative value reads back whole, and the reading ends right after it.
TEST(Subframe, SideChannelWidths) {
    using enum flacdec::ChannelAssignment;
    // `width` is the expected sample width. The side channel is the second one for left/side and
    // mid/side but the first one for side/right, so both the assignment and the channel index
    // decide it.
    struct Case {
        uint32_t assignment, channel, width;
    } cases[] = {{kIndependent, 0, 16}, {kIndependent, 1, 16}, {kLeftSide, 0, 16}, {kLeftSide, 1, 17},
                 {kSideRight, 0, 17},   {kSideRight, 1, 16},   {kMidSide, 0, 16},  {kMidSide, 1, 17}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.assignment) + "/" + std::to_string(c.channel));
        // For width 17 this is -65536, which does not fit in 16 bits; for width 16 it is -32768. A
        // read of the wrong width would change this value and also shift the -1 and the marker
        // byte behind it.
        const int32_t lowest = -(1 << (c.width - 1));
        BitWriter w;
        w.bits(0x02, 8).sbits(lowest, c.width).sbits(-1, c.width).bits(0x5A, 8);
        // The frame depth is 16 in each case; the decoder has to derive the 17 from the assignment
        // and the channel.
        SubframeRig rig(w.take(), 2, 16, c.assignment);
        uint32_t err;
        rig.decode(c.channel, err);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(rig.block(c.channel, 2), (std::vector<int32_t>{lowest, -1}));
        EXPECT_EQ(FLACDec_GetBits_FLAC(rig.f.get(), 8), 0x5Au);
    }
}

TEST(Subframe, RejectedHeaders) {
    // The type is in bits 1 to 6: 0x04 and 0x0E give the reserved types 2 and 7, 0x1A gives 13,
    // which would be fixed order 5, and 0x3E gives 31, the last one below the linear-prediction
    // types. 0x80 and 0x82 would be constant and verbatim but have the top bit set, which must be
    // zero.
    for (uint32_t h : {0x04u, 0x0Eu, 0x1Au, 0x3Eu, 0x80u, 0x82u}) {
        BitWriter w;
        w.bits(h, 8).bits(0, 32);
        SubframeRig rig(w.take(), 4);
        // A marker value: a refused header must leave the channel's samples as they were.
        rig.ch().channelBuffer[0][0] = 1234;
        uint32_t err;
        EXPECT_EQ(rig.decode(0, err), 0u);
        EXPECT_EQ(err, FLACDEC_ERR_CORRUPT_FRAME) << h;
        EXPECT_EQ(rig.samples(0)[0], 1234) << h;
    }
    // A stereo assignment on three channels: refused before any bit is read.
    SubframeRig rig({0x00, 0x00}, 4, 16, flacdec::kLeftSide, 3);
    uint32_t err;
    // This refusal returns 1, unlike the corrupt headers above, which return 0.
    EXPECT_EQ(rig.decode(2, err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_INVALID_HEADER);
    // No bits are buffered, so the reader has not loaded anything yet.
    EXPECT_EQ(rig.f.bs().bitsLeft, 0u);
    // The current channel is already updated when the assignment is refused.
    EXPECT_EQ(rig.ch().currentChannel, 2u);
}

// Writes a fixed subframe of `order` with one Rice partition.
std::vector<uint8_t> fixed_subframe(uint32_t order, const std::vector<int32_t> &warmup,
                                    const std::vector<int32_t> &residuals, unsigned k, unsigned width = 16) {
    BitWriter w;
    // Fixed types start at 8 and the order is added to them, above the wasted-bits flag: order 2
    // gives 0x14, type 10. `warmup` must hold exactly `order` samples, since the header is the
    // decoder's only source for their number.
    w.bits(0x10 | (order << 1), 8);
    for (int32_t s : warmup) w.sbits(s, width);
    // Coding method 0 has 4-bit parameters, so `k` must stay below 15, which is the escape.
    // Partition order 0 makes one partition, so the rig's block size must equal warm-up plus
    // residuals.
    w.bits(0, 2).bits(0, 4).bits(k, 4);
    for (int32_t r : residuals) w.rice(r, k);
    return w.take();
}

TEST(Subframe, FixedPredictionExamples) {
    uint32_t err;
    {  // Order 2 over a straight line.
        // With zero residuals each sample is twice the last minus the one before: 2 * 12 - 10 =
        // 14, then 2 * 14 - 12 = 16.
        SubframeRig rig(fixed_subframe(2, {10, 12}, {0, 0, 0, 0}, 0), 6);
        rig.decode(0, err);
        EXPECT_EQ(err, 0u);
        const std::vector<int32_t> expect = {10, 12, 14, 16, 18, 20};
        EXPECT_EQ(std::vector<int32_t>(rig.samples(0), rig.samples(0) + 6), expect);
    }
    {  // Order 1.
        // Each sample is the last one plus its residual of 1.
        SubframeRig rig(fixed_subframe(1, {5}, {1, 1, 1}, 1), 4);
        rig.decode(0, err);
        const std::vector<int32_t> expect = {5, 6, 7, 8};
        EXPECT_EQ(std::vector<int32_t>(rig.samples(0), rig.samples(0) + 4), expect);
    }
    {  // Order 4 with a block of 4: the residual section is read but empty.
        SubframeRig rig(fixed_subframe(4, {1, 2, 3, 4}, {}, 3), 4);
        rig.decode(0, err);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(rig.samples(0)[3], 4);
    }
    // Null and out-of-range orders of the exported filter.
    int32_t x[4] = {1, 2, 3, 4};
    err = 0;
    // Orders 0 and 5 return 1 and leave the samples alone; only the null pointer below is reported
    // as an error.
    EXPECT_EQ(FLACDec_FixedPrediction(x, 5, 4, &err), 1u);
    EXPECT_EQ(FLACDec_FixedPrediction(x, 0, 4, &err), 1u);
    EXPECT_EQ(x[3], 4);
    EXPECT_EQ(FLACDec_FixedPrediction(nullptr, 2, 4, &err), 0u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
}

// The reference recurrences, one sample at a time, in 64 bits then wrapped.
std::vector<int32_t> reference_fixed(std::vector<int32_t> x, uint32_t order) {
    // Row `order` holds the weights, newest sample first: order 3 predicts 3a - 3b + c from the
    // last three samples a, b, c. The zero in row 0 is not used, because the inner loop does not
    // run for order 0.
    static const int64_t coef[5][4] = {{0}, {1}, {2, -1}, {3, -3, 1}, {4, -6, 4, -1}};
    for (size_t i = order; i < x.size(); ++i) {
        int64_t p = 0;
        for (uint32_t j = 0; j < order; ++j) p += coef[order][j] * x[i - 1 - j];
        // The addition is done unsigned because signed overflow is undefined, while unsigned
        // arithmetic wraps modulo 2^32. The result goes back into `x`, so later predictions build
        // on restored samples, not on residuals.
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(p));
    }
    return x;
}

std::vector<int32_t> reference_lpc(std::vector<int32_t> x, const std::vector<int32_t> &c, int shift) {
    for (size_t i = c.size(); i < x.size(); ++i) {
        int64_t sum = 0;
        // `c[0]` weighs the newest sample. One factor is widened before the multiplication,
        // otherwise the product itself could overflow in 32 bits.
        for (size_t j = 0; j < c.size(); ++j) sum += int64_t(c[j]) * x[i - 1 - j];
        // A negative count must not reach the shift operator, where it is undefined; it stands for
        // no prediction here. The right shift rounds toward minus infinity: -15 >> 1 is -8.
        const int64_t p = shift < 0 ? 0 : (sum >> shift);
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(p));
    }
    return x;
}

TEST(Prediction, EveryOrderAndLengthMatchesTheRecurrence) {
    std::mt19937 rng(7);
    for (uint32_t order = 1; order <= 4; ++order) {
        // The lengths run from a single predicted sample to blocks a little longer than twice the
        // warm-up, plus one longer block; for order 2 they are 1, 2, 3, 4 and 37 samples after the
        // warm-up.
        for (uint32_t extra : {1u, 2u, order + 1, order + 2, 37u}) {
            std::vector<int32_t> x(order + extra);
            for (auto &v : x) v = static_cast<int32_t>(rng());  // wraps freely
            std::vector<int32_t> got = x;
            uint32_t err = 0;
            FLACDec_FixedPrediction(got.data(), order, static_cast<uint32_t>(got.size()), &err);
            EXPECT_EQ(got, reference_fixed(x, order)) << order << "+" << extra;
        }
    }
    for (uint32_t order = 1; order <= 32; ++order) {
        for (uint32_t extra : {1u, 2u, order + 1, order + 2, 100u}) {
            std::vector<int32_t> c(order);
            // Coefficients span the signed 15-bit range, -16384 to 16383, and the samples below
            // the signed 24-bit range. A single product can reach 2^37, far beyond 32 bits.
            for (auto &v : c) v = static_cast<int32_t>(rng() % 32768) - 16384;
            std::vector<int32_t> x(order + extra);
            for (auto &v : x) v = static_cast<int32_t>(rng() % 16777216) - 8388608;
            // Each shift starts again from the same `x`, because the filter works in place.
            for (int shift : {0, 9, 15}) {
                std::vector<int32_t> got = x;
                uint32_t err = 0;
                FLACDec_LPCFilter(got.data(), order, static_cast<uint32_t>(shift), c.data(),
                                  static_cast<uint32_t>(got.size()), &err);
                ASSERT_EQ(got, reference_lpc(x, c, shift)) << order << "+" << extra << " >>" << shift;
            }
        }
    }
}

TEST(Prediction, LpcExamples) {
    uint32_t err = 0;
    // The predictor order is the number of coefficients in `c`. The first two cases pin down the
    // rounding: 5 * 3 >> 1 is 7, but -5 * 3 >> 1 is -8, where a division would give -7.
    struct Case {
        std::vector<int32_t> x, c;
        int shift;
        std::vector<int32_t> expect;
    } cases[] = {
        {{5, 0}, {3}, 1, {5, 7}},
        {{-5, 0}, {3}, 1, {-5, -8}},
        {{10, 12, 0, 0}, {2, -1}, 0, {10, 12, 14, 16}},
        {{1, 4, 4, 4}, {1}, 0, {1, 5, 9, 13}},
        {{1, 4, 4, 4}, {1}, -16, {1, 4, 4, 4}},  // negative shift: no prediction
    };
    for (const auto &c : cases) {
        std::vector<int32_t> x = c.x;
        // The filter takes the shift as unsigned, so -16 arrives as 0xFFFFFFF0 and has to be
        // recognised as negative.
        FLACDec_LPCFilter(x.data(), static_cast<uint32_t>(c.c.size()), static_cast<uint32_t>(c.shift), c.c.data(),
                          static_cast<uint32_t>(x.size()), &err);
        EXPECT_EQ(x, c.expect);
    }
    // Order 32, 15-bit coefficients and 24-bit extremes: the sum needs 64 bits.
    std::vector<int32_t> coefs(32, -16384), x(40);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i % 2) ? 8388607 : -8388607;
    std::vector<int32_t> got = x;
    FLACDec_LPCFilter(got.data(), 32, 14, coefs.data(), 40, &err);
    EXPECT_EQ(got, reference_lpc(x, coefs, 14));
    EXPECT_EQ(FLACDec_LPCFilter(nullptr, 1, 0, coefs.data(), 4, &err), 0u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    // Cleared so the next check cannot pass on the error left by the call above.
    err = 0;
    EXPECT_EQ(FLACDec_LPCFilter(x.data(), 1, 0, nullptr, 4, &err), 0u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
}

// An LPC subframe: warm-up, precision code, shift, coefficients, residual.
std::vector<uint8_t> lpc_subframe(const std::vector<int32_t> &warmup, uint32_t precisionCode, int shift,
                                  const std::vector<int32_t> &coefs, const std::vector<int32_t> &residuals,
                                  unsigned k, unsigned width = 16) {
    BitWriter w;
    // Linear-prediction types start at 32 and store the order minus one: order 1 gives 0x40 and
    // order 12 gives 0x56. `coefs` must not be empty, and `warmup` must be of the same length.
    w.bits(0x40 | ((coefs.size() - 1) << 1), 8);
    for (int32_t s : warmup) w.sbits(s, width);
    // The 4-bit code is the coefficient precision minus one, and the shift is a signed 5-bit
    // field. Code 3 means 4-bit coefficients, so values must lie in -8 to 7.
    w.bits(precisionCode, 4).sbits(shift, 5);
    for (int32_t c : coefs) w.sbits(c, precisionCode + 1);
    // As in `fixed_subframe`: 4-bit parameters, so `k` stays below 15, and one partition for the
    // whole block.
    w.bits(0, 2).bits(0, 4).bits(k, 4);
    for (int32_t r : residuals) w.rice(r, k);
    return w.take();
}

TEST(Subframe, LpcSubframes) {
    uint32_t err;
    {  // Order 1, coefficient 3, shift 1: each sample is 3/2 of the last, rounded down.
        // Traced: 5 * 3 >> 1 = 7, 7 * 3 >> 1 = 10, 10 * 3 >> 1 = 15 plus residual 1 is 16, and 16
        // * 3 >> 1 = 24 minus 1 is 23.
        const std::vector<uint8_t> bytes = lpc_subframe({5}, 3, 1, {3}, {0, 0, 1, -1}, 0);
        SubframeRig rig(bytes, 5);
        rig.decode(0, err);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(rig.block(0, 5), (std::vector<int32_t>{5, 7, 10, 16, 23}));
        // Header 8, warm-up 16, precision 4, shift 5, coefficient 4, residual
        // method, order and parameter 10, codes 1 + 1 + 3 + 2.
        EXPECT_EQ(rig.position(), 54u);
    }
    {  // Precision code 0: one-bit coefficients, 0 or -1.
        // The first coefficient belongs to the newest sample: -1 * 6 + 0 * 5 = -6, plus the
        // residual 1 is -5. The opposite order would give -4.
        SubframeRig rig(lpc_subframe({5, 6}, 0, 0, {-1, 0}, {1}, 1), 3);
        rig.decode(0, err);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(rig.samples(0)[2], -5);
    }
    {  // Precision code 15: refused; shift and coefficients not read.
        BitWriter w;
        w.bits(0x40, 8).sbits(5, 16).bits(15, 4).bits(0x1F, 5);
        SubframeRig rig(w.take(), 4);
        for (uint32_t i = 0; i < 4; ++i) rig.ch().channelBuffer[0][i] = 1234;
        rig.decode(0, err);
        EXPECT_EQ(err, FLACDEC_ERR_LPC_PRECISION);
        EXPECT_EQ(rig.block(0, 4), (std::vector<int32_t>{5, 1234, 1234, 1234}));  // the warm-up only
        // The five ones were written right after the precision code, so reading them back proves
        // that the reader stopped there.
        EXPECT_EQ(FLACDec_GetBits_FLAC(rig.f.get(), 5), 0x1Fu);
    }
    {  // A failed residual predicts nothing: the samples after the warm-up are not written.
        BitWriter w;
        // Everything up to the coefficient is valid: precision code 3, shift 2, coefficient 1.
        // Only then comes residual method 2, which is refused, so the error arises after the
        // warm-up has been stored.
        w.bits(0x40, 8).sbits(5, 16).bits(3, 4).sbits(2, 5).sbits(1, 4).bits(2, 2);
        SubframeRig rig(w.take(), 4);
        for (uint32_t i = 0; i < 4; ++i) rig.ch().channelBuffer[0][i] = 1234;
        rig.decode(0, err);
        EXPECT_EQ(err, FLACDEC_ERR_RESIDUAL_CODING);
        EXPECT_EQ(rig.block(0, 4), (std::vector<int32_t>{5, 1234, 1234, 1234}));
    }
}

// One residual section without a subframe around it. `order` is the predictor order, by which the
// first partition is shortened, and positions in `expect` count from the start of the block,
// warm-up included.
struct ResidualCase {
    const char *name;
    uint32_t blockSize, order;
    std::function<void(BitWriter &)> write;
    uint32_t error;
    std::vector<std::pair<uint32_t, int32_t>> expect;  // position, value
};

TEST(Residual, Partitions) {
    // Folded values map 0, 1, 2, 3 to 0, -1, 1, -2. For "rice k=2" the codes are 0 * 4 + 2 = 2,
    // giving 1, and 1 * 4 + 3 = 7, giving -4. For "large folded value" 3 * 2^30 is even, so the
    // residual is its half, 0x60000000.
    const ResidualCase cases[] = {
        {"method 2", 16, 0, [](BitWriter &w) { w.bits(2, 2); }, FLACDEC_ERR_RESIDUAL_CODING, {}},
        {"method 3", 16, 0, [](BitWriter &w) { w.bits(3, 2); }, FLACDEC_ERR_RESIDUAL_CODING, {}},
        {"order 0 block too small", 3, 4, [](BitWriter &w) { w.bits(0, 2).bits(0, 4); }, FLACDEC_ERR_RESIDUAL_CODING,
         {}},
        {"order 5 partitions empty, predictor 1", 16, 1, [](BitWriter &w) { w.bits(0, 2).bits(5, 4); },
         FLACDEC_ERR_RESIDUAL_CODING, {}},
        // 32 partitions of 0 samples would leave the whole block unwritten.
        {"order 5 partitions empty, predictor 0", 16, 0,
         [](BitWriter &w) {
             w.bits(0, 2).bits(5, 4);
             for (int i = 0; i < 32; ++i) w.bits(1, 4);
         },
         FLACDEC_ERR_RESIDUAL_CODING, {}},
        {"order 0, predictor equal to the block", 4, 4, [](BitWriter &w) { w.bits(0, 2).bits(0, 4).bits(0, 4); }, 0,
         {}},
        {"rice k=0 codes", 4, 1, [](BitWriter &w) { w.bits(0, 2).bits(0, 4).bits(0, 4).unary(0).unary(1).unary(2); },
         0, {{1, 0}, {2, -1}, {3, 1}}},
        {"rice k=2", 3, 1,
         [](BitWriter &w) { w.bits(0, 2).bits(0, 4).bits(2, 4).unary(0).bits(2, 2).unary(1).bits(3, 2); }, 0,
         {{1, 1}, {2, -4}}},
        {"method 1, parameter 15 is Rice", 2, 1, [](BitWriter &w) { w.bits(1, 2).bits(0, 4).bits(15, 5).rice(-9, 15); },
         0, {{1, -9}}},
        {"escape, width 8", 3, 1,
         [](BitWriter &w) { w.bits(0, 2).bits(0, 4).bits(15, 4).bits(8, 5).bits(0xFF, 8).bits(0x05, 8); }, 0,
         {{1, -1}, {2, 5}}},
        {"escape method 1, width 0", 3, 1, [](BitWriter &w) { w.bits(1, 2).bits(0, 4).bits(31, 5).bits(0, 5); }, 0,
         {{1, 0}, {2, 0}}},
        {"16 partitions of one, first empty", 16, 1,
         [](BitWriter &w) {
             // 16 >> 4 leaves one sample per partition, and predictor order 1 takes the first one
             // away. Its parameter is still in the stream and must be read, or all later
             // partitions would be misread.
             w.bits(0, 2).bits(4, 4).bits(0, 4);  // the empty first partition's parameter
             for (int i = 1; i < 16; ++i) w.bits(0, 4).rice(i, 0);
         },
         0, {{1, 1}, {15, 15}}},
        {"large folded value", 2, 1, [](BitWriter &w) { w.bits(1, 2).bits(0, 4).bits(30, 5).unary(3).bits(0, 30); }, 0,
         {{1, static_cast<int32_t>(0xC0000000u >> 1)}}},
    };
    for (const auto &c : cases) {
        BitWriter w;
        c.write(w);
        ReaderFixture f;
        auto bytes = w.take();
        bytes.resize(bytes.size() + 8, 0);
        f.start(bytes);
        f.inst->frameInfo.blockSize = c.blockSize;
        f.inst->ch.currentChannel = 0;
        // 64 positions cover more than the largest block in the table, so untouched samples can be
        // told from written ones.
        for (uint32_t i = 0; i < 64; ++i) f.inst->ch.channelBuffer[0][i] = 777;
        uint32_t err = 0;
        // The call returns 1 for refused sections too; only `err` separates the cases.
        EXPECT_EQ(FLACDec_DecodeResidual(f.get(), f.get(), c.order, &err), 1u);
        EXPECT_EQ(err, c.error) << c.name;
        for (auto [pos, value] : c.expect) {
            EXPECT_EQ(f.inst->ch.channelBuffer[0][pos], value) << c.name << " @" << pos;
        }
        // Position 0 belongs to the warm-up whenever the order is not 0, and the residual decoder
        // must not touch it.
        if (c.order) {
            EXPECT_EQ(f.inst->ch.channelBuffer[0][0], 777) << c.name;
        }
    }
}

TEST(Residual, BlockNotMultipleOfPartitions) {
    // 102 samples, partition order 2: four partitions of 25 would leave the
    // last two positions unwritten, so the residual is refused unread.
    BitWriter w;
    w.bits(0, 2).bits(2, 4);
    // All four partitions are written out in full, so a decoder that accepted the section would
    // find valid codes and could fail only by its own check of the block size.
    for (int p = 0; p < 4; ++p) {
        w.bits(1, 4);
        for (int i = 0; i < 25; ++i) w.rice(p * 100 + i, 1);
    }
    ReaderFixture f;
    auto bytes = w.take();
    bytes.resize(bytes.size() + 8, 0);
    f.start(bytes);
    f.inst->frameInfo.blockSize = 102;
    f.inst->ch.currentChannel = 0;
    f.inst->ch.channelBuffer[0][100] = f.inst->ch.channelBuffer[0][101] = 555;
    uint32_t err = 0;
    FLACDec_DecodeResidual(f.get(), f.get(), 0, &err);
    EXPECT_EQ(err, FLACDEC_ERR_RESIDUAL_CODING);
    // Method and partition order take 2 + 4 = 6 bits, which round up to one byte.
    EXPECT_EQ(get_bitstream_bytes_used(f.get()), 1u);  // method and partition order only
    EXPECT_EQ(f.inst->ch.channelBuffer[0][100], 555);
    EXPECT_EQ(f.inst->ch.channelBuffer[0][101], 555);
}

// Decoding through host-installed slots gives exactly what the inline reader
// gives, state included.

TEST(Subframe, ForeignSlotsGiveIdenticalResults) {
    std::mt19937 rng(99);
    std::vector<int32_t> coefs(12), res(4096 - 12), warm(12);
    for (auto &c : coefs) c = static_cast<int32_t>(rng() % 4096) - 2048;
    for (auto &r : res) r = static_cast<int32_t>(rng() % 2000) - 1000;
    for (auto &s : warm) s = static_cast<int32_t>(rng() % 60000) - 30000;
    // Precision code 11 gives 12-bit coefficients, matching the range -2048 to 2047 above. The
    // width is 17 because the subframe is decoded as channel 1 of a left/side frame of 16 bits.
    const auto bytes = lpc_subframe(warm, 11, 12, coefs, res, 8, 17);
    std::vector<int32_t> out[2];
    FLACDecBitStream state[2];
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass gets a fresh instance, so nothing the first one read or stored can carry over
        // into the second.
        SubframeRig rig(bytes, 4096, 16, flacdec::kLeftSide);
        const ScopedSlots slots(pass == 1 ? Slots::forwarding() : Slots::library());
        uint32_t err;
        rig.decode(1, err);
        EXPECT_EQ(err, 0u);
        out[pass].assign(rig.samples(1), rig.samples(1) + 4096);
        state[pass] = rig.f.bs();
    }
    EXPECT_EQ(out[0], out[1]);
    expect_same_reader_state(state[0], state[1], "LPC subframe through the slots");
}

}  // namespace

namespace {

// Random residual sections, from tiny to huge values and every parameter,
// decoded with the inline reader and through host-installed slots: samples
// and the whole reader state agree, checksums included.
TEST(Residual, InlineAndSlotDecodingAgreeOnRandomSections) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        uint32_t blockSize = 1 + rng() % 4096;
        const uint32_t method = rng() % 2;
        const uint32_t order = rng() % 5;
        uint32_t p = rng() % 9;
        // The shifts clear the low `p` bits, and blocks shorter than 2^p are raised to it: with p
        // = 8, 1000 becomes 768 and 100 becomes 256. Lowering `p` afterwards keeps the block a
        // multiple of 2^p while giving the first partition at least one residual.
        blockSize = std::max(blockSize >> p << p, 1u << p);  // the partitions tile the block
        while (p > 0 && (blockSize >> p) < order + 1) --p;
        // With one partition the loop above promises nothing, and a block shorter than the order
        // would make the unsigned `count` below wrap around. A block equal to the order is kept:
        // its section has no residuals.
        if (p == 0 && blockSize < order) continue;
        BitWriter w;
        w.bits(0, rng() % 8);  // start at any bit offset
        const size_t offsetBits = w.bit_count();
        w.bits(method, 2).bits(p, 4);
        const uint32_t escape = method ? 31 : 15;
        for (uint32_t part = 0; part < (1u << p); ++part) {
            // The warm-up samples are not coded, so the first partition is short by `order`.
            const uint32_t count = (p == 0 ? blockSize - order : (blockSize >> p) - (part == 0 ? order : 0));
            const uint32_t kind = rng() % 10;
            if (kind == 0) {
                // Raw widths run from 0 to 31; width 0 writes no bits for the residuals, which
                // then all decode to 0.
                const uint32_t width = rng() % 32;
                w.bits(escape, method ? 5 : 4).bits(width, 5);
                for (uint32_t i = 0; i < count; ++i) w.bits(rng(), width);
                continue;
            }
            const uint32_t k = rng() % (method ? 31 : 15);
            w.bits(k, method ? 5 : 4);
            // kind 1: quotients of up to a few hundred zeros, longer than any window.
            const uint64_t wide = (kind == 1) ? (uint64_t{1} << k) * 400 : (uint64_t{1} << (k + 2));
            // The cap keeps the sum and difference below within 32 bits; 400 << 30 alone would not
            // fit, hence the 64-bit `wide`. With k = 4, kind 1 gives 6400, so residuals within
            // +-3200, folded values up to 6400 and quotients up to 400; the other kinds give
            // quotients up to 4.
            const uint32_t spread = static_cast<uint32_t>(wide < 0x3FFFFFFFu ? wide : 0x3FFFFFFFu);
            for (uint32_t i = 0; i < count; ++i) {
                const int32_t r = static_cast<int32_t>(rng() % (spread + 1)) - static_cast<int32_t>(spread / 2);
                w.rice(r, k);
            }
        }
        // Bits behind the section that the reader may already hold when it stops; being random,
        // they make a difference in what was loaded visible in the state comparison.
        w.bits(rng(), 32);
        const std::vector<uint8_t> bytes = w.take();
        std::vector<int32_t> out[2];
        FLACDecBitStream state[2];
        for (int pass = 0; pass < 2; ++pass) {
            ReaderFixture f;
            f.start(bytes);
            FLACDec_GetBits_FLAC(f.get(), static_cast<uint32_t>(offsetBits));
            f.inst->frameInfo.blockSize = blockSize;
            // The residual goes to the buffer of the current channel, so the samples are taken
            // from channel 3 below.
            f.inst->ch.currentChannel = 3;
            uint32_t err = 0;
            {
                const ScopedSlots slots(pass == 1 ? Slots::forwarding() : Slots::library());
                FLACDec_DecodeResidual(f.get(), f.get(), order, &err);
            }
            ASSERT_EQ(err, 0u);
            // The first `order` positions are left out, since the residual decoder does not write
            // the warm-up.
            out[pass].assign(f.inst->ch.channelBuffer[3] + order, f.inst->ch.channelBuffer[3] + blockSize);
            state[pass] = f.bs();
        }
        // The two passes are compared with each other, not with the values written, so this shows
        // that both paths agree rather than that the samples are right.
        ASSERT_EQ(out[0], out[1]) << "round " << round;
        expect_same_reader_state(state[0], state[1], "round " + std::to_string(round));
    }
}

}  // namespace
