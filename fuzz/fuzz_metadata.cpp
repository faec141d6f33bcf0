// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the stream marker search and the metadata walk with tag
// capture, over arbitrary bytes. The walk stays inside the input, leaves
// every captured text NUL-terminated in its field, ends where the blocks'
// declared lengths end (as FLACDec_GetStreamHeaderSize finds from the bytes
// alone), and captures from a comment block what the block alone holds. Each
// SEEKTABLE and VORBIS_COMMENT body is also read on its own, from an input
// that ends with it. The same bytes are also given as codec data.
#include <cstring>

#include "common/big_endian.h"
#include "fuzz_host.h"
#include "instance/instance.h"
#include "metadata/metadata_stages.h"

namespace {

struct Block {
    uint32_t type, start, length;  // start: the body's offset in the input
};

// The blocks the walk visits, found from the bytes: up to the last-block
// flag, all of them inside the input. False when the input ends first.
bool list_blocks(const uint8_t *data, uint32_t size, uint32_t marker, std::vector<Block> &blocks) {
    uint64_t pos = uint64_t{marker} + 4;
    for (;;) {
        if (pos + 4 > size) return false;
        const uint8_t *h = data + pos;
        const uint32_t length = flacdec::be(h + 1, 3);
        if (pos + 4 + length > size) return false;
        blocks.push_back({h[0] & 0x7Fu, static_cast<uint32_t>(pos + 4), length});
        pos += 4 + length;
        if (h[0] & 0x80u) return true;
    }
}

void check_texts(const FLACDecMetaData &md) {
    for (const char *field : {md.artist, md.title, md.album, md.genre}) FUZZ_CHECK(std::memchr(field, 0, 100));
}

bool same_tags(const FLACDecMetaData &a, const FLACDecMetaData &b) {
    return !std::strcmp(a.artist, b.artist) && !std::strcmp(a.title, b.title) && !std::strcmp(a.album, b.album) &&
           !std::strcmp(a.genre, b.genre) && a.year == b.year && a.trackNumber == b.trackNumber;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    static fuzz::Decoder dec(0x00);
    static const uint8_t empty = 0;
    if (!data) data = &empty;
    const uint32_t n = static_cast<uint32_t>(size);
    FLACDecInstance *in = dec.instance();
    dec.start();
    // The same bytes as codec data: taken whole, with values a STREAMINFO
    // block may have, or refused with a code and the instance unchanged.
    {
        FLACDecStreamInfo before{}, after{};
        FLACDec_GetStreamInfo(in, &before);
        uint32_t codecErr = 0;
        if (FLACDec_SetCodecData(in, data, n, &codecErr) != 0) {
            FUZZ_CHECK(codecErr != FLACDEC_SUCCESS);
            FLACDec_GetStreamInfo(in, &after);
            FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
        } else {
            FUZZ_CHECK(codecErr == FLACDEC_SUCCESS);
            FLACDec_GetStreamInfo(in, &after);
            // A minimum above the maximum is taken as it stands, as in a stream.
            FUZZ_CHECK(after.minBlockSize >= 16 && after.maxBlockSize >= 16);
            FUZZ_CHECK(after.bitsPerSample >= 4 && after.bitsPerSample <= 24 && after.channels <= 8);
            FUZZ_CHECK(after.sampleRate >= 1 && after.sampleRate <= 655350);
            FLACDecMetaData codecTags;
            FLACDec_GetMetaData(in, &codecTags);
            check_texts(codecTags);
        }
        dec.start();
    }
    uint32_t err = 0;
    FUZZ_CHECK(FLACDec_InitBitStream(in, data, n, &err) == 0);
    if (FLACDec_SearchStreamSync(in, &err) != 0) {
        FUZZ_CHECK(err == FLACDEC_ERR_NO_STREAM_MARKER);
        return 0;
    }
    const uint32_t marker = get_bitstream_bytes_used(in) - 4;
    FUZZ_CHECK(marker + 4 <= n && std::memcmp(data + marker, "fLaC", 4) == 0);
    const uint32_t walked = FLACDec_ParseMetaData(in, &err);
    FUZZ_CHECK(get_bitstream_bytes_used(in) <= n);
    FLACDecMetaData tags;
    FLACDec_GetMetaData(in, &tags);
    check_texts(tags);
    if (walked != 0) {
        FUZZ_CHECK(err == FLACDEC_ERR_NO_STREAMINFO);
        return 0;
    }
    const uint32_t metadataEnd = get_bitstream_bytes_used(in);

    uint32_t needed = 0, headerErr = 0;
    const uint32_t header = FLACDec_GetStreamHeaderSize(data, n, &needed, &headerErr);
    if (headerErr == FLACDEC_ERR_METADATA_DAMAGED) {
        // The chain is cut short at a block boundary after a STREAMINFO, and
        // the reader walk bounded there ends there too.
        FUZZ_CHECK(header == 0 && needed <= n && needed >= marker + 4 + 4 + 34);
        uint64_t pos = uint64_t{marker} + 4;
        while (pos < needed) pos += 4 + flacdec::be(data + pos + 1, 3);
        FUZZ_CHECK(pos == needed);
        FUZZ_CHECK(FLACDec_InitBitStream(in, data, n, &err) == 0 && FLACDec_SearchStreamSync(in, &err) == 0);
        FUZZ_CHECK(flacdec::parse_metadata(in, 8 * uint64_t{needed}) == flacdec::Status::ok);
        FUZZ_CHECK(get_bitstream_bytes_used(in) == needed);
        return 0;
    }
    std::vector<Block> blocks;
    if (!list_blocks(data, n, marker, blocks)) {
        FUZZ_CHECK(header == 1 && headerErr == FLACDEC_ERR_BUFFER && needed > n);
        return 0;
    }
    FUZZ_CHECK(header == 0 && headerErr == 0);
    FUZZ_CHECK(metadataEnd == needed);

    // Each body again, on its own.
    FLACDecMetaData lastComment{};
    bool sawComment = false;
    for (const Block &b : blocks) {
        if (b.type != 3 && b.type != 4) continue;
        FUZZ_CHECK(FLACDec_InitBitStream(in, data + b.start, b.length, &err) == 0);
        if (b.type == 3) {
            FLACDecSeekPoint point;
            FLACDec_ParseSeekTable(&point, in, b.length);
        } else {
            FLACDec_Metadata(in, in);
            FLACDec_GetMetaData(in, &lastComment);
            check_texts(lastComment);
            sawComment = true;
        }
        FUZZ_CHECK(get_bitstream_bytes_used(in) <= b.length);
    }
    if (sawComment) FUZZ_CHECK(same_tags(tags, lastComment));
    return 0;
}
