#include "subframe/rice_run.h"

#include <cstring>

#include "subframe/isa_clones.h"

namespace flacdec {

FLACDEC_ISA_CLONES
uint32_t rice_run(const uint8_t *buf, uint64_t *position, uint64_t lastPos, int32_t *dst, uint32_t count, uint32_t k) {
    const uint32_t maxZeros = 55 - k;  // a code is always shorter than its window
    const uint32_t lowShift = 63 - k;
    uint64_t pos = *position;
    uint32_t i = 0;
    // w holds `valid` unread bits at its top; codes are taken from it until
    // one does not fit, then it is loaded afresh at the current position.
    // Only the count of leading zeros and the shift by each code's length lie
    // on the loop's critical path. A 1 bit set below the unread bits at each
    // load keeps w from ever being 0: when only it is left, the next code
    // does not fit. (With a whole 64 unread bits it takes the place of the
    // last one, which no code may use: codes are shorter than their window.)
    uint64_t w = 1;
    uint32_t valid = 0;
    while (i < count) {
        uint32_t z = static_cast<uint32_t>(__builtin_clzll(w));
        if (z + 1 + k >= valid) {
            if (pos > lastPos) break;
            std::memcpy(&w, buf + (pos >> 3), 8);
            w = (__builtin_bswap64(w) << (pos & 7)) | 1;
            valid = 64 - static_cast<uint32_t>(pos & 7);
            z = static_cast<uint32_t>(__builtin_clzll(w));
            if (z > maxZeros) break;
        }
        const uint32_t len = z + 1 + k;  // < valid <= 64
        const uint32_t low = static_cast<uint32_t>(((w << z) << 1 >> 1) >> lowShift);
        const uint32_t u = (z << k) | low;
        dst[i++] = static_cast<int32_t>((u >> 1) ^ (0u - (u & 1u)));
        w <<= len;
        valid -= len;
        pos += len;
    }
    *position = pos;
    return i;
}

}  // namespace flacdec
