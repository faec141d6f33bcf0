// SPDX-License-Identifier: BSD-3-Clause
// MD5 (RFC 1321), written here so that the tests' oracle shares nothing with
// the decoder: FLAC's STREAMINFO signature is the MD5 of the decoded samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace flacdec_test {

class Md5 {
public:
    Md5();
    void update(const void *data, size_t size);
    std::array<uint8_t, 16> finish();   // ends the message; call once
    std::string finish_hex();           // finish() as 32 lower-case hex digits

private:
    void block(const uint8_t *p);
    uint32_t state_[4];
    uint64_t length_ = 0;               // bytes so far
    uint8_t pending_[64];
    size_t pendingSize_ = 0;
};

std::string md5_hex(const void *data, size_t size);
std::string to_hex(const uint8_t *bytes, size_t size);

}  // namespace flacdec_test
