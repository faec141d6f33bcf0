// SPDX-License-Identifier: BSD-3-Clause
// The inner loop of Rice decoding straight from staged bytes.
#pragma once

#include <cstdint>

namespace flacdec {

// Decodes up to `count` Rice codes of parameter k (at most 30) from bit *pos
// of buf, stopping early at a code longer than a refilled window holds, or
// where a refill would read from beyond byte lastPos / 8 (the caller keeps
// eight bytes from there inside the staged bytes, and four more for the word
// its reader loads after the run). Returns the codes decoded, unfolded, and
// advances *pos past them (none when *pos is beyond lastPos).
uint32_t rice_run(const uint8_t *buf, uint64_t *pos, uint64_t lastPos, int32_t *dst, uint32_t count, uint32_t k);

}  // namespace flacdec
