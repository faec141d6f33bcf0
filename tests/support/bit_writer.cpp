// SPDX-License-Identifier: BSD-3-Clause
#include "support/bit_writer.h"

#include <stdexcept>

namespace flacdec_test {

// Builds a bitstream in memory: the other append methods here break their input into fields and
// end in this loop, which sets one bit at a time from the top of the last byte down. `pending_`
// counts the bits used in that byte, and at 0 a fresh zero byte is pushed, so an OR is enough to
// place a bit. On an empty writer bits(5, 3) leaves the byte 0xA0 and `pending_` at 3. The
// checksum methods read back the bytes written so far and append the result, so they must follow
// the data they cover and start on a byte boundary.
BitWriter &BitWriter::bits(uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
        const unsigned b = static_cast<unsigned>((value >> i) & 1u);
        if (pending_ == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (b << (7 - pending_)));
        pending_ = (pending_ + 1) & 7u;
    }
    return *this;
}

BitWriter &BitWriter::sbits(int64_t value, unsigned n) {
    // Shifting a 64-bit value by 64 is undefined, so full width gets its own mask. Otherwise the
    // sign extension is cut off: -3 in 5 bits becomes 0x1D.
    const uint64_t mask = n >= 64 ? ~0ull : ((1ull << n) - 1);
    return bits(static_cast<uint64_t>(value) & mask, n);
}

BitWriter &BitWriter::unary(uint32_t zeros) {
    for (uint32_t i = 0; i < zeros; ++i) bits(0, 1);
    return bits(1, 1);
}

BitWriter &BitWriter::rice(int32_t residual, unsigned k) {
    const int64_t r = residual;
    // Folds signs so that 0, -1, 1, -2 become 0, 1, 2, 3. Working in 64 bits lets the most
    // negative residual be negated without overflow. With k = 1, -3 folds to 5 and is written as
    // 001 and then 1.
    const uint64_t u = r >= 0 ? static_cast<uint64_t>(r) << 1 : (static_cast<uint64_t>(-r) << 1) - 1;
    unary(static_cast<uint32_t>(u >> k));
    if (k) bits(u & ((1ull << k) - 1), k);
    return *this;
}

BitWriter &BitWriter::utf8(uint64_t v) {
    if (v < 0x80) return bits(v, 8);
    int cont;
    uint64_t lead;
    if (v < (1ull << 11)) { cont = 1; lead = 0xC0; }
    else if (v < (1ull << 16)) { cont = 2; lead = 0xE0; }
    else if (v < (1ull << 21)) { cont = 3; lead = 0xF0; }
    else if (v < (1ull << 26)) { cont = 4; lead = 0xF8; }
    else if (v < (1ull << 31)) { cont = 5; lead = 0xFC; }
    else { cont = 6; lead = 0xFE; }
    // The lead byte carries the bits left above the six-bit groups: 0x1234 takes two continuation
    // bytes and gives E1 88 B4. With six continuation bytes nothing is left for a 36-bit value, so
    // the lead stays 0xFE.
    bits(lead | (v >> (6 * cont)), 8);
    for (int i = cont - 1; i >= 0; --i) bits(0x80 | ((v >> (6 * i)) & 0x3F), 8);
    return *this;
}

BitWriter &BitWriter::bytes(std::initializer_list<uint8_t> bs) {
    for (uint8_t b : bs) byte(b);
    return *this;
}

BitWriter &BitWriter::bytes(const std::vector<uint8_t> &bs) {
    for (uint8_t b : bs) byte(b);
    return *this;
}

BitWriter &BitWriter::text(const std::string &s) {
    for (char c : s) byte(static_cast<uint8_t>(c));
    return *this;
}

BitWriter &BitWriter::le32(uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

BitWriter &BitWriter::align(unsigned fill) {
    while (pending_) bits(fill & 1u, 1);
    return *this;
}

BitWriter &BitWriter::crc8() { return crc8_from(0); }
BitWriter &BitWriter::crc16() { return crc16_from(0); }

BitWriter &BitWriter::crc8_from(size_t start) {
    if (!aligned()) throw std::logic_error("crc8 on an unaligned writer");
    // The sum is taken before its own byte is appended, so it covers `start` up to the current
    // end; a later crc16() then includes this byte.
    return byte(crc8_bitwise(bytes_.data() + start, bytes_.size() - start));
}

BitWriter &BitWriter::crc16_from(size_t start) {
    if (!aligned()) throw std::logic_error("crc16 on an unaligned writer");
    return bits(crc16_bitwise(bytes_.data() + start, bytes_.size() - start), 16);
}

namespace {

// MSB first, initial value 0, no final XOR: FLAC's header and frame CRCs.
uint32_t crc_bitwise(const uint8_t *p, size_t n, unsigned width, uint32_t polynomial) {
    const uint32_t mask = (1u << width) - 1;
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        for (int b = 7; b >= 0; --b) {
            const uint32_t in = (p[i] >> b) & 1u;
            const uint32_t top = (crc >> (width - 1)) & 1u;
            crc = (crc << 1) & mask;
            // `top` was read before the shift dropped it. The polynomial is given without its
            // highest term, which that lost bit stands for. At width 8 the single byte 0x01 gives
            // 0x07.
            if (top ^ in) crc ^= polynomial;
        }
    }
    return crc;
}

}  // namespace

uint8_t crc8_bitwise(const uint8_t *p, size_t n) { return static_cast<uint8_t>(crc_bitwise(p, n, 8, 0x07)); }

uint16_t crc16_bitwise(const uint8_t *p, size_t n) { return static_cast<uint16_t>(crc_bitwise(p, n, 16, 0x8005)); }

}  // namespace flacdec_test
