// SPDX-License-Identifier: BSD-3-Clause
// What the decode hands its samples to: the output stages and the output
// file take them through this alone, not through the decode loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_header.h"

namespace flacdec_cli {

// Where the decoded audio goes, in the tool's layout (pcm_format.h).
class SampleSink {
public:
    virtual ~SampleSink() = default;
    // Called once the stream is known to decode, before any samples.
    virtual bool begin(const StreamHeader &header) = 0;
    virtual bool samples(const uint8_t *pcm, size_t frames) = 0;
    virtual bool silence(uint64_t frames) = 0;
};

}  // namespace flacdec_cli
