// SPDX-License-Identifier: BSD-3-Clause
// What the seeking tests share: a stream with its whole-file decode and frame
// map, a host decoder that restarts at a byte offset, and a counting reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flacdec.h"
#include "support/flac_encoder.h"
#include "support/host_loop.h"
#include "support/instance_fixture.h"

namespace flacdec_test {

struct FrameSpan {
    size_t start = 0, end = 0;
    uint64_t firstSample = 0;
    uint32_t samples = 0;
};

// An undamaged stream, its whole decode (interleaved samples) and its frames.
struct SeekReference {
    std::string name;
    std::vector<uint8_t> flac;
    FlacFileFacts facts;
    HostLoopResult decode;
    std::vector<FrameSpan> frames;
    uint32_t largestFrame = 0;
    uint64_t totalSamples() const { return decode.samplesPerChannel; }
};

// Empty `name` on failure, with the reason in *why.
SeekReference make_reference(const std::string &name, std::vector<uint8_t> flac, std::string *why);

// A decoder that has read the stream's header, then is repositioned.
class PositionedDecoder {
public:
    explicit PositionedDecoder(const std::vector<uint8_t> &flac);
    FLACDecInstance *get() { return inst_.get(); }
    // Repositions at `offset` (FLACDec_Reposition, or FLACDec_Init when
    // `viaInit`), decodes on and returns `count` samples per channel from
    // `target` on (fewer at the stream's end), interleaved. *why is set when
    // the first frame delivered starts after target.
    std::vector<int32_t> samples_from(size_t offset, uint64_t target, uint64_t count, std::string *why,
                                      bool viaInit = false);

private:
    const std::vector<uint8_t> &flac_;
    InstancePtr inst_;
    std::vector<uint8_t> out_;
};

// The host's "read N bytes at offset X" over a file in memory, counted.
struct CountingReader {
    const std::vector<uint8_t> *file = nullptr;
    uint32_t reads = 0;
    static uint32_t read(void *host, uint64_t offset, uint8_t *buffer, uint32_t size);
};

// The documented read bound of FLACDec_BisectFrame.
uint32_t bisect_read_bound(uint64_t span, uint32_t windowSize);

// Targets: the first and last sample, frame boundaries +-1, and random ones.
std::vector<uint64_t> seek_targets(const SeekReference &ref, size_t count, uint32_t seed);

}  // namespace flacdec_test
