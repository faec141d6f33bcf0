// SPDX-License-Identifier: BSD-3-Clause
// Stream information from a container's codec data: STREAMINFO as the
// container stores it, in any of the forms containers use, and the rest of
// the stream header when the host has it. The whole of it is checked before
// anything is taken, so codec data that is refused leaves the instance as it
// was.
#include <cstring>

#include "bitstream/reader_core.h"
#include "common/status.h"
#include "instance/instance.h"
#include "instance/sample_area.h"
#include "instance/stream_state.h"
#include "metadata/metadata_chain.h"
#include "metadata/metadata_format.h"
#include "metadata/metadata_reads.h"
#include "metadata/stream_info.h"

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
Status read_blocks(const uint8_t *p, uint32_t size, uint32_t pos, CodecData &cd) {
    // A STREAMINFO cut short is no STREAMINFO.
    MetadataBlockSpan first;
    if (!stream_info_block_at(p, size, pos, &first)) return Status::no_streaminfo;
    if (const Status st = read_stream_info(p + first.body, cd.streamInfo); st != Status::ok) return st;
    if (first.last) return Status::ok;
    const ChainStop stop = visit_blocks(p, size, first.end(), [&](const MetadataBlockSpan &b) {
        if (b.type != kBlockVorbisComment) return;
        cd.comment = p + b.body;
        cd.commentLength = b.length;
    });
    // A later block cut short is a stream header that ends inside its metadata.
    return stop.last || stop.pos == size ? Status::ok : Status::cut;
}

// Which form the data has: the bare body (exactly its 34 bytes), the Ogg
// mapping's packet, the stream marker, or a block header.
Status read_codec_data(const uint8_t *p, uint32_t size, CodecData &cd) {
    if (size == kStreamInfoBytes) return read_stream_info(p, cd.streamInfo);
    if (size >= 1 && p[0] == kOggPacketType) {
        if (size < kOggMarkerAt + sizeof kStreamMarker || std::memcmp(p + 1, kOggSignature, 4) != 0 ||
            p[kOggMajorAt] != kOggMajorVersion || std::memcmp(p + kOggMarkerAt, kStreamMarker, 4) != 0)
            return Status::no_stream_marker;
        return read_blocks(p, size, kOggMarkerAt + sizeof kStreamMarker, cd);
    }
    if (size >= sizeof kStreamMarker && std::memcmp(p, kStreamMarker, sizeof kStreamMarker) == 0)
        return read_blocks(p, size, sizeof kStreamMarker, cd);
    return read_blocks(p, size, 0, cd);
}

// Takes the codec data into the instance when the whole of it is sound; a
// refusal leaves the instance as it was.
Status set_codec_data(FLACDecInstance *in, const uint8_t *data, uint32_t size) {
    CodecData cd;
    cd.streamInfo = in->streamInfo;
    if (const Status st = read_codec_data(data, size, cd); st != Status::ok) return st;
    if (!fits_samples(in, cd.streamInfo.channels, cd.streamInfo.maxBlockSize)) return Status::instance_too_small;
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
    return Status::ok;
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
    return report_stage(set_codec_data(in, data, size), error);
}

}  // extern "C"
