// SPDX-License-Identifier: BSD-3-Clause
#include "stream_header.h"

#include <cstring>

namespace flacdec_cli {

namespace {

// Walks a FLAC stream's metadata chain in memory, fills the summary fields and lists each block.
// read_stream_header finds the marker, has read_stream_info decode the first block, and passes
// every block's body to describe, which marks a bad body as malformed without stopping the walk.
// Only a broken chain or an unsuitable first block makes the whole read fail.
// metadata_end_before_cut walks the same chain without decoding it, to find how many bytes of a
// cut input can still be read with `damaged` set.
constexpr size_t kStreamInfoBytes = 34;
constexpr size_t kSeekPointBytes = 18;
constexpr unsigned kStreamInfoType = 0, kSeekTableType = 3;

// Takes at most 8 bytes, as earlier ones would be shifted out of the result. The bytes 01 02 give
// 258.
uint64_t big_endian(const uint8_t *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void read_stream_info(const uint8_t *p, StreamHeader &h) {
    h.minBlockSize = static_cast<uint32_t>(big_endian(p, 2));
    h.maxBlockSize = static_cast<uint32_t>(big_endian(p + 2, 2));
    h.minFrameSize = static_cast<uint32_t>(big_endian(p + 4, 3));
    h.maxFrameSize = static_cast<uint32_t>(big_endian(p + 7, 3));
    // For 44100 Hz, stereo and 16 bits the value starts with hex 0AC442F: 0AC44 is the rate, and
    // 2F holds channels - 1 = 1 and bits - 1 = 15. The total fills the low 36 bits.
    const uint64_t packed = big_endian(p + 10, 8);  // rate 20, channels 3, bits 5, total 36
    h.sampleRate = static_cast<uint32_t>(packed >> 44);
    h.channels = static_cast<uint32_t>((packed >> 41) & 7) + 1;
    h.bitsPerSample = static_cast<uint32_t>((packed >> 36) & 31) + 1;
    h.totalSamples = packed & ((uint64_t{1} << 36) - 1);
    std::memcpy(h.md5, p + 18, 16);
    h.hasMd5 = false;
    for (uint8_t b : h.md5) h.hasMd5 = h.hasMd5 || b != 0;
}

uint32_t little_endian32(const uint8_t *p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // overflow when shifted by 24.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The body's fields by type; lengths inside it are checked against the body.
void describe(const uint8_t *p, uint32_t n, MetadataBlock &b) {
    // STREAMINFO and reserved types reach the default and keep only their type, offset and length.
    switch (b.type) {
    case 1:  // PADDING
        break;
    case 2:  // APPLICATION
        if (n < 4) b.malformed = true;
        else b.application.assign(reinterpret_cast<const char *>(p), 4);
        break;
    case 3:  // SEEKTABLE
        b.seekPoints = n / kSeekPointBytes;
        // A 40-byte body counts as 2 points with 4 bytes left over: it is marked malformed, but
        // its whole points are still counted.
        if (n % kSeekPointBytes) b.malformed = true;
        // A placeholder point has all bits set in its 8-byte sample number.
        for (uint32_t i = 0; i < b.seekPoints; ++i)
            if (big_endian(p + size_t{i} * kSeekPointBytes, 8) == UINT64_MAX) ++b.placeholders;
        break;
    case 4: {  // VORBIS_COMMENT, little-endian lengths
        size_t at = 0;
        auto take = [&](std::string &out) {
            // `at` never passes n, so n - at cannot wrap. The length is compared with what remains
            // rather than added to `at` first.
            if (n - at < 4) return false;
            const uint32_t len = little_endian32(p + at);
            at += 4;
            if (len > n - at) return false;
            out.assign(reinterpret_cast<const char *>(p + at), len);
            at += len;
            return true;
        };
        if (!take(b.vendor) || n - at < 4) {
            b.malformed = true;
            break;
        }
        const uint32_t count = little_endian32(p + at);
        at += 4;
        std::string c;
        // The stored count may claim far more comments than the body holds. Each take needs at
        // least 4 bytes, so the body's size bounds the loop, and comments read before a failure
        // are kept.
        for (uint32_t i = 0; i < count; ++i) {
            if (!take(c)) {
                b.malformed = true;
                break;
            }
            ++b.comments;
            if (b.commentList.size() < kMaxComments) b.commentList.push_back(c);
        }
        break;
    }
    case 5:  // CUESHEET
        // The fixed part of a cue sheet is 396 bytes, and its last byte, at 395, is the track
        // count read below.
        if (n < 396) {
            b.malformed = true;
            break;
        }
        // The catalog number is padded with NULs but may fill all 128 bytes without a terminator,
        // hence strnlen.
        b.catalog.assign(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), 128));
        b.cd = (p[136] & 0x80) != 0;
        b.tracks = p[395];
        break;
    case 6: {  // PICTURE
        size_t at = 0;
        auto word = [&](uint32_t &out) {
            if (n - at < 4) return false;
            out = static_cast<uint32_t>(big_endian(p + at, 4));
            at += 4;
            return true;
        };
        auto text = [&](std::string &out) {
            uint32_t len = 0;
            if (!word(len) || len > n - at) return false;
            out.assign(reinterpret_cast<const char *>(p + at), len);
            at += len;
            return true;
        };
        // The calls follow the stored order and stop at the first failure, leaving later fields at
        // their defaults. The image data is only measured, not copied.
        if (!word(b.pictureType) || !text(b.mime) || !text(b.description) || !word(b.width) || !word(b.height) ||
            !word(b.depth) || !word(b.colors) || !word(b.dataLength) || b.dataLength > n - at)
            b.malformed = true;
        break;
    }
    default:
        break;
    }
}

}  // namespace

const char *block_type_name(unsigned type) {
    static const char *const names[] = {"STREAMINFO", "PADDING",  "APPLICATION", "SEEKTABLE",
                                        "VORBIS_COMMENT", "CUESHEET", "PICTURE"};
    // Types 7 to 126 are reserved, and 127 is invalid.
    return type < 7 ? names[type] : type == 127 ? "INVALID" : "RESERVED";
}

const char *picture_type_name(uint32_t type) {
    static const char *const names[] = {"other", "file icon (32x32 PNG)", "other file icon", "front cover",
                                        "back cover", "leaflet page", "media", "lead artist", "artist",
                                        "conductor", "band", "composer", "lyricist", "recording location",
                                        "during recording", "during performance", "screen capture",
                                        "a bright coloured fish", "illustration", "band logotype",
                                        "publisher logotype"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

bool read_stream_header(const uint8_t *data, size_t size, StreamHeader &h, bool damaged) {
    h = StreamHeader{};
    size_t pos = 0;
    while (pos + 4 <= size && std::memcmp(data + pos, "fLaC", 4) != 0) ++pos;
    // Bytes before the marker are skipped, such as a tag put in front of the stream. Offsets still
    // count from the start of `data`.
    if (pos + 4 > size) return false;
    pos += 4;
    bool last = false;
    auto blocks = std::make_shared<std::vector<MetadataBlock>>();
    while (!last && pos + 4 <= size) {
        // The first header byte holds the last-block flag above a 7-bit type: 0x84 is a final
        // VORBIS_COMMENT.
        const unsigned type = data[pos] & 0x7F;
        last = (data[pos] & 0x80) != 0;
        const size_t length = static_cast<size_t>(big_endian(data + pos + 1, 3));
        const size_t body = pos + 4;
        if (body + length > size) return false;
        // Only the first block sets the stream's fields; a later STREAMINFO is listed but changes
        // none of them.
        if (h.metadataBlocks == 0) {
            if (type != kStreamInfoType || length < kStreamInfoBytes) return false;
            read_stream_info(data + body, h);
        } else if (type == kSeekTableType) {
            h.seekPoints += static_cast<uint32_t>(length / kSeekPointBytes);
        }
        MetadataBlock b;
        b.type = type;
        b.offset = pos;
        b.length = static_cast<uint32_t>(length);
        describe(data + body, static_cast<uint32_t>(length), b);
        blocks->push_back(std::move(b));
        ++h.metadataBlocks;
        pos = body + length;
    }
    h.firstFrameOffset = pos;
    h.blocks = std::move(blocks);
    // A chain without a last block passes only if `damaged` is set and its blocks end exactly at
    // `size`.
    return last || (damaged && pos == size && h.metadataBlocks > 0);
}

uint64_t metadata_end_before_cut(const uint8_t *data, size_t size) {
    size_t pos = 0;
    while (pos + 4 <= size && std::memcmp(data + pos, "fLaC", 4) != 0) ++pos;
    if (pos + 4 > size) return 0;
    pos += 4;
    // Each pass moves at least 4 bytes on, so the loop ends. With the marker at 0 and a 34-byte
    // STREAMINFO, the next block starts at 42; if it claims 1000 bytes of a 100-byte input, the
    // result is 42.
    for (unsigned blocks = 0;; ++blocks) {
        if (pos + 4 > size) return blocks > 0 ? pos : 0;
        const unsigned type = data[pos] & 0x7F;
        const size_t end = pos + 4 + static_cast<size_t>(big_endian(data + pos + 1, 3));
        if (blocks == 0 && (type != kStreamInfoType || end - pos - 4 < kStreamInfoBytes)) return 0;
        // Tested before the last-block flag, because a final block that is itself cut must still
        // report its offset.
        if (end > size) return blocks > 0 ? pos : 0;
        if (data[pos] & 0x80) return 0;  // the chain ends within the input
        pos = end;
    }
}

}  // namespace flacdec_cli
