// SPDX-License-Identifier: BSD-3-Clause
// Null output arguments: every function that writes through a pointer the
// host passes refuses a null one with FLACDEC_ERR_NULL_POINTER (or its
// failure value when the error word itself is null) and writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/frame_builder.h"
#include "support/instance_fixture.h"

using namespace flacdec_test;

namespace {

// Passes null in place of output pointers and checks that each refused call returns 1, reports the
// null pointer when an error word was given, and leaves the other words as they were. The outputs
// are preloaded with a recognisable value, so any write shows. FLACDec_DecodeFrame is covered by a
// table of cases that drop one output or all of them; plain tests cover the lifecycle calls, the
// queries and the CFlacDecoderLib wrapper. After a refused decode, the same instance must still
// decode the same stream.
constexpr uint32_t kSentinel = 0xC0FFEEu;
constexpr uint32_t kOut = FLACDEC_OUTPUT_BYTES_PER_CHANNEL;

// One call of FLACDec_DecodeFrame with any of its outputs left out.
struct DecodeArgs {
    // The table below fills these flags by position, so their order decides which output a case
    // drops: {true, false, ...} drops the sample buffer. Reordering them would make the case names
    // wrong without a compile error.
    bool consumed = true, output = true, outputSize = true, samples = true, error = true;
};

struct DecodeCase {
    const char *name;
    DecodeArgs args;
};

const DecodeCase kDecodeCases[] = {
    {"Consumed", {false, true, true, true, true}},   {"Output", {true, false, true, true, true}},
    {"OutputSize", {true, true, false, true, true}}, {"Samples", {true, true, true, false, true}},
    {"Error", {true, true, true, true, false}},      {"All", {false, false, false, false, false}},
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class NullDecodeArgument : public testing::TestWithParam<DecodeCase> {};

TEST_P(NullDecodeArgument, IsRefusedBeforeAnythingIsReadOrWritten) {
    const DecodeArgs &a = GetParam().args;
    // A complete, decodable mono stream, so that the null argument is the only reason for the call
    // to fail. The repeat call at the end of the test proves that it decodes.
    std::vector<uint8_t> stream = stream_header(16, 16, 44100, 1, 16);
    const auto frame = build_frame(
        [] {
            FrameHeaderFields h;
            h.blockCode = 7;
            // The tail holds the block size minus one: 15 stands for the 16 samples checked below.
            h.blockTail = 15;
            h.channelCode = 0;
            return h;
        }(),
        [](BitWriter &w) { constant_subframe(w, 5, 16); });
    stream.insert(stream.end(), frame.begin(), frame.end());
    auto inst = make_instance();
    std::vector<uint8_t> out(kOut, 0xEE);
    uint32_t consumed = kSentinel, outSize = kOut, samples = kSentinel, err = kSentinel;
    const uint32_t r = FLACDec_DecodeFrame(inst.get(), stream.data(), static_cast<uint32_t>(stream.size()),
                                           a.consumed ? &consumed : nullptr, a.output ? out.data() : nullptr,
                                           a.outputSize ? &outSize : nullptr, a.samples ? &samples : nullptr,
                                           a.error ? &err : nullptr, nullptr);
    EXPECT_EQ(r, 1u);
    // With the error word left out, the local variable was not passed at all and must still hold
    // the sentinel; the return value is then the only sign of failure.
    EXPECT_EQ(err, a.error ? FLACDEC_ERR_NULL_POINTER : kSentinel);
    EXPECT_EQ(consumed, kSentinel);
    EXPECT_EQ(outSize, kOut);
    EXPECT_EQ(samples, kSentinel);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(inst->progress.firstFrameSeen, 0) << "the call read nothing";

    // The instance is untouched: the same call with every argument decodes.
    EXPECT_EQ(FLACDec_DecodeFrame(inst.get(), stream.data(), static_cast<uint32_t>(stream.size()), &consumed,
                                  out.data(), &outSize, &samples, &err, nullptr),
              0u);
    EXPECT_EQ(samples, 16u);
    EXPECT_EQ(consumed, stream.size());
}

// The case name becomes part of the test name, so it must be unique in the table and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(DecodeFrame, NullDecodeArgument, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase> &i) { return std::string(i.param.name); });

TEST(NullArgument, LifecycleFunctions) {
    uint32_t size = kSentinel, err = kSentinel;
    EXPECT_EQ(FLACDec_GetInstanceSize(nullptr, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_GetInstanceSize(&size, nullptr), 1u);
    EXPECT_EQ(size, kSentinel);

    // Create and Init without an error word leave the instance as it was.
    auto inst = make_instance();
    // Values that a fresh instance does not hold, so that a call which reset these fields despite
    // the null error word would be noticed below.
    inst->progress.firstFrameSeen = 1;
    inst->frameInfo.sampleRate = 1234;
    EXPECT_EQ(FLACDec_Create(inst.get(), nullptr), 1u);
    EXPECT_EQ(FLACDec_Init(inst.get(), nullptr), 1u);
    EXPECT_EQ(inst->progress.firstFrameSeen, 1);
    EXPECT_EQ(inst->frameInfo.sampleRate, 1234u);
    EXPECT_EQ(FLACDec_Create(nullptr, nullptr), 1u);
    EXPECT_EQ(FLACDec_Init(nullptr, nullptr), 1u);
}

TEST(NullArgument, Queries) {
    auto inst = make_instance();
    // No result is looked at here: the test only requires that both calls return when there is
    // nowhere to write.
    FLACDec_GetInfo(inst.get(), nullptr);
    FLACDec_GetMetaData(inst.get(), nullptr);

    uint32_t size = kSentinel, err = kSentinel;
    EXPECT_EQ(FLACDec_GetOutputBuffSize(nullptr, inst.get(), &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_GetOutputBuffSize(&size, inst.get(), nullptr), 1u);
    EXPECT_EQ(size, kSentinel);
    EXPECT_EQ(FLACDec_GetOutputBuffSize(nullptr, nullptr, nullptr), 1u);

    // The check above left the null-pointer code in err. Without this reset, the next check would
    // pass even if the call wrote nothing.
    err = kSentinel;
    EXPECT_EQ(FLACDec_GetMetaDataStreamInfoSize(nullptr, &err), 1u);
    EXPECT_EQ(err, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_GetMetaDataStreamInfoSize(&size, nullptr), 1u);
    EXPECT_EQ(size, kSentinel);
}

TEST(NullArgument, WrapperMeminit) {
    uint32_t status = kSentinel;
    CFlacDecoderLib_Meminit(nullptr, &status, 16);
    EXPECT_EQ(status, FLACDEC_ERR_NULL_POINTER);
    CFlacDecoderLib_Meminit(nullptr, nullptr, 16);

    CFlacDecoderLibContext ctx;
    // A non-zero pattern makes a cleared field as visible as a filled one when the whole context
    // is compared afterwards.
    std::memset(&ctx, 0x5A, sizeof ctx);
    CFlacDecoderLibContext before = ctx;
    CFlacDecoderLib_Meminit(&ctx, nullptr, 16);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0) << "nothing allocated, nothing written";

    // Process with a missing output argument fails like the decoder does.
    std::memset(&ctx, 0, sizeof ctx);
    CFlacDecoderLib_Meminit(&ctx, &status, 16);
    ASSERT_EQ(status, 0u);
    const uint8_t input[8] = {};
    uint32_t outSize = kOut, consumed = kSentinel, samples = kSentinel;
    std::vector<uint8_t> out(kOut);
    // The four calls drop one output each, in the order consumed count, output size, sample
    // buffer, sample count. The sentinels are checked once after the last call, since none of the
    // four may write them.
    EXPECT_EQ(CFlacDecoderLib_Process(&ctx, input, 8, out.data(), &outSize, nullptr, &samples), 1u);
    EXPECT_EQ(CFlacDecoderLib_Process(&ctx, input, 8, out.data(), nullptr, &consumed, &samples), 1u);
    EXPECT_EQ(CFlacDecoderLib_Process(&ctx, input, 8, nullptr, &outSize, &consumed, &samples), 1u);
    EXPECT_EQ(CFlacDecoderLib_Process(&ctx, input, 8, out.data(), &outSize, &consumed, nullptr), 1u);
    EXPECT_EQ(consumed, kSentinel);
    EXPECT_EQ(samples, kSentinel);
    CFlacDecoderLib_End(&ctx);
}

}  // namespace
