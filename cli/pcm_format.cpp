// SPDX-License-Identifier: BSD-3-Clause
#include "pcm_format.h"

#include <cstring>

namespace flacdec_cli {

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && \
    !defined(FLACDEC_NO_ISA_CLONES)
// Byte shuffles: one instruction with SSSE3, chosen at load time (not under
// ThreadSanitizer, whose run time is not up yet when the choice is made).
#define FLACDEC_CLI_SHUFFLES __attribute__((target_clones("ssse3", "default")))
#else
#define FLACDEC_CLI_SHUFFLES
#endif

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// The low three bytes of each 32-bit word, four words a step. Each store
// ends before the next step's input: in place, the output trails the input.
FLACDEC_CLI_SHUFFLES size_t pack24(uint8_t *data, size_t count) {
#ifndef __clang__
    const Bytes16 pick = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15};
#endif
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Bytes16 v;
        std::memcpy(&v, data + 4 * i, 16);
        // The same shuffle in Clang's spelling (the Ogg reader's fuzz target builds this with Clang).
#ifdef __clang__
        const Bytes16 packed = __builtin_shufflevector(v, v, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15);
#else
        const Bytes16 packed = __builtin_shuffle(v, pick);
#endif
        std::memcpy(data + 3 * i, &packed, 16);
    }
    return i;
}

}  // namespace

void pcm_from_decoder(uint8_t *data, size_t count, unsigned bits) {
    const unsigned width = pcm_width(bits);
    if (width == 2) return;  // the decoder's 16-bit words already are the layout
    if (width == 1) {
        // The high byte of each 16-bit word; forward in place, the output
        // never overtakes the input.
        for (size_t i = 0; i < count; ++i) data[i] = data[2 * i + 1];
        return;
    }
    // The low three bytes of each 32-bit word. The last steps' stores of 16
    // bytes would pass the samples' end: they are left to the plain loop.
    size_t i = count > 8 ? pack24(data, count - 8) : 0;
    for (; i < count; ++i) {
        uint32_t w;
        std::memcpy(&w, data + 4 * i, 4);
        data[3 * i] = static_cast<uint8_t>(w);
        data[3 * i + 1] = static_cast<uint8_t>(w >> 8);
        data[3 * i + 2] = static_cast<uint8_t>(w >> 16);
    }
}

}  // namespace flacdec_cli
