// SPDX-License-Identifier: BSD-3-Clause
// What every fuzz target shares: a decoder whose never-written memory holds a
// known byte, a media host's decode loop that checks the call contract on
// every call, and the comparison of two runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flacdec.h"

namespace fuzz {

// Reports a broken invariant and aborts, so that libFuzzer (or the replay
// driver) records the input.
[[noreturn]] void fail(const char *file, int line, const char *what);
#define FUZZ_CHECK(cond)                                       \
    do {                                                       \
        if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond); \
    } while (0)

// An instance and an output buffer, both filled with `fill` wherever the
// decoder has not written since. Before every call the bytes that the
// previous calls may have written are filled again, so that a frame that
// delivers a sample it did not decode shows that byte.
class Decoder {
public:
    explicit Decoder(uint8_t fill);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    FLACDecInstance *instance() { return in_; }
    // The start of a capacity-byte output area that ends at the buffer's end,
    // so that a write past the capacity leaves the allocation.
    uint8_t *output(uint32_t capacity) { return out_.data() + out_.size() - capacity; }
    static constexpr uint32_t kMaxCapacity = 8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL;

    // A new stream: FLACDec_Create and FLACDec_Init, and the fill restored.
    void start();
    // After a call: note what it may have written; before the next: refill.
    void note_call(uint32_t capacity);
    void refill();

private:
    FLACDecInstance *in_ = nullptr;
    std::vector<uint8_t> out_;
    uint8_t fill_;
    uint32_t dirtyBlock_ = 0, dirtyChannels_ = 0;
    size_t dirtyOut_ = 0;
    uint32_t dirtyOutCapacity_ = 0;
};

// One decode call as the host saw it.
struct Call {
    uint32_t result = 0, error = 0, consumed = 0, samples = 0, outSize = 0, crcStatus = 0;
    uint32_t channels = 0, bits = 0, rate = 0;
    uint64_t firstSample = 0;
    bool operator==(const Call &) const = default;
};

struct Run {
    std::vector<Call> calls;
    std::vector<uint8_t> pcm;  // the output of every delivered frame, in order
    bool operator==(const Run &) const = default;
    // Emptied, its memory kept: a large allocation per input costs page faults.
    void clear() {
        calls.clear();
        pcm.clear();
    }
};

// Samples (per channel, times the channels) an input may have delivered
// before its run ends: eight stereo frames of 4,096, enough for every
// sequence of frame kinds the decoder has. Inputs drift to streams of tiny
// frames that each expand to many thousands of samples; decoding more of
// them than this takes the time without reaching new code.
inline constexpr uint64_t kSampleBudget = 65536;

// A frame of more samples than this (per channel, times the channels) is
// large: one of them costs as much as hundreds of ordinary inputs.
inline constexpr uint64_t kLargeFrameSamples = 65536;

struct HostOptions {
    const void *externalStreamInfo = nullptr;
    uint32_t capacity = Decoder::kMaxCapacity;
    void (*beforeEveryCall)() = nullptr;
    uint64_t sampleBudget = kSampleBudget;
    // Large frames are decoded for one input in eight (picked by its last
    // byte): the run of every other input ends before the first frame that
    // looks large, so that an input drifted to such frames stays fast while
    // their code stays covered.
    bool largeFramesForSome = true;
};

// Whether an input's runs decode large frames (one input in eight).
bool large_frames_allowed(const uint8_t *data, size_t size);
// Whether the frame a call at `pos` would decode looks large: the header at
// the first sync code from there, or on a stream's first call the first
// whole header after its metadata.
bool next_frame_looks_large(const FLACDecInstance *in, const uint8_t *data, size_t size, size_t pos, bool first);

// The host loop: every call gets the rest of the input; result 0, and result 1
// with bytes consumed, advance by the consumed count; result 4, or nothing
// consumed, ends the loop (the host has no more input to offer), and so does
// a delivered frame that spends the sample budget. Checks the call contract
// on every call and aborts when it is broken.
void run_host(Decoder &dec, const uint8_t *data, size_t size, const HostOptions &options, Run &run);

// A capacity picked from the input for a few inputs in sixteen, so that the
// too-small-buffer path is taken too; the full capacity otherwise.
uint32_t capacity_for(const uint8_t *data, size_t size);

// The two runs must agree in every call and every delivered byte.
void require_same(const Run &a, const Run &b, const char *what);

}  // namespace fuzz
