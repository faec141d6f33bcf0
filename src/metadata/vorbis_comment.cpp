// SPDX-License-Identifier: BSD-3-Clause
// The VORBIS_COMMENT block body: six tags are captured, everything else is
// read and dropped.
#include <cstring>
#include <string_view>

#include "bitstream/reader_core.h"
#include "metadata/metadata_reads.h"

using namespace flacdec;

namespace {

// A text tag is kept in a field of this many bytes, its NUL included.
constexpr uint32_t kTextBytes = sizeof FLACDecMetaData{}.artist;
// Only this many leading bytes of a comment are looked at; a value is cut
// there, which leaves room for the NUL since the name takes at least one.
constexpr uint32_t kExaminedBytes = kTextBytes;
// Every length and count in the body is a 32-bit word.
constexpr uint32_t kLengthBytes = 4;

// The block's lengths and count are little-endian; the reader delivers bytes
// most significant first.
uint32_t read_le32(SlotReader &r) { return __builtin_bswap32(r.bits(8 * kLengthBytes)); }

// Once the input has run out the reader delivers no real data, so a declared
// length or count of billions must not keep the loops going.
bool input_ended(const SlotReader &r) { return r.in->bs.endOfData != 0 || r.in->input.exhausted != 0; }

// The length of a name, '=' included, when the comment starts with it in its
// all-capital or its all-small form; 0 otherwise.
uint32_t name_length(const uint8_t *text, uint32_t n, std::string_view upper, std::string_view lower) {
    const bool match = n >= upper.size() && (std::memcmp(text, upper.data(), upper.size()) == 0 ||
                                             std::memcmp(text, lower.data(), lower.size()) == 0);
    return match ? static_cast<uint32_t>(upper.size()) : 0;
}

// The value after a name of `nameLength` bytes; n <= kExaminedBytes keeps the
// NUL inside.
void take_text(char (&field)[kTextBytes], const uint8_t *text, uint32_t nameLength, uint32_t n) {
    const uint32_t length = n - nameLength;
    std::memcpy(field, text + nameLength, length);
    field[length] = '\0';
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The first run of decimal digits of the value ("2004-05-12" gives 2004,
// "3/12" gives 3), wrapping at 32 bits; 0 when the value holds no digit.
FLACDEC_WRAPS uint32_t take_number(const uint8_t *text, uint32_t nameLength, uint32_t n) {
    uint32_t i = nameLength;
    while (i < n && !is_digit(text[i])) ++i;
    uint32_t value = 0;
    for (; i < n && is_digit(text[i]); ++i) value = value * 10u + (text[i] - '0');
    return value;
}

void capture(FLACDecMetaData &md, const uint8_t *text, uint32_t n) {
    if (const uint32_t k = name_length(text, n, "ARTIST=", "artist=")) {
        take_text(md.artist, text, k, n);
    } else if (const uint32_t k = name_length(text, n, "TITLE=", "title=")) {
        take_text(md.title, text, k, n);
    } else if (const uint32_t k = name_length(text, n, "ALBUM=", "album=")) {
        take_text(md.album, text, k, n);
    } else if (const uint32_t k = name_length(text, n, "DATE=", "date=")) {
        md.year = take_number(text, k, n);
    } else if (const uint32_t k = name_length(text, n, "GENRE=", "genre=")) {
        take_text(md.genre, text, k, n);
    } else if (const uint32_t k = name_length(text, n, "TRACKNUMBER=", "tracknumber=")) {
        md.trackNumber = take_number(text, k, n);
    }
}

}  // namespace

namespace flacdec {

void read_vorbis_comment(FLACDecMetaData &md, SlotReader &r, uint64_t limit) {
    // Tags of an earlier block do not survive this one.
    std::memset(&md, 0, sizeof md);
    // Every length inside the body is held against what is left of it.
    uint64_t left = limit;
    if (left < kLengthBytes) return;
    const uint32_t vendorLength = read_le32(r);
    left -= kLengthBytes;
    if (vendorLength > left) return;
    for (uint32_t i = 0; i < vendorLength && !input_ended(r); ++i) r.bits(8);
    left -= vendorLength;

    if (left < kLengthBytes) return;
    const uint32_t count = read_le32(r);
    left -= kLengthBytes;
    if (static_cast<int32_t>(count) < 1) return;
    uint8_t text[kExaminedBytes];
    for (uint32_t k = 0; k < count && !input_ended(r) && left >= kLengthBytes; ++k) {
        const uint32_t length = read_le32(r);
        left -= kLengthBytes;
        // A comment that the block ends inside is not taken.
        if (length > left) break;
        left -= length;
        const uint32_t n = length < kExaminedBytes ? length : kExaminedBytes;
        uint32_t i = 0;
        for (; i < n && !input_ended(r); ++i) text[i] = static_cast<uint8_t>(r.bits(8));
        for (; i < length && !input_ended(r); ++i) r.bits(8);
        // Nor one that the input ends inside.
        if (input_ended(r)) break;
        capture(md, text, n);
    }
}

}  // namespace flacdec

extern "C" uint32_t FLACDec_Metadata(FLACDecInstance *in, FLACDecInstance *br) {
    if (!in || !br) return 0;
    // Given no block length, the body is read by the lengths inside it.
    SlotReader r(br);
    read_vorbis_comment(in->metaData, r, UINT64_MAX);
    return 0;
}
