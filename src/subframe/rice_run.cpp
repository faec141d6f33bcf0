#include "subframe/rice_run.h"

#include <cstring>

#include "subframe/isa_clones.h"

namespace flacdec {

FLACDEC_ISA_CLONES
uint32_t rice_run(const uint8_t *buf, uint64_t *position, uint64_t lastPos, int32_t *dst, uint32_t count, uint32_t k) {
    const uint32_t maxZeros = 55 - k;  // a code is always shorter than its window
    const uint32_t lowShift = 63 - k;
    const uint32_t stopAndLow = k + 1;
    const uint32_t kBit = 1u << k;
    uint64_t pos = *position;
    // w holds `valid` unread bits at its top; codes are taken from it until
    // one does not fit, then it is loaded afresh at the current position.
    // Only the count of leading zeros and the shift by each code's length lie
    // on the loop's critical path. A 1 bit set below the unread bits at each
    // load keeps w from ever being 0: when only it is left, the next code
    // does not fit. (With a whole 64 unread bits it takes the place of the
    // last one, which no code may use: codes are shorter than their window.)
    // The position is kept as the end of the window's bits, moved at loads
    // only: the current position is that end less the bits still valid.
    uint64_t w = 1;
    uint32_t valid = 0;
    uint64_t end = pos;
    int32_t *const stop = dst + count;
    int32_t *out = dst;
    while (out != stop) {
        uint32_t z = static_cast<uint32_t>(__builtin_clzll(w));
        if (z + stopAndLow >= valid) {
            pos = end - valid;
            if (pos > lastPos) break;
            std::memcpy(&w, buf + (pos >> 3), 8);
            w = (__builtin_bswap64(w) << (pos & 7)) | 1;
            valid = 64 - static_cast<uint32_t>(pos & 7);
            end = pos + valid;
            z = static_cast<uint32_t>(__builtin_clzll(w));
            if (z > maxZeros) break;
        }
        // The stop bit and the low bits: (1 << k) | low.
        const uint32_t t = static_cast<uint32_t>((w << z) >> lowShift);
        const uint32_t u = (z << k) + (t - kBit);
        *out++ = static_cast<int32_t>(u);  // folded
        const uint32_t len = z + stopAndLow;  // < valid <= 64
        w <<= len;
        valid -= len;
    }
    *position = end - valid;
    // Unfolded afterwards, in a pass the compiler vectorises: off the loop
    // that holds the bit position's chain.
    const uint32_t n = static_cast<uint32_t>(out - dst);
    uint32_t *u = reinterpret_cast<uint32_t *>(dst);
    for (uint32_t i = 0; i < n; ++i) u[i] = (u[i] >> 1) ^ (0u - (u[i] & 1u));
    return n;
}

}  // namespace flacdec
