// SPDX-License-Identifier: BSD-3-Clause
// The inner loop of Rice decoding straight from the chunk's bytes.
#pragma once

#include <cstdint>

namespace flacdec {

// Decodes up to `count` Rice codes of parameter k (at most 30) from bit *pos
// of buf, stopping early at a code longer than the run takes, or where a
// read would start beyond byte lastPos / 8 (the caller keeps eight bytes from
// there inside the chunk, and four more for the word its reader loads
// after the run). Returns the codes decoded, unfolded, and advances *pos past
// them (none when *pos is beyond lastPos). Positions are bits of one
// chunk, which 32 bits always hold.
uint32_t rice_run(const uint8_t *buf, uint32_t *pos, uint32_t lastPos, int32_t *dst, uint32_t count, uint32_t k);

}  // namespace flacdec
