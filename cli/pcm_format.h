// SPDX-License-Identifier: BSD-3-Clause
// The one sample layout the tool moves decoded audio in: interleaved,
// signed little-endian, in the output file's width (1, 2 or 3 bytes for
// streams of up to 8, 16 and 24 bits), scaled to fill it. For 8, 16 and 24-bit
// streams these are also the bytes FLAC's MD5 signature is taken over, and
// for WAVE, W64, RF64 and raw output the bytes the file holds: the signature
// and the writer take them as they are, with no pass of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flacdec_cli {

// Bytes per sample of the layout for a stream of `bits` bits per sample.
inline unsigned pcm_width(unsigned bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : 3; }

// Turns the decoder's interleaved output of `count` samples (16-bit words
// for streams of up to 16 bits, 32-bit words aligned to 24 bits above) into
// the layout, in place: the layout is never wider than the decoder's words.
void pcm_from_decoder(uint8_t *data, size_t count, unsigned bits);

}  // namespace flacdec_cli
