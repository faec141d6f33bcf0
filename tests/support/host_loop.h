// SPDX-License-Identifier: BSD-3-Clause
// Drives the decoder the way a media host does, through the public API only:
// each call gets the rest of the file (or a window of it) and the host
// advances by the consumed count. Result 1 with a non-zero count is a damaged
// frame to skip; result 1 with nothing consumed, or FLACDEC_RESULT_NO_SYNC,
// means the call needs more input: the window grows while the file has more,
// else the loop stops. A windowed host sizes its first window to hold the
// whole stream header (FLACDec_GetStreamHeaderSize) plus one window. The
// output (planar, or interleaved when asked for) is turned back into FLAC's
// interleaved samples at the stream's own depth and signed with MD5 as STREAMINFO's signature is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flacdec.h"
#include "support/output_room.h"

namespace flacdec_test {

struct HostLoopOptions {
    size_t window = 0;         // bytes handed to one call; 0: the rest of the input
    bool keepSamples = false;  // collect every decoded sample in HostLoopResult::samples
    uint32_t outputCapacity = kRoomForAnyFrame;
    FLACDecInstance *instance = nullptr;   // decode on this one, as it stands; null: a fresh one
    const void *externalStreamInfo = nullptr;  // passed to every call: the host set the stream up
    bool interleaved = false;  // set FLACDEC_LAYOUT_INTERLEAVED on the instance and read it so
};

// A frame delivered with result 0.
struct DeliveredFrame {
    size_t callOffset = 0;        // where the call's input began
    size_t end = 0;               // callOffset + consumed: the byte after the frame
    uint32_t error = 0;           // 0, or FLACDEC_ERR_CORRUPT_FRAME for non-zero padding bits
    uint32_t crcStatus = 0;       // FLACDec_GetFrameCrcStatus right after the call
    uint32_t samples = 0, channels = 0, bits = 0;
    size_t layoutViolations = 0;  // samples not in the documented output layout (see the .cpp)
    std::string md5;              // of this frame's samples in FLAC's layout
    uint64_t firstSample = UINT64_MAX;  // FLACDec_GetFrameFirstSample right after the call
};

// A call that returned 1 or 4.
struct FailedCall {
    size_t callOffset = 0;
    size_t inputSize = 0;
    uint32_t result = 0, error = 0, consumed = 0;
};

enum class LoopEnd {
    EndOfInput,      // every byte consumed
    NoSync,          // result 4 with nothing more to offer
    NeedsMoreInput,  // result 1 with consumed 0 and no more input to offer
    NoProgress,      // result 0 with consumed 0, or consumed beyond the input
};

struct HostLoopResult {
    std::vector<DeliveredFrame> frames;
    std::vector<FailedCall> failures;  // every call that returned 1 or 4, in order
    LoopEnd end = LoopEnd::EndOfInput;
    size_t position = 0;               // where the loop stopped
    uint64_t samplesPerChannel = 0;    // over all delivered frames
    size_t crcMismatches = 0;          // delivered frames with CRC status other than 0
    size_t layoutViolations = 0;       // summed over the delivered frames
    // Delivered frames whose first sample is not the number of samples
    // delivered before them (a gap or overlap in the timeline).
    size_t timelineBreaks = 0;
    std::string md5;                   // of all delivered samples, FLAC's layout
    std::vector<int32_t> samples;      // interleaved, when keepSamples is set
    uint32_t bits = 0, channels = 0, rate = 0;  // as the decoder reported after the last frame

    std::string summary() const;       // one line per failure, for assertion messages
};

HostLoopResult run_host_loop(const uint8_t *data, size_t size, const HostLoopOptions &options = {});
inline HostLoopResult run_host_loop(const std::vector<uint8_t> &file, const HostLoopOptions &options = {}) {
    return run_host_loop(file.data(), file.size(), options);
}

const char *to_string(LoopEnd e);

// GoogleTest expectations of an undamaged stream's run: every byte consumed,
// no call refused, every frame in the documented output layout, matching its
// CRC-16 and starting where the frames before it ended in the timeline.
// Callers trace r.summary() for the failure message.
void expect_clean_run(const HostLoopResult &r);

// One call's output (`width` 2 or 4 bytes per sample; planar unless
// `interleaved`) back in FLAC's interleaved layout at the stream's depth;
// returns the number of samples outside the documented layout.
size_t interleave_output(const uint8_t *out, uint32_t samples, uint32_t channels, uint32_t bits, unsigned width,
                         std::vector<int32_t> &dst, bool interleaved = false);

}  // namespace flacdec_test
