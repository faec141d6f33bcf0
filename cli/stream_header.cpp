// SPDX-License-Identifier: BSD-3-Clause
// The stream header as --info lists it. The library reads what is FLAC: the
// marker, the block headers, the walk from block to block and STREAMINFO's
// fields; this file only describes each block's body for the listing.
#include "stream_header.h"

#include <algorithm>
#include <cstring>

#include "common/big_endian.h"
#include "metadata/metadata_chain.h"
#include "metadata/metadata_format.h"
#include "metadata/stream_info.h"

namespace flacdec_cli {

namespace {

using flacdec::be;
using flacdec::kSeekPointBytes;
using flacdec::MetadataBlockSpan;

// STREAMINFO's fields as the stream states them, sound or not: the decoder
// judges them when it reads the stream.
void copy_stream_info(const uint8_t *record, StreamHeader &h) {
    FLACDecStreamInfo si{};
    flacdec::decode_stream_info(record, si);
    set_stream_info(si, h);
}

// The marker is looked for in the first 4 GiB; the blocks after it may reach
// past that (a chain of large PADDING blocks in a mapped file).
uint32_t marker_search_size(size_t size) { return static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX)); }

// Each byte is widened to uint32_t before the shift, as a byte of 0x80 or more shifted by 24 would
// overflow a plain int. The bytes 10 01 00 00 (hex) give 0x110, 272.
uint32_t little_endian32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The body's fields by type; lengths inside it are checked against the body.
void describe(const uint8_t *p, uint32_t n, MetadataBlock &b) {
    // A type without a case of its own keeps only the type, offset and length that the caller set,
    // and is not marked malformed.
    switch (b.type) {
    case 1:  // PADDING
        break;
    case 2:  // APPLICATION
        if (n < 4) b.malformed = true;
        else b.application.assign(reinterpret_cast<const char *>(p), 4);
        break;
    case flacdec::kBlockSeekTable:
        // Only whole points count, so bytes left over mark the block malformed without losing the
        // points before them. With FLAC's 18-byte points, a body of 40 bytes gives 2 points and a
        // remainder of 4.
        b.seekPoints = n / kSeekPointBytes;
        if (n % kSeekPointBytes) b.malformed = true;
        // A placeholder has all ones as its 64-bit sample number. It stays included in seekPoints,
        // so placeholders is a subset of that count.
        for (uint32_t i = 0; i < b.seekPoints; ++i)
            if (be<uint64_t>(p + size_t{i} * kSeekPointBytes, 8) == UINT64_MAX) ++b.placeholders;
        break;
    case flacdec::kBlockVorbisComment: {  // little-endian lengths
        size_t at = 0;
        // Reads one length-prefixed string. `at` never passes n, so n - at cannot wrap; comparing
        // len with what is left, rather than at + len with n, keeps a huge length from
        // overflowing.
        auto take = [&](std::string &out) {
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
        // The count comes from the stream, but each take() that succeeds uses at least 4 bytes, so
        // the body's length bounds the loop whatever the count claims. Comments read before a
        // failure are kept.
        for (uint32_t i = 0; i < count; ++i) {
            if (!take(c)) {
                b.malformed = true;
                break;
            }
            ++b.comments;
            // Past the cap a comment is still parsed and counted, only not stored, so `comments`
            // can exceed the list's size.
            if (b.commentList.size() < kMaxComments) b.commentList.push_back(c);
        }
        break;
    }
    case 5:  // CUESHEET
        // The fixed part is 128 bytes of catalog number, 8 of lead-in, 1 whose top bit is the CD
        // flag, 258 reserved and 1 for the track count: 396 in all, which puts the flag at 136 and
        // the count at 395.
        if (n < 396) {
            b.malformed = true;
            break;
        }
        // A catalog number that fills its field has no terminating NUL, hence the bound of 128.
        b.catalog.assign(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), 128));
        b.cd = (p[136] & 0x80) != 0;
        b.tracks = p[395];
        break;
    case 6: {  // PICTURE
        size_t at = 0;
        auto word = [&](uint32_t &out) {
            if (n - at < 4) return false;
            out = be(p + at, 4);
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
        // The calls run left to right in the order the fields are stored, and the first failure
        // stops the chain: fields already read keep their values, later ones stay at their
        // defaults. The picture's bytes are not copied; their length is only checked against the
        // rest of the body.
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
    return type < 7 ? names[type] : type == 127 ? "INVALID" : "RESERVED";
}

const char *picture_type_name(uint32_t type) {
    static const char *const names[] = {"other", "file icon (32x32 PNG)", "other file icon", "front cover",
                                        "back cover", "leaflet page", "media", "lead artist", "artist",
                                        "conductor", "band", "composer", "lyricist", "recording location",
                                        "during recording", "during performance", "screen capture",
                                        "a bright coloured fish", "illustration", "band logotype",
                                        "publisher logotype"};
    // The bound follows the table's size, so a type past the last name gives "unknown" instead of
    // reading beyond the array.
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

void set_stream_info(const FLACDecStreamInfo &si, StreamHeader &h) {
    h.minBlockSize = si.minBlockSize;
    h.maxBlockSize = si.maxBlockSize;
    h.minFrameSize = si.minFrameSize;
    h.maxFrameSize = si.maxFrameSize;
    h.sampleRate = si.sampleRate;
    h.channels = si.channels;
    h.bitsPerSample = si.bitsPerSample;
    h.totalSamples = si.totalSamples;
    std::memcpy(h.md5, si.md5, sizeof h.md5);
    // Reads the copy in h, so it must come after the memcpy.
    h.hasMd5 = std::any_of(std::begin(h.md5), std::end(h.md5), [](uint8_t b) { return b != 0; });
}

bool read_stream_header(const uint8_t *data, size_t size, StreamHeader &h, bool damaged) {
    // Clears what an earlier call left. When no marker or STREAMINFO is found, h stays at its
    // defaults with a null `blocks`; a failure at the final check leaves it filled with what was
    // listed.
    h = StreamHeader{};
    const uint32_t searched = marker_search_size(size);
    const uint32_t marker = flacdec::find_stream_marker(data, searched);
    if (marker == searched) return false;
    MetadataBlockSpan first;
    if (!flacdec::stream_info_block_at(data, size, marker + sizeof flacdec::kStreamMarker, &first)) return false;
    copy_stream_info(data + first.body, h);
    auto blocks = std::make_shared<std::vector<MetadataBlock>>();
    auto list = [&](const MetadataBlockSpan &s) {
        if (s.type == flacdec::kBlockSeekTable) h.seekPoints += s.length / kSeekPointBytes;
        MetadataBlock b;
        b.type = s.type;
        b.offset = s.header;
        b.length = s.length;
        describe(data + s.body, s.length, b);
        blocks->push_back(std::move(b));
        ++h.metadataBlocks;
    };
    // The walk below starts after the first block, so STREAMINFO is listed here. When it is also
    // the last block there is nothing to walk, and the stop is built by hand.
    list(first);
    const flacdec::ChainStop stop =
        first.last ? flacdec::ChainStop{first.end(), true} : flacdec::visit_blocks(data, size, first.end(), list);
    h.firstFrameOffset = stop.pos;
    h.blocks = std::move(blocks);
    return stop.last || (damaged && stop.pos == size);
}

// Bytes after the last block are not looked at, so 0 also stands for a complete chain, and for a
// STREAMINFO that is itself the last block.
uint64_t metadata_end_before_cut(const uint8_t *data, size_t size) {
    const uint32_t searched = marker_search_size(size);
    const uint32_t marker = flacdec::find_stream_marker(data, searched);
    MetadataBlockSpan first;
    if (marker == searched ||
        !flacdec::stream_info_block_at(data, size, marker + sizeof flacdec::kStreamMarker, &first) || first.last)
        return 0;
    // Nothing is collected from the blocks; only the place where the walk stops matters.
    const flacdec::ChainStop stop = flacdec::visit_blocks(data, size, first.end(), [](const MetadataBlockSpan &) {});
    // The chain ends within the input: nothing is cut.
    return stop.last ? 0 : stop.pos;
}

}  // namespace flacdec_cli
