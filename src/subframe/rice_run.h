// The inner loop of Rice decoding straight from staged bytes.
#pragma once

#include <cstdint>

namespace flacdec {

// Decodes up to `count` Rice codes of parameter k (at most 30) from bit *pos
// of buf, stopping early at a code that may not fit an 8-byte window or when
// the next window would start beyond bit lastPos (the caller keeps every
// window inside the staged bytes). Advances *pos; returns the codes decoded.
uint32_t rice_run(const uint8_t *buf, uint64_t *pos, uint64_t lastPos, int32_t *dst, uint32_t count, uint32_t k);

}  // namespace flacdec
