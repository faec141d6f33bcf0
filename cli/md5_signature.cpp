// SPDX-License-Identifier: BSD-3-Clause
#include "md5_signature.h"

#include <algorithm>

namespace flacdec_cli {

Md5Signature::Md5Signature(unsigned bitsPerSample) : bytes_((bitsPerSample + 7) / 8) { md5_init(&ctx_); }

void Md5Signature::add(const int32_t *samples, size_t count) {
    scratch_.resize(count * bytes_);
    uint8_t *p = scratch_.data();
    // One loop per width, so that the compiler vectorises the common ones.
    switch (bytes_) {
    case 1:
        for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(samples[i]);
        break;
    case 2:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = static_cast<uint32_t>(samples[i]);
            p[2 * i] = static_cast<uint8_t>(v);
            p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        break;
    case 3:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = static_cast<uint32_t>(samples[i]);
            p[3 * i] = static_cast<uint8_t>(v);
            p[3 * i + 1] = static_cast<uint8_t>(v >> 8);
            p[3 * i + 2] = static_cast<uint8_t>(v >> 16);
        }
        break;
    default:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = static_cast<uint32_t>(samples[i]);
            for (unsigned b = 0; b < bytes_; ++b) p[bytes_ * i + b] = static_cast<uint8_t>(v >> (8 * b));
        }
        break;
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
