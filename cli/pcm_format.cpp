// SPDX-License-Identifier: BSD-3-Clause
#include "pcm_format.h"

#include <cstring>

namespace flacdec_cli {

void pcm_from_decoder(uint8_t *data, size_t count, unsigned bits) {
    const unsigned width = pcm_width(bits);
    if (width == 2) return;  // the decoder's 16-bit words already are the layout
    if (width == 1) {
        // The high byte of each 16-bit word; forward in place, the output
        // never overtakes the input.
        for (size_t i = 0; i < count; ++i) data[i] = data[2 * i + 1];
        return;
    }
    // The low three bytes of each 32-bit word, four at a time where the
    // compiler can.
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t w[4];
        std::memcpy(w, data + 4 * i, sizeof w);
        uint8_t out[12];
        for (int k = 0; k < 4; ++k) {
            out[3 * k] = static_cast<uint8_t>(w[k]);
            out[3 * k + 1] = static_cast<uint8_t>(w[k] >> 8);
            out[3 * k + 2] = static_cast<uint8_t>(w[k] >> 16);
        }
        std::memcpy(data + 3 * i, out, sizeof out);
    }
    for (; i < count; ++i) {
        uint32_t w;
        std::memcpy(&w, data + 4 * i, 4);
        data[3 * i] = static_cast<uint8_t>(w);
        data[3 * i + 1] = static_cast<uint8_t>(w >> 8);
        data[3 * i + 2] = static_cast<uint8_t>(w >> 16);
    }
}

}  // namespace flacdec_cli
