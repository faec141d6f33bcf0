// SPDX-License-Identifier: BSD-3-Clause
#include "md5_signature.h"

#include <algorithm>

#include "pcm_format.h"

namespace flacdec_cli {

Md5Signature::Md5Signature(unsigned bitsPerSample) : bits_(bitsPerSample), bytes_((bitsPerSample + 7) / 8) {
    md5_init(&ctx_);
}

void Md5Signature::addPcm(const uint8_t *pcm, size_t count) {
    if (bits_ % 8 == 0) {
        md5_update(&ctx_, count * bytes_, pcm);
        return;
    }
    // Narrower streams fill the layout's width scaled up: the signature
    // takes the samples at their own width, shifted back down.
    const unsigned width = pcm_width(bits_);
    const unsigned shift = 8 * width - bits_;
    constexpr size_t kStep = 16384;
    scratch_.resize(std::min(count, kStep) * width);
    while (count > 0) {
        const size_t n = std::min(count, kStep);
        uint8_t *p = scratch_.data();
        for (size_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            for (unsigned b = 0; b < width; ++b) v |= uint32_t{pcm[width * i + b]} << (8 * b);
            // Sign-extend from the layout's width, then drop the scaling.
            const int32_t s = static_cast<int32_t>(v << (32 - 8 * width)) >> (32 - 8 * width + shift);
            const uint32_t u = static_cast<uint32_t>(s);
            for (unsigned b = 0; b < width; ++b) p[width * i + b] = static_cast<uint8_t>(u >> (8 * b));
        }
        md5_update(&ctx_, n * width, p);
        pcm += n * width;
        count -= n;
    }
}

void Md5Signature::addSilence(size_t count) {
    static const uint8_t zeros[4096] = {};
    size_t left = count * bytes_;
    while (left > 0) {
        const size_t n = std::min(left, sizeof zeros);
        md5_update(&ctx_, n, zeros);
        left -= n;
    }
}

void Md5Signature::digest(uint8_t out[16]) { md5_digest(&ctx_, MD5_DIGEST_SIZE, out); }

}  // namespace flacdec_cli
