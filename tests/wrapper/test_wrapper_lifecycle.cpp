// SPDX-License-Identifier: BSD-3-Clause
// CFlacDecoderLib_Meminit and CFlacDecoderLib_End: the two allocations and
// their sizes, every failure path releasing what it took and nulling the
// slots, the log line of a failed initialisation, the host's own slots.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "flacdec.h"
#include "wrapper/wrapper_test_support.h"

using namespace flacdec_test;

namespace {

// Made-up addresses that must never be dereferenced. If a failed Meminit left one in its slot, the
// null checks would show it, and releasing one would count as a bad release.
FLACDecInstance *const kStrayInstance = reinterpret_cast<FLACDecInstance *>(uintptr_t{0x5170});
uint8_t *const kStrayBuffer = reinterpret_cast<uint8_t *>(uintptr_t{0x5180});
const void *const kHostInfo = reinterpret_cast<const void *>(uintptr_t{0x5190});

// A context as a host may hand it: not zeroed.
CFlacDecoderLibContext dirty_context() {
    CFlacDecoderLibContext ctx;
    ctx.decoderInstance = kStrayInstance;
    ctx.streamInfoBuffer = kStrayBuffer;
    ctx.hostSlot2 = 0x2222;
    ctx.hostSlot3 = 0x3333;
    // Differs from the depths the tests ask for, so a depth that Meminit did not store shows up.
    ctx.outputBitDepth = 99;
    ctx.hostSlot5 = 0x5555;
    ctx.externalStreamInfo = kHostInfo;
    return ctx;
}

// The values must match those set in dirty_context(); change both together.
void expect_host_slots_kept(const CFlacDecoderLibContext &ctx) {
    EXPECT_EQ(ctx.hostSlot2, 0x2222u);
    EXPECT_EQ(ctx.hostSlot3, 0x3333u);
    EXPECT_EQ(ctx.hostSlot5, 0x5555u);
    EXPECT_EQ(ctx.externalStreamInfo, kHostInfo);
}

// Asks the decoder directly, so the answer does not depend on a LifecycleOverride in force.
uint32_t instance_size() {
    uint32_t size = 0, err = 0;
    FLACDec_GetInstanceSize(&size, &err);
    return size;
}

// A lifecycle that reports a chosen instance size and leaves the memory alone.
uint32_t g_reportedSize = 0;
// Plain function pointers carry no state, so the size comes from the global, which has to be set
// before Meminit runs.
uint32_t report_size(uint32_t *size, uint32_t *error) {
    *size = g_reportedSize;
    *error = 0;
    return 0;
}
// Serves as both create and init. The blocks in that test can be as small as 8 bytes, so neither
// step may write to them.
uint32_t leave_alone(FLACDecInstance *, uint32_t *error) {
    *error = 0;
    return 0;
}

uint32_t fail_size(uint32_t *, uint32_t *error) {
    *error = 1;
    return 1;
}
uint32_t fail_with_null_pointer(FLACDecInstance *, uint32_t *error) {
    *error = FLACDEC_ERR_NULL_POINTER;
    return 1;
}

// The two allocation cases are produced by the allocator's failAt, the last three by swapping one
// lifecycle call.
enum class Failing { Nothing, FirstAllocation, SecondAllocation, InstanceSize, Create, Init };

// allocationsTried includes the attempt that fails, because the allocator records a request before
// it refuses it.
struct MeminitCase {
    const char *name;
    Failing failing;
    uint32_t status;
    size_t allocationsTried;
    bool ready;
    bool logs;
};

// The counts fix the order of work in Meminit: the first buffer is taken before the size is asked,
// since a failing size call still leaves one request. The instance is allocated before create and
// init. Only a failed init writes a log line.
const MeminitCase kMeminitCases[] = {
    {"Ready", Failing::Nothing, 0, 2, true, false},
    {"FirstAllocationFails", Failing::FirstAllocation, FLACDEC_ERR_ALLOC, 1, false, false},
    {"InstanceAllocationFails", Failing::SecondAllocation, FLACDEC_ERR_ALLOC, 2, false, false},
    {"InstanceSizeFails", Failing::InstanceSize, 1, 1, false, false},
    {"CreateFails", Failing::Create, 1, 2, false, false},
    {"InitFails", Failing::Init, 1, 2, false, true},
};

// GoogleTest finds this by argument type and prints the case's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const MeminitCase &c, std::ostream *os) { *os << c.name; }

class Meminit : public ::testing::TestWithParam<MeminitCase> {};

TEST_P(Meminit, ReleasesWhatItTookAndLeavesNoStrayPointer) {
    const MeminitCase &c = GetParam();
    // Requests are numbered from 1, so a failAt of 0 matches none and every allocation is served.
    AccountingAllocator alloc(c.failing == Failing::FirstAllocation    ? 1
                              : c.failing == Failing::SecondAllocation ? 2
                                                                       : 0);
    flacdec::DecoderLifecycle calls{&FLACDec_GetInstanceSize, &FLACDec_Create, &FLACDec_Init};
    if (c.failing == Failing::InstanceSize) calls.getInstanceSize = &fail_size;
    if (c.failing == Failing::Create) calls.create = &fail_with_null_pointer;
    if (c.failing == Failing::Init) calls.init = &fail_with_null_pointer;
    // The override copies calls, so each swap has to be made before this line. Allocator and
    // override are both in place before Meminit and outlast the last End, so each block goes back
    // to the allocator that served it.
    LifecycleOverride lifecycle(calls);
    LogRecorder log;

    CFlacDecoderLibContext ctx = dirty_context();
    uint32_t status = 12345;
    CFlacDecoderLib_Meminit(&ctx, &status, 24);

    EXPECT_EQ(status, c.status);
    const std::vector<size_t> requests = alloc.requests();
    ASSERT_EQ(requests.size(), c.allocationsTried);
    EXPECT_EQ(requests[0], 56u);
    if (requests.size() > 1) {  // the instance, in whole 8-byte units (see InstanceAllocation)
        // The three checks leave one possible value. For a size of 1000 the range is 1001 to 1008,
        // and only 1008 is divisible by 8; a size that is already a multiple still grows by 8.
        EXPECT_GT(requests[1], instance_size());
        EXPECT_LE(requests[1], instance_size() + 8);
        EXPECT_EQ(requests[1] % 8, 0u);
    }
    expect_host_slots_kept(ctx);
    if (c.ready) {
        EXPECT_NE(ctx.decoderInstance, nullptr);
        EXPECT_NE(ctx.streamInfoBuffer, nullptr);
        EXPECT_EQ(ctx.outputBitDepth, 24u);
        EXPECT_EQ(alloc.live(), 2u);
    } else {
        // The slots held stray addresses before the call, so null here means that Meminit cleared
        // them.
        EXPECT_EQ(ctx.decoderInstance, nullptr);
        EXPECT_EQ(ctx.streamInfoBuffer, nullptr);
        EXPECT_EQ(alloc.live(), 0u) << "a failure path kept an allocation";
        // The decoder reports the missing instance.
        const uint8_t input[8] = {};
        uint8_t output[16] = {};
        uint32_t outSize = sizeof output, consumed = 0, samples = 0;
        EXPECT_EQ(CFlacDecoderLib_Process(&ctx, input, sizeof input, output, &outSize, &consumed, &samples), 1u);
    }
    EXPECT_EQ(alloc.bad_releases(), 0u);

    const std::vector<LogLine> lines = log.taken();
    if (c.logs) {
        ASSERT_EQ(lines.size(), 1u);
        // 6 is Android's error priority, the E of a logcat line.
        EXPECT_EQ(lines[0].priority, 6);
        EXPECT_EQ(lines[0].tag, "FLACDec_Wrapper");
        EXPECT_EQ(lines[0].text, "FLACDec_Init failed");
    } else {
        EXPECT_TRUE(lines.empty());
    }

    // End releases exactly what is left, once; a second End releases nothing.
    const size_t releasedBefore = alloc.releases();
    CFlacDecoderLib_End(&ctx);
    // platform_free drops null before it reaches the allocator, so empty slots add nothing to the
    // count.
    EXPECT_EQ(alloc.releases() - releasedBefore, c.ready ? 2u : 0u);
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_EQ(ctx.decoderInstance, nullptr);
    EXPECT_EQ(ctx.streamInfoBuffer, nullptr);
    CFlacDecoderLib_End(&ctx);
    EXPECT_EQ(alloc.releases() - releasedBefore, c.ready ? 2u : 0u);
    EXPECT_EQ(alloc.bad_releases(), 0u);
    expect_host_slots_kept(ctx);
}

INSTANTIATE_TEST_SUITE_P(Paths, Meminit, ::testing::ValuesIn(kMeminitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The instance's allocation: the next multiple of 8 above the size the
// decoder reports.
TEST(InstanceAllocation, IsTheNextMultipleOfEightAboveTheReportedSize) {
    // The expected size is (reported / 8 + 1) * 8 with whole-number division: 7 gives 8, while 8
    // gives 16.
    struct Case {
        uint32_t reported;
        size_t allocated;
    } const cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {9, 16}, {15, 16}, {16, 24}, {1001, 1008}, {4096, 4104}};
    const flacdec::DecoderLifecycle calls{&report_size, &leave_alone, &leave_alone};
    LifecycleOverride lifecycle(calls);
    for (const Case &c : cases) {
        // Constructing the allocator clears its records, so requests[1] belongs to this case. If
        // an ASSERT leaves the loop early, its destructor frees the blocks still live.
        AccountingAllocator alloc;
        g_reportedSize = c.reported;
        CFlacDecoderLibContext ctx = dirty_context();
        uint32_t status = 99;
        CFlacDecoderLib_Meminit(&ctx, &status, 16);
        ASSERT_EQ(status, 0u) << c.reported;
        const std::vector<size_t> requests = alloc.requests();
        ASSERT_EQ(requests.size(), 2u) << c.reported;
        EXPECT_EQ(requests[1], c.allocated) << c.reported;
        CFlacDecoderLib_End(&ctx);
        EXPECT_EQ(alloc.live(), 0u);
    }
}

// A failed initialisation writes one line to the platform log: Android's log
// library when the build found it (on Debian it prints to standard error),
// else a logcat-style line of our own there.
TEST(InitFailureLog, ReachesStandardErrorThroughThePlatformLayer) {
    // The real size and create calls run, so Meminit gets as far as init and fails only there.
    flacdec::DecoderLifecycle calls{&FLACDec_GetInstanceSize, &FLACDec_Create, &fail_with_null_pointer};
    LifecycleOverride lifecycle(calls);
    CFlacDecoderLibContext ctx = dirty_context();
    uint32_t status = 0;
    ::testing::internal::CaptureStderr();
    CFlacDecoderLib_Meminit(&ctx, &status, 16);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1u);
    if (flacdec::log_uses_android_library()) {
        // Debian's liblog: "<tag> <priority letter> <time> <pid> <tid> <text>".
        EXPECT_EQ(err.rfind("FLACDec_Wrapper E ", 0), 0u) << err;
        EXPECT_NE(err.find(" FLACDec_Init failed\n"), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "E FLACDec_Wrapper: FLACDec_Init failed\n");
    }
}

TEST(NullContext, ProcessReportsOneAndWritesNothingAndEndIgnoresIt) {
    const uint8_t input[4] = {0xFF, 0xF8, 0xC9, 0x18};
    uint8_t output[16];
    std::memset(output, 0xAB, sizeof output);
    // Distinct starting values make any write to the outputs visible; outSize must still be 16
    // afterwards.
    uint32_t outSize = sizeof output, consumed = 777, samples = 888;
    EXPECT_EQ(CFlacDecoderLib_Process(nullptr, input, sizeof input, output, &outSize, &consumed, &samples), 1u);
    EXPECT_EQ(outSize, sizeof output);
    EXPECT_EQ(consumed, 777u);
    EXPECT_EQ(samples, 888u);
    for (uint8_t b : output) EXPECT_EQ(b, 0xAB);
    // Passes by returning at all, as there is nothing to inspect.
    CFlacDecoderLib_End(nullptr);
}

// After End (or a failed Meminit) the decoder slot is null, and the decoder
// reports the null instance.
TEST(ReleasedContext, ProcessReportsOne) {
    CFlacDecoderLibContext ctx = dirty_context();
    uint32_t status = 0;
    CFlacDecoderLib_Meminit(&ctx, &status, 16);
    ASSERT_EQ(status, 0u);
    // End has to clear the decoder slot; otherwise the call below would reach released memory.
    CFlacDecoderLib_End(&ctx);
    const uint8_t input[8] = {};
    uint8_t output[16] = {};
    uint32_t outSize = sizeof output, consumed = 0, samples = 0;
    EXPECT_EQ(CFlacDecoderLib_Process(&ctx, input, sizeof input, output, &outSize, &consumed, &samples), 1u);
}

}  // namespace
