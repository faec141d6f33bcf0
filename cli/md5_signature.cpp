// SPDX-License-Identifier: BSD-3-Clause
#include "md5_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pcm_format.h"

namespace flacdec_cli {

// The library's MD5 fails only without memory for its context.
static void md5_failed() {
    std::fputs("flacdec: cannot compute MD5 (out of memory)\n", stderr);
    std::abort();
}

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) md5_failed();
    // A new context has no algorithm chosen yet, so add() would fail until reset() has run once.
    reset();
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::reset() {
    if (EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) md5_failed();
}

void Md5::add(const uint8_t *bytes, size_t n) {
    // An empty span is skipped, so a null pointer with n of 0 never reaches the library.
    if (n && EVP_DigestUpdate(ctx_, bytes, n) != 1) md5_failed();
}

// Finalizes the context: no more bytes can be added until reset() starts a new sum.
void Md5::digest(uint8_t out[16]) {
    unsigned size = 0;
    if (EVP_DigestFinal_ex(ctx_, out, &size) != 1 || size != 16) md5_failed();
}

// Bytes per sample round up: 12 bits take (12 + 7) / 8 = 2, 20 bits take 3.
Md5Signature::Md5Signature(unsigned bitsPerSample) : bits_(bitsPerSample), bytes_((bitsPerSample + 7) / 8) {}

void Md5Signature::addPcm(const uint8_t *pcm, size_t count) {
    if (bits_ % 8 == 0) {
        md5_.add(pcm, count * bytes_);
        return;
    }
    // Narrower streams fill the layout's width scaled up: the signature
    // takes the samples at their own width, shifted back down.
    const unsigned width = pcm_width(bits_);
    const unsigned shift = 8 * width - bits_;
    constexpr size_t kStep = 16384;
    // The first step is the largest, so this one sizing serves every later step.
    scratch_.resize(std::min(count, kStep) * width);
    while (count > 0) {
        const size_t n = std::min(count, kStep);
        uint8_t *p = scratch_.data();
        for (size_t i = 0; i < n; ++i) {
            // With width 2 and 12 bits, shift is 4: stored bytes 00 80 give v = 0x8000, s = -2048,
            // and 00 F8 is hashed.
            uint32_t v = 0;
            for (unsigned b = 0; b < width; ++b) v |= uint32_t{pcm[width * i + b]} << (8 * b);
            // Sign-extend from the layout's width, then drop the scaling.
            const int32_t s = static_cast<int32_t>(v << (32 - 8 * width)) >> (32 - 8 * width + shift);
            const uint32_t u = static_cast<uint32_t>(s);
            for (unsigned b = 0; b < width; ++b) p[width * i + b] = static_cast<uint8_t>(u >> (8 * b));
        }
        md5_.add(p, n * width);
        pcm += n * width;
        count -= n;
    }
}

void Md5Signature::addSilence(size_t count) {
    // Zero has the same bytes scaled or not, so no shifting is needed; a piece may split a sample,
    // since the hash sees only a byte stream.
    static const uint8_t zeros[4096] = {};
    size_t left = count * bytes_;
    while (left > 0) {
        const size_t n = std::min(left, sizeof zeros);
        md5_.add(zeros, n);
        left -= n;
    }
}

void Md5Signature::digest(uint8_t out[16]) { md5_.digest(out); }

}  // namespace flacdec_cli
