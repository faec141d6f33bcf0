// SPDX-License-Identifier: BSD-3-Clause
// The walk over the metadata blocks that follow the stream marker.
#include "bitstream/reader_core.h"
#include "instance/sample_area.h"
#include "instance/stream_state.h"
#include "metadata/metadata_format.h"
#include "metadata/metadata_reads.h"
#include "metadata/metadata_stages.h"

using namespace flacdec;

Status flacdec::parse_metadata(FLACDecInstance *in, uint64_t endBits) {
    SlotReader r(in);
    bool haveStreamInfo = false;
    // Kept so that a stream refused for the instance's size leaves the tags
    // of a block before its STREAMINFO untaken too.
    const FLACDecMetaData tags = in->metaData;
    while (in->bs.endOfData == 0 && bit_position(in->bs) < endBits) {
        const uint32_t last = r.bit();
        const uint32_t type = r.bits(kBlockTypeBits);
        const uint32_t length = r.bits(kBlockLengthBits);
        // A header that the input ends inside describes no block: acting on it
        // would parse a STREAMINFO made of nothing.
        if (in->bs.endOfData != 0) break;
        // Every block is read within its declared length and the walk goes on
        // where that length ends, whatever the lengths inside the body say.
        if (type == kBlockVorbisComment) {
            const uint64_t start = bit_position(in->bs);
            read_vorbis_comment(in->metaData, r, length);
            const uint32_t rest = unread_body_bytes(in->bs, start, length);
            if (rest && in->bs.endOfData == 0) r.skip(rest);
        } else if (type == kBlockStreamInfo && !haveStreamInfo) {
            // A body too short for the record cannot hold a usable one.
            FLACDecStreamInfo si = in->streamInfo;
            const bool accepted = length >= kStreamInfoBytes && parse_stream_info(in, si, length) == Status::ok;
            // A stream the channel buffers cannot hold is refused with
            // nothing of it taken.
            if (accepted && !fits_samples(in, si.channels, si.maxBlockSize)) {
                in->metaData = tags;
                return Status::instance_too_small;
            }
            in->streamInfo = si;
            take_stream_info(in, accepted);
            if (!accepted) return Status::no_streaminfo;
            haveStreamInfo = true;
        } else {
            r.skip(length);
        }
        if (last) break;
    }
    return haveStreamInfo ? Status::ok : Status::no_streaminfo;
}

extern "C" uint32_t FLACDec_ParseMetaData(FLACDecInstance *in, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    return report_stage(parse_metadata(in), error);
}
