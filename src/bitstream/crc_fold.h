// SPDX-License-Identifier: BSD-3-Clause
// Both frame checksums over long runs of the chunk's bytes by carry-less
// multiplication, where the processor has it. The sums are linear over
// GF(2), so a 16-byte block can be folded into the next one by multiplying
// with a power of x reduced by the polynomial; the value is the one the
// byte tables give.
#pragma once

#include <cstdint>

#include "common/cpu_kernels.h"

namespace flacdec {

struct CrcPair {
    uint32_t crc8, crc16;
};

// Below this many bytes the tables are as fast.
inline constexpr uint32_t kCrcFoldMinBytes = 64;

#if defined(FLACDEC_HAVE_CRC_FOLD)
// Adds `blocks` (at least 1) 16-byte blocks at p to both sums; only where
// kCpuKernels.crcFold says the processor has the instructions.
CrcPair crc_fold_blocks(CrcPair sums, const uint8_t *p, uint32_t blocks);
#endif

}  // namespace flacdec
