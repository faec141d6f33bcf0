// SPDX-License-Identifier: BSD-3-Clause
// FLAC's MD5 signature over decoded samples: each sample little-endian in
// ceil(bits / 8) bytes, interleaved, at the stream's width. The hash is
// OpenSSL's libcrypto, whose MD5 ran some 12% faster than nettle's on the
// machines we build on (the hash bounds a whole decode: one sum over every
// sample in order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace flacdec_cli {

// MD5 over bytes, as they come.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    // Starts over.
    void reset();
    void add(const uint8_t *bytes, size_t n);
    void digest(uint8_t out[16]);

private:
    EVP_MD_CTX *ctx_;
};

class Md5Signature {
public:
    explicit Md5Signature(unsigned bitsPerSample);
    // `count` samples in the tool's layout (pcm_format.h). For streams of 8,
    // 16 and 24 bits these are the signature's bytes themselves.
    void addPcm(const uint8_t *pcm, size_t count);
    void addSilence(size_t count);
    void digest(uint8_t out[16]);

private:
    Md5 md5_;
    unsigned bits_, bytes_;
    std::vector<uint8_t> scratch_;
};

}  // namespace flacdec_cli
