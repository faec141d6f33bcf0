// SPDX-License-Identifier: BSD-3-Clause
// A small FLAC bitstream writer so that tests can state their input in a few
// lines: fields of n bits MSB first, signed values, unary and Rice codes,
// UTF-8-style coded numbers, byte alignment and FLAC's CRC-8/CRC-16.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace flacdec_test {

class BitWriter {
public:
    BitWriter &bits(uint64_t value, unsigned n);            // n <= 64, MSB first
    BitWriter &sbits(int64_t value, unsigned n);            // two's complement, n bits
    BitWriter &bit(unsigned b) { return bits(b & 1u, 1); }
    BitWriter &unary(uint32_t zeros);                       // zeros 0-bits, then a 1-bit
    BitWriter &rice(int32_t residual, unsigned k);          // folded, unary quotient, k low bits
    BitWriter &utf8(uint64_t value);                        // FLAC coded number (up to 36 bits)
    BitWriter &byte(uint8_t b) { return bits(b, 8); }
    BitWriter &bytes(std::initializer_list<uint8_t> bs);
    BitWriter &bytes(const std::vector<uint8_t> &bs);
    BitWriter &text(const std::string &s);
    BitWriter &le32(uint32_t v);                            // little-endian 32-bit word
    BitWriter &align(unsigned fill = 0);                    // pad with `fill` bits to a byte boundary
    BitWriter &crc8();                                      // CRC-8 of all bytes so far (must be aligned)
    BitWriter &crc16();                                     // CRC-16 of all bytes so far (must be aligned)
    BitWriter &crc8_from(size_t start);                     // CRC-8 of the bytes from `start`
    BitWriter &crc16_from(size_t start);

    size_t bit_count() const { return bytes_.size() * 8 - (pending_ ? 8 - pending_ : 0); }
    size_t size() const { return bytes_.size(); }           // bytes, a partial last byte included
    bool aligned() const { return pending_ == 0; }
    const std::vector<uint8_t> &data() const { return bytes_; }
    std::vector<uint8_t> take() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    unsigned pending_ = 0;  // bits used in the last byte (0 = aligned)
};

// CRCs straight from the polynomials, bit by bit: the writer's own, and the
// reference the library's tables are checked against.
uint8_t crc8_bitwise(const uint8_t *p, size_t n);
uint16_t crc16_bitwise(const uint8_t *p, size_t n);

}  // namespace flacdec_test
