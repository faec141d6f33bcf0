// SPDX-License-Identifier: BSD-3-Clause
// Stream information from a container's codec data: STREAMINFO as the
// container stores it, in any of the forms containers use, and the rest of
// the stream header when the host has it. The whole of it is checked before
// anything is taken, so codec data that is refused leaves the instance as it
// was.
#include <cstring>

#include "bitstream/reader_core.h"
#include "instance/instance.h"
#include "instance/sample_area.h"
#include "instance/stream_state.h"
#include "metadata/metadata_format.h"
#include "metadata/metadata_reads.h"

using namespace flacdec;

namespace {

// The Ogg mapping's first header packet: 0x7F "FLAC", the mapping's major and
// minor version, the count of header packets that follow (16 bits), then the
// stream marker and the STREAMINFO block.
constexpr uint8_t kOggPacketType = 0x7F;
constexpr uint8_t kOggSignature[4] = {'F', 'L', 'A', 'C'};
constexpr uint32_t kOggMajorAt = 5;
constexpr uint32_t kOggMarkerAt = 9;
// Only version 1 of the mapping exists; another major version is another
// layout.
constexpr uint8_t kOggMajorVersion = 1;

uint32_t be(const uint8_t *p, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// A STREAMINFO body into `si`, with the checks a STREAMINFO block passes in
// a stream (which takes a minimum above the maximum as it stands).
uint32_t read_stream_info(const uint8_t *b, FLACDecStreamInfo &si) {
    si.minBlockSize = be(b, 2);
    si.maxBlockSize = be(b + 2, 2);
    if (si.minBlockSize < kStreamInfoMinBlockSize || si.maxBlockSize < kStreamInfoMinBlockSize)
        return FLACDEC_ERR_STREAMINFO_BLOCK_SIZE;
    si.minFrameSize = be(b + 4, 3);
    si.maxFrameSize = be(b + 7, 3);
    si.sampleRate = be(b + 10, 3) >> 4;
    if (si.sampleRate == 0 || si.sampleRate > kStreamInfoMaxSampleRate) return FLACDEC_ERR_STREAMINFO_SAMPLE_RATE;
    si.channels = ((b[12] >> 1) & 7u) + 1;
    const uint32_t bitsField = ((b[12] & 1u) << 4) | (b[13] >> 4);
    if (bitsField < kStreamInfoMinBitsField || bitsField > kStreamInfoMaxBitsField)
        return FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE;
    si.bitsPerSample = bitsField + 1;
    si.totalSamples = uint64_t{b[13] & 0x0Fu} << 32 | be(b + 14, 4);
    std::memcpy(si.md5, b + 18, sizeof si.md5);
    return FLACDEC_SUCCESS;
}

struct CodecData {
    FLACDecStreamInfo streamInfo;
    // The last VORBIS_COMMENT block's body, as the walk of a stream takes
    // the last one; length 0 with no body: none.
    const uint8_t *comment = nullptr;
    uint32_t commentLength = 0;
};

// Metadata blocks from `pos`: STREAMINFO first, as a stream has it, then any
// others. The data may end after any whole block (an Ogg header packet holds
// STREAMINFO alone) and may go on after the last one (frames).
uint32_t read_blocks(const uint8_t *p, uint32_t size, uint32_t pos, CodecData &cd) {
    for (bool first = true;; first = false) {
        if (!first && pos == size) return FLACDEC_SUCCESS;
        // A STREAMINFO cut short is no STREAMINFO; a later block cut short
        // is a stream header that ends inside its metadata.
        const uint32_t cut = first ? FLACDEC_ERR_NO_STREAMINFO : FLACDEC_ERR_BUFFER;
        if (size - pos < kBlockHeaderBytes) return cut;
        const uint8_t *h = p + pos;
        const uint32_t type = h[0] & kBlockTypeMask;
        const uint32_t length = be(h + 1, 3);
        const uint32_t body = pos + kBlockHeaderBytes;
        if (length > size - body) return cut;
        if (first) {
            if (type != kBlockStreamInfo || length < kStreamInfoBytes) return FLACDEC_ERR_NO_STREAMINFO;
            if (const uint32_t code = read_stream_info(p + body, cd.streamInfo)) return code;
        } else if (type == kBlockVorbisComment) {
            cd.comment = p + body;
            cd.commentLength = length;
        }
        pos = body + length;
        if (h[0] & kLastBlockFlag) return FLACDEC_SUCCESS;
    }
}

// Which form the data has: the bare body (exactly its 34 bytes), the Ogg
// mapping's packet, the stream marker, or a block header.
uint32_t read_codec_data(const uint8_t *p, uint32_t size, CodecData &cd) {
    if (size == kStreamInfoBytes) return read_stream_info(p, cd.streamInfo);
    if (size >= 1 && p[0] == kOggPacketType) {
        if (size < kOggMarkerAt + sizeof kStreamMarker || std::memcmp(p + 1, kOggSignature, 4) != 0 ||
            p[kOggMajorAt] != kOggMajorVersion || std::memcmp(p + kOggMarkerAt, kStreamMarker, 4) != 0)
            return FLACDEC_ERR_NO_STREAM_MARKER;
        return read_blocks(p, size, kOggMarkerAt + sizeof kStreamMarker, cd);
    }
    if (size >= sizeof kStreamMarker && std::memcmp(p, kStreamMarker, sizeof kStreamMarker) == 0)
        return read_blocks(p, size, sizeof kStreamMarker, cd);
    return read_blocks(p, size, 0, cd);
}

}  // namespace

extern "C" {

uint32_t FLACDec_SetCodecData(FLACDecInstance *in, const uint8_t *data, uint32_t size, uint32_t *error) {
    if (!error) return 1;
    *error = FLACDEC_SUCCESS;
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    if (!data) {
        *error = FLACDEC_ERR_NO_INPUT;
        return 1;
    }
    CodecData cd;
    cd.streamInfo = in->streamInfo;
    if (const uint32_t code = read_codec_data(data, size, cd)) {
        *error = code;
        return 1;
    }
    if (!fits_samples(in, cd.streamInfo.channels, cd.streamInfo.maxBlockSize)) {
        *error = FLACDEC_ERR_INSTANCE_TOO_SMALL;
        return 1;
    }
    in->streamInfo = cd.streamInfo;
    take_stream_info(in, true);
    install_all_slots();
    if (cd.comment) {
        start_reader(in, cd.comment, cd.commentLength);
        SlotReader r(in);
        read_vorbis_comment(in->metaData, r, cd.commentLength);
    }
    // What a first call with external stream information does: the next
    // call expects frames, whatever its last argument.
    in->progress.metadataDone = 1;
    return 0;
}

}  // extern "C"
