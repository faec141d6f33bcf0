// SPDX-License-Identifier: BSD-3-Clause
// A frame's first sample from its header's coded number: one rule for the
// decoder's position query and for the frame probe.
#pragma once

#include <cstdint>

namespace flacdec {

// streamBlock: the stream's fixed block size (STREAMINFO's maximum), 0 when
// unknown; then the frame's own size stands in for it.
inline uint64_t frame_first_sample(bool variableBlocking, uint64_t codedNumber, uint32_t streamBlock,
                                   uint32_t frameBlock) {
    if (variableBlocking) return codedNumber;
    return codedNumber * (streamBlock != 0 ? streamBlock : frameBlock);
}

}  // namespace flacdec
