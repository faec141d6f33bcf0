// SPDX-License-Identifier: BSD-3-Clause
// FLAC's MD5 signature over decoded samples (nettle's MD5): each sample
// little-endian in ceil(bits / 8) bytes, interleaved, at the stream's width.
#pragma once

#include <nettle/md5.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flacdec_cli {

class Md5Signature {
public:
    explicit Md5Signature(unsigned bitsPerSample);
    // `count` samples in the tool's layout (pcm_format.h). For streams of 8,
    // 16 and 24 bits these are the signature's bytes themselves.
    void addPcm(const uint8_t *pcm, size_t count);
    void addSilence(size_t count);
    void digest(uint8_t out[16]);

private:
    md5_ctx ctx_;
    unsigned bits_, bytes_;
    std::vector<uint8_t> scratch_;
};

}  // namespace flacdec_cli
