// SPDX-License-Identifier: BSD-3-Clause
// The fast paths' edge cases as one table: every Rice parameter and both
// escapes, verbatim samples of every width, every linear-prediction order
// with every shift, fixed prediction, and every bit depth. Each case is decoded twice, with the library's own
// readers in the slots (the inline fast paths) and with forwarding readers
// (every read through the slots, no fast path), and checked against the
// values the test wrote: samples, the whole reader state and the error word
// must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "subframe/prediction.h"
#include "support/bit_writer.h"
#include "support/instance_fixture.h"
#include "support/reader_state.h"

using namespace flacdec_test;

namespace {

// A case's name for failure messages.
template <class... A>
std::string describe(const char *format, A... args) {
    char text[96];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

struct Outcome {
    std::vector<int32_t> samples;
    FLACDecBitStream state;
    uint32_t error;
};

// Decodes `bytes` from bit `offset`, as residual section (order given) or as
// a whole subframe of channel 0.
Outcome decode(const std::vector<uint8_t> &bytes, size_t offset, uint32_t blockSize, uint32_t bits, bool forwarding,
               bool subframe, uint32_t order, size_t padding = 16) {
    ReaderFixture f;
    std::vector<uint8_t> padded = bytes;
    padded.resize(padded.size() + padding, 0);
    f.start(padded);
    FLACDec_GetBits_FLAC(f.get(), static_cast<uint32_t>(offset));
    FLACDecFrameInfo &fi = f.inst->frameInfo;
    fi.blockSize = blockSize;
    fi.bitsPerSample = bits;
    fi.channelAssignment = 0;
    fi.channels = 1;
    f.inst->ch.currentChannel = 0;
    Outcome o{};
    {
        const ScopedSlots slots(forwarding ? Slots::forwarding() : Slots::library());
        if (subframe) {
            FLACDec_DecodeSubFrame(f.get(), 0, &o.error);
        } else {
            FLACDec_DecodeResidual(f.get(), f.get(), order, &o.error);
        }
    }
    o.samples.assign(f.inst->ch.channelBuffer[0], f.inst->ch.channelBuffer[0] + blockSize);
    o.state = f.bs();
    return o;
}

void expect_same(const Outcome &fast, const Outcome &slow, const std::vector<int32_t> &want, size_t from,
                 const std::string &what) {
    ASSERT_EQ(fast.error, 0u) << what;
    ASSERT_EQ(slow.error, 0u) << what;
    ASSERT_EQ(std::vector<int32_t>(fast.samples.begin() + from, fast.samples.end()),
              std::vector<int32_t>(want.begin() + from, want.end()))
        << what;
    ASSERT_EQ(fast.samples, slow.samples) << what;
    expect_same_reader_state(fast.state, slow.state, what);
}

// A residual of Rice parameter k: mostly near the parameter's scale, some
// with quotients longer than any window (up to 300 zeros), and for large
// parameters some at the ends of the 32-bit range.
int32_t unfold(uint32_t u) { return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u))); }

int32_t residual_for(std::mt19937 &rng, uint32_t k) {
    const uint32_t pick = rng() % 16;
    const uint32_t low = k ? static_cast<uint32_t>(rng()) >> (32 - k) : 0;
    if (pick == 0) return unfold(((rng() % 301) << k) | low);
    if (pick == 1 && k >= 24) return (rng() & 1) ? INT32_MIN : INT32_MAX;
    return unfold(((rng() % 4) << k) | low);
}

// Small values around the parameter's scale.
int32_t short_residual(std::mt19937 &rng, uint32_t k) {
    const int64_t scale = int64_t{1} << (k < 30 ? k : 30);
    return static_cast<int32_t>(static_cast<int64_t>(rng() % static_cast<uint64_t>(4 * scale)) - 2 * scale);
}

TEST(FastPathTable, EveryRiceParameterAndBothEscapes) {
    std::mt19937 rng(11);
    struct Case {
        uint32_t method, k, rawWidth;  // k equal to the escape: raw residuals of rawWidth bits
    };
    std::vector<Case> cases;
    for (uint32_t k = 0; k < 15; ++k) cases.push_back({0, k, 0});
    for (uint32_t k = 0; k < 31; ++k) cases.push_back({1, k, 0});
    for (uint32_t width : {0u, 1u, 5u, 8u, 16u, 17u, 24u, 31u}) {
        cases.push_back({0, 15, width});
        cases.push_back({1, 31, width});
    }
    for (const Case &c : cases) {
        const uint32_t blockSize = 1200, order = 0, p = 2;
        BitWriter w;
        const size_t offset = (c.k + c.rawWidth) % 8;
        w.bits(0, static_cast<unsigned>(offset));
        w.bits(c.method, 2).bits(p, 4);
        std::vector<int32_t> want(blockSize);
        const bool escaped = c.k == (c.method ? 31u : 15u);
        for (uint32_t part = 0; part < (1u << p); ++part) {
            w.bits(c.k, c.method ? 5 : 4);
            if (escaped) w.bits(c.rawWidth, 5);
            for (uint32_t i = part * (blockSize >> p); i < (part + 1) * (blockSize >> p); ++i) {
                if (escaped) {
                    const uint32_t v = c.rawWidth ? static_cast<uint32_t>(rng()) >> (32 - c.rawWidth) : 0;
                    want[i] = c.rawWidth ? static_cast<int32_t>(v << (32 - c.rawWidth)) >> (32 - c.rawWidth) : 0;
                    w.bits(v, c.rawWidth);
                } else {
                    want[i] = residual_for(rng, c.k);
                    w.rice(want[i], c.k);
                }
            }
        }
        w.bits(rng(), 32);
        const auto bytes = w.take();
        const std::string what = describe("method %u k %u raw %u", c.method, c.k, c.rawWidth);
        expect_same(decode(bytes, offset, blockSize, 16, false, false, order),
                    decode(bytes, offset, blockSize, 16, true, false, order), want, order, what);
    }
}

// Small parameters go through lookups of several codes at a time: quotients
// on both sides of what one lookup holds, partitions too short for a group of
// lookups and a few longer, codes from every bit offset, and the first
// partition shortened by the predictor order.
TEST(FastPathTable, SmallRiceParametersByLookup) {
    std::mt19937 rng(12);
    for (uint32_t k = 0; k <= 4; ++k) {
        for (uint32_t blockSize : {16u, 48u, 52u, 56u, 60u, 100u, 1200u}) {
            for (uint32_t order : {0u, 1u, 3u}) {
                const uint32_t p = 2, method = k % 2;
                BitWriter w;
                const size_t offset = (k + blockSize + order) % 8;
                w.bits(0, static_cast<unsigned>(offset));
                w.bits(method, 2).bits(p, 4);
                std::vector<int32_t> want(blockSize);
                for (uint32_t part = 0; part < (1u << p); ++part) {
                    w.bits(k, method ? 5 : 4);
                    for (uint32_t i = part ? part * (blockSize >> p) : order; i < (part + 1) * (blockSize >> p); ++i) {
                        const uint32_t low = k ? static_cast<uint32_t>(rng()) >> (32 - k) : 0;
                        const uint32_t q = rng() % 32 == 0 ? rng() % 80 : rng() % 12;
                        want[i] = unfold((q << k) | low);
                        w.rice(want[i], k);
                    }
                }
                w.bits(rng(), 32);
                const auto bytes = w.take();
                const std::string what = describe("k %u block %u order %u", k, blockSize, order);
                expect_same(decode(bytes, offset, blockSize, 16, false, false, order),
                            decode(bytes, offset, blockSize, 16, true, false, order), want, order, what);
            }
        }
    }
}

// Residuals that end in the chunk's last byte, at every alignment of the end
// to the reader's four-byte loads: the codes near the end are decoded from a
// padded copy up to the last whole word the reader loads, the rest by the
// reader itself.
TEST(FastPathTable, RiceCodesUpToTheChunksLastByte) {
    std::mt19937 rng(14);
    for (uint32_t k : {0u, 1u, 4u, 5u, 7u, 12u, 13u, 20u, 30u}) {
        for (uint32_t extra = 0; extra < 32; ++extra) {
            const uint32_t blockSize = 40 + extra, order = extra % 3;
            BitWriter w;
            const size_t offset = extra % 8;
            w.bits(0, static_cast<unsigned>(offset));
            w.bits(1, 2).bits(0, 4).bits(k, 5);
            std::vector<int32_t> want(blockSize);
            for (uint32_t i = order; i < blockSize; ++i) {
                want[i] = residual_for(rng, k);
                w.rice(want[i], k);
            }
            const auto bytes = w.take();
            const std::string what = describe("k %u block %u", k, blockSize);
            expect_same(decode(bytes, offset, blockSize, 16, false, false, order, 0),
                        decode(bytes, offset, blockSize, 16, true, false, order, 0), want, order, what);
        }
    }
}

// Verbatim subframes of every width, from every bit offset, short blocks and
// long ones, some with wasted bits, some ending in the chunk's last byte: the
// run straight from the chunk's bytes and the reader after it must agree
// with the reader alone.
TEST(FastPathTable, VerbatimEveryWidthOffsetAndEnd) {
    std::mt19937 rng(17);
    for (uint32_t bits = 1; bits <= 32; ++bits) {
        for (uint32_t blockSize : {1u, 3u, 31u, 64u, 577u}) {
            const uint32_t offset = (bits + blockSize) % 8;
            const uint32_t wasted = blockSize == 31 && bits > 2 ? 1 + bits % 3 : 0;
            const uint32_t width = bits - wasted;
            BitWriter w;
            w.bits(0, offset);
            w.bits(wasted ? 0x03 : 0x02, 8);
            if (wasted) w.bits(1, wasted);  // wasted - 1 zeros, then a one
            std::vector<int32_t> want(blockSize);
            for (uint32_t i = 0; i < blockSize; ++i) {
                const uint32_t v = static_cast<uint32_t>(rng()) >> (32 - width);
                const int32_t value = static_cast<int32_t>(v << (32 - width)) >> (32 - width);
                want[i] = static_cast<int32_t>(static_cast<uint32_t>(value) << wasted);
                w.bits(v, width);
            }
            const auto bytes = w.take();
            for (size_t padding : {size_t{0}, size_t{3}, size_t{16}}) {
                const std::string what =
                    describe("verbatim bits %u wasted %u block %u padding %zu", bits, wasted, blockSize, padding);
                expect_same(decode(bytes, offset, blockSize, bits, false, true, 0, padding),
                            decode(bytes, offset, blockSize, bits, true, true, 0, padding), want, 0, what);
            }
        }
    }
}

// The reconstruction rule, one sample at a time, with a 64-bit sum.
std::vector<int32_t> reference_lpc(std::vector<int32_t> x, const std::vector<int32_t> &c, int shift) {
    for (size_t i = c.size(); i < x.size(); ++i) {
        int64_t sum = 0;
        for (size_t j = 0; j < c.size(); ++j) sum += int64_t{c[j]} * x[i - 1 - j];
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + static_cast<uint32_t>(sum >> shift));
    }
    return x;
}

TEST(FastPathTable, EveryLpcOrderShiftAndBitDepth) {
    std::mt19937 rng(12);
    for (uint32_t order = 1; order <= 32; ++order) {
        for (int shift = 0; shift <= 15; ++shift) {
            const uint32_t bits = 4 + (order * 16 + static_cast<uint32_t>(shift)) % 21;  // 4-24, all met
            // Coefficient precision from 1 to 15 bits; the largest ones with
            // extreme samples make sums beyond 32 bits.
            const uint32_t precisionCode = (order + static_cast<uint32_t>(shift) * 3) % 15;
            // Short blocks, and for odd shifts (extreme ones among them) a long
            // one too: the NEON loops take blocks of 256 samples and more.
            const uint32_t shortSize = order + 1 + (order * 7 + static_cast<uint32_t>(shift)) % 90;
            for (const uint32_t blockSize : {shortSize, shortSize + 256}) {
                if (blockSize != shortSize && shift % 2 == 0) continue;
                std::vector<int32_t> coefs(order), x(blockSize);
                const bool extreme = shift % 4 == 3;
                for (auto &v : coefs) {
                    const int32_t lim = 1 << precisionCode;  // values -lim .. lim - 1
                    v = extreme ? ((rng() & 1) ? -lim : lim - 1)
                                : static_cast<int32_t>(rng() % (2u * static_cast<uint32_t>(lim))) - lim;
                }
                const int32_t half = 1 << (bits - 1);
                for (uint32_t i = 0; i < order; ++i)
                    x[i] = extreme ? ((i & 1) ? half - 1 : -half)
                                   : static_cast<int32_t>(rng() % (2u * static_cast<uint32_t>(half))) - half;
                const uint32_t k = bits > 6 ? bits - 6 : 0;
                for (uint32_t i = order; i < blockSize; ++i) x[i] = short_residual(rng, k);
                BitWriter w;
                const size_t offset = order % 8;
                w.bits(0, static_cast<unsigned>(offset));
                w.bits(0x40 | ((order - 1) << 1), 8);
                for (uint32_t i = 0; i < order; ++i) w.sbits(x[i], bits);
                w.bits(precisionCode, 4).sbits(shift, 5);
                for (int32_t c : coefs) w.sbits(c, precisionCode + 1);
                w.bits(1, 2).bits(0, 4).bits(k, 5);
                for (uint32_t i = order; i < blockSize; ++i) w.rice(x[i], k);
                w.bits(rng(), 32);
                const auto bytes = w.take();
                const std::string what = describe("order %u shift %d bits %u precision %u block %u", order, shift,
                                                  bits, precisionCode + 1, blockSize);
                expect_same(decode(bytes, offset, blockSize, bits, false, true, order),
                            decode(bytes, offset, blockSize, bits, true, true, order), reference_lpc(x, coefs, shift),
                            0, what);
            }
        }
    }
}

// A 32-bit sum is exact while every sample entering it lies within
// +-limit, limit = (2^31 - 1) / sum(|c|). Samples alternating in sign against
// the coefficients drive every sum to +-limit * sum(|c|), at the bound; from
// a chosen position on they step one past the limit, where sums leave 32
// bits and the prediction must still follow the 64-bit rule. The step falls
// in the warm-up, at each position of a four-sample pass, or nowhere; the
// residuals are those that restore exactly these samples.
TEST(FastPathTable, ThirtyTwoBitSumAtItsBoundAndJustPast) {
    std::mt19937 rng(16);
    for (uint32_t order = 1; order <= 32; ++order) {
        for (int shift : {0, 1, 2, 5, 8, 11, 12, 13, 14, 15, 31, 32}) {
            // Both sign patterns: the sums past 32 bits then fall on positive
            // samples and on negative ones, so that a wrapped sum cannot hide
            // behind a restored value that happens to leave the limit.
            for (uint32_t flip : {0u, 1u}) {
                const uint32_t precision = 1 + (order * 5 + static_cast<uint32_t>(shift)) % 15;
                std::vector<int32_t> coefs(order);
                int64_t total = 0;
                for (uint32_t j = 0; j < order; ++j) {
                    const int32_t m = 1 + static_cast<int32_t>(rng() % (1u << (precision - 1)));
                    coefs[j] = ((j ^ flip) & 1) ? -m : m;
                    total += m;
                }
                const int64_t limit = 0x7fffffff / total;
                // Past 256 samples: shorter blocks stay on the scalar loops.
                const uint32_t blockSize = order + 260 + static_cast<uint32_t>(shift) % 5;
                const uint32_t steps[] = {0, order / 2, order + 4, order + 5,
                                          order + 6, order + 7, order + 13, blockSize};
                // Also just below and at the largest power of two not above
                // the limit, the bound the scalar loop checks a pass against.
                int64_t power = 1;
                while (power * 2 <= limit) power *= 2;
                for (const int64_t level : {limit, power - 1})
                for (uint32_t step : steps) {
                    if (step < blockSize && level + 1 > 0x7fffffff) continue;  // nothing lies past the limit
                    if (level < 1) continue;
                    std::vector<int32_t> y(blockSize);
                    for (uint32_t i = 0; i < blockSize; ++i) {
                        const int64_t m = i >= step ? level + 1 : level;
                        y[i] = static_cast<int32_t>((i & 1) ? -m : m);
                    }
                    // The residuals that restore y by the 64-bit rule.
                    std::vector<int32_t> x = y;
                    for (size_t i = order; i < blockSize; ++i) {
                        int64_t sum = 0;
                        for (size_t j = 0; j < order; ++j) sum += int64_t{coefs[j]} * y[i - 1 - j];
                        x[i] = static_cast<int32_t>(static_cast<uint32_t>(y[i]) - static_cast<uint32_t>(sum >> shift));
                    }
                    ASSERT_EQ(reference_lpc(x, coefs, shift), y);
                    flacdec::lpc_restore(x.data(), order, shift, coefs.data(), blockSize);
                    ASSERT_EQ(x, y) << describe("order %u shift %d precision %u level %lld step %u flip %u", order,
                                                shift, precision, static_cast<long long>(level), step, flip);
                }
            }
        }
    }
}

// Two channels of a frame restored in one loop: every order beside several
// others (the lower one padded), every shift, bit depths 4-24, block lengths
// on both sides of a whole number of passes, and extreme coefficients and
// samples whose predictions wrap.
TEST(FastPathTable, TwoChannelsInOneLoopEveryOrderPair) {
    std::mt19937 rng(15);
    auto channel = [&](uint32_t order, uint32_t bits, uint32_t precision, bool extreme, uint32_t blockSize) {
        std::pair<std::vector<int32_t>, std::vector<int32_t>> cx{std::vector<int32_t>(order),
                                                                 std::vector<int32_t>(blockSize)};
        const int32_t lim = 1 << (precision - 1);
        for (auto &v : cx.first)
            v = extreme ? ((rng() & 1) ? -lim : lim - 1)
                        : static_cast<int32_t>(rng() % (2u * static_cast<uint32_t>(lim))) - lim;
        const int32_t half = 1 << (bits - 1);
        for (uint32_t i = 0; i < blockSize; ++i)
            cx.second[i] = i < order ? static_cast<int32_t>(rng() % (2u * static_cast<uint32_t>(half))) - half
                                     : short_residual(rng, bits > 6 ? bits - 6 : 0);
        return cx;
    };
    for (uint32_t orderA = 1; orderA <= 32; ++orderA) {
        for (uint32_t orderB : {1u, 2u, 3u, 4u, 5u, 8u, 12u, 31u, 32u, orderA}) {
            const uint32_t salt = orderA * 33 + orderB;
            const int shiftA = static_cast<int>(salt % 16), shiftB = static_cast<int>((salt / 3) % 16);
            const uint32_t bits = 4 + salt % 21;
            const uint32_t high = orderA > orderB ? orderA : orderB;
            const uint32_t blockSize = high + 16 + salt % 40;
            const bool extreme = salt % 5 == 0;
            auto [ca, xa] = channel(orderA, bits, 1 + salt % 15, extreme, blockSize);
            auto [cb, xb] = channel(orderB, bits + (salt & 1), 1 + (salt / 7) % 15, extreme, blockSize);
            const auto wantA = reference_lpc(xa, ca, shiftA), wantB = reference_lpc(xb, cb, shiftB);
            flacdec::lpc_restore_pair(xa.data(), orderA, shiftA, ca.data(), xb.data(), orderB, shiftB, cb.data(),
                                      blockSize);
            const std::string what = describe("orders %u %u shifts %d %d bits %u block %u", orderA, orderB, shiftA,
                                              shiftB, bits, blockSize);
            ASSERT_EQ(xa, wantA) << what;
            ASSERT_EQ(xb, wantB) << what;
        }
    }
}

TEST(FastPathTable, EveryFixedOrderAndBitDepth) {
    std::mt19937 rng(13);
    static const int64_t coef[5][4] = {{0}, {1}, {2, -1}, {3, -3, 1}, {4, -6, 4, -1}};
    for (uint32_t bits = 4; bits <= 24; ++bits) {
        for (uint32_t order = 0; order <= 4; ++order) {
            const uint32_t blockSize = order + 1 + (bits * 5 + order) % 40;
            std::vector<int32_t> x(blockSize);
            const int32_t half = 1 << (bits - 1);
            for (uint32_t i = 0; i < order; ++i)
                x[i] = static_cast<int32_t>(rng() % (2u * static_cast<uint32_t>(half))) - half;
            const uint32_t k = bits > 8 ? bits - 8 : 0;
            for (uint32_t i = order; i < blockSize; ++i) x[i] = short_residual(rng, k);
            BitWriter w;
            w.bits(0x10 | (order << 1), 8);
            for (uint32_t i = 0; i < order; ++i) w.sbits(x[i], bits);
            w.bits(1, 2).bits(0, 4).bits(k, 5);
            for (uint32_t i = order; i < blockSize; ++i) w.rice(x[i], k);
            w.bits(rng(), 32);
            const auto bytes = w.take();
            std::vector<int32_t> want = x;
            for (size_t i = order; i < want.size(); ++i) {
                int64_t p = 0;
                for (uint32_t j = 0; j < order; ++j) p += coef[order][j] * want[i - 1 - j];
                want[i] = static_cast<int32_t>(static_cast<uint32_t>(want[i]) + static_cast<uint32_t>(p));
            }
            const std::string what = describe("fixed order %u bits %u", order, bits);
            expect_same(decode(bytes, 0, blockSize, bits, false, true, order),
                        decode(bytes, 0, blockSize, bits, true, true, order), want, 0, what);
        }
    }
}

}  // namespace
