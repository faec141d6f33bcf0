// SPDX-License-Identifier: BSD-3-Clause
#include "md5_signature.h"

#include <algorithm>

namespace flacdec_cli {

Md5Signature::Md5Signature(unsigned bitsPerSample) : bytes_((bitsPerSample + 7) / 8) { md5_init(&ctx_); }

void Md5Signature::add(const int32_t *samples, size_t count) {
    scratch_.resize(count * bytes_);
    uint8_t *p = scratch_.data();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(samples[i]);
        for (unsigned b = 0; b < bytes_; ++b) *p++ = static_cast<uint8_t>(v >> (8 * b));
    }
    md5_update(&ctx_, scratch_.size(), scratch_.data());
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
