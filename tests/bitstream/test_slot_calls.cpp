// SPDX-License-Identifier: BSD-3-Clause
// Reads through the dispatch slots reach the readers a host puts there. In
// the control-flow integrity build (the cfi preset) a call through a slot may
// only reach a function of the slot's own type: a slot holding any other
// function stops the program at the call instead of running it.
#include <gtest/gtest.h>

#include <csignal>

#include <vector>

#include "flacdec.h"
#include "support/bit_writer.h"
#include "support/instance_fixture.h"
#include "support/slot_readers.h"

using namespace flacdec_test;

namespace {

uint32_t g_calls = 0;
uint32_t counting_bits(FLACDecInstance *in, uint32_t n) {
    ++g_calls;
    return FLACDec_GetBits_FLAC(in, n);
}
uint32_t counting_bit(FLACDecInstance *in, uint32_t n) {
    ++g_calls;
    return FLACDec_GetBit_FLAC(in, n);
}

const std::vector<int32_t> kResiduals = {5, -3, 0, 17, -1, 2};
constexpr uint32_t kRiceParameter = 4;

// Residual Rice codes at the reader's start, with the look-ahead's room after.
std::vector<int32_t> read_residuals(const Slots &slots) {
    BitWriter w;
    for (int32_t r : kResiduals) w.rice(r, kRiceParameter);
    std::vector<uint8_t> bytes = w.take();
    bytes.resize(bytes.size() + 8, 0);
    ReaderFixture f;
    f.start(bytes);
    std::vector<int32_t> out(kResiduals.size(), 777);
    const ScopedSlots installed(slots);
    EXPECT_EQ(FLACDec_ReadResidualSamples(f.get(), out.data(), static_cast<uint32_t>(out.size()), kRiceParameter),
              1u);
    return out;
}

Slots counting() {
    Slots s = Slots::library();
    s.bits = &counting_bits;
    s.bit = &counting_bit;
    return s;
}

TEST(SlotCalls, ReadsGoThroughTheHostsReaders) {
    g_calls = 0;
    EXPECT_EQ(read_residuals(counting()), kResiduals);
    EXPECT_GT(g_calls, 0u);
}

#if defined(FLACDEC_CFI)
// The skip reader's type, not the bit readers'.
void not_a_bit_reader(FLACDecInstance *, uint32_t) {}

TEST(SlotCallsDeathTest, AFunctionOfAnotherTypeInASlotStopsTheReadInTheCfiBuildOnly) {
    Slots s = counting();
    s.bits = reinterpret_cast<FLACDecGetBitsFn>(&not_a_bit_reader);
    s.bit = s.bits;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The check's trap instruction (brk on arm64, which raises SIGTRAP), not
    // a fault that garbage from the wrong function might cause further on.
#if defined(__aarch64__)
    constexpr int kTrapSignal = SIGTRAP;
#else
    constexpr int kTrapSignal = SIGILL;
#endif
    EXPECT_EXIT(read_residuals(s), testing::KilledBySignal(kTrapSignal), "");
    // The same slots with readers of the right type still read.
    EXPECT_EQ(read_residuals(counting()), kResiduals);
}
#else
TEST(SlotCallsDeathTest, AFunctionOfAnotherTypeInASlotStopsTheReadInTheCfiBuildOnly) {
    GTEST_SKIP() << "calls through the slots are checked in the cfi preset only";
}
#endif

}  // namespace
