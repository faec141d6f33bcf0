// SPDX-License-Identifier: BSD-3-Clause
// FLAC stores every number most significant byte first: the one reader of
// such numbers from bytes, and the word loads the hot loops use.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/compiler.h"

namespace flacdec {

// The `n` bytes at p as one number, first byte most significant (n at most
// the width of T).
template <class T = uint32_t>
constexpr T be(const uint8_t *p, uint32_t n) {
    T v = 0;
    for (uint32_t i = 0; i < n; ++i) v = static_cast<T>(v << 8 | p[i]);
    return v;
}

// Four and eight bytes in one load each, for the reader and the Rice runs.
FLACDEC_INLINE uint32_t load_be32(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return __builtin_bswap32(w);
}

FLACDEC_INLINE uint64_t load_be64(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

}  // namespace flacdec
