// SPDX-License-Identifier: BSD-3-Clause
// The frame header as the decoder meets it: its bytes are read through the
// dispatch slots and parsed as bytes, so that the CRC-8 covers exactly what
// the header occupies wherever staging loads fall.
#include "frame/frame_stages.h"

using namespace flacdec;

namespace {

// Reads the header's bytes after the sync code into b and parses them as
// they come, until the parse has its verdict.
FrameHeaderStatus collect_header_bytes(SlotReader &r, uint8_t *b, const FLACDecStreamInfo *si, FrameHeader &h) {
    b[2] = static_cast<uint8_t>(r.bits(8));
    FrameHeaderStatus st = parse_frame_header(b, 3, si, &h);
    if (st == FrameHeaderStatus::need_more) {
        // The width is judged before the mandatory zero bit is read.
        b[3] = static_cast<uint8_t>(r.bits(7) << 1);
        st = parse_frame_header(b, 4, si, &h);
        if (st == FrameHeaderStatus::need_more) b[3] |= static_cast<uint8_t>(r.bit());
    }
    uint32_t n = 4;
    while (st == FrameHeaderStatus::need_more) {
        for (; n < h.length && n < kMaxFrameHeaderBytes; ++n) b[n] = static_cast<uint8_t>(r.bits(8));
        st = parse_frame_header(b, n, si, &h);
    }
    return st;
}

}  // namespace

namespace flacdec {

FrameHeaderStatus read_frame_header(SlotReader &r, const FrameSync &sync, const FLACDecStreamInfo *si,
                                    FrameHeader &h) {
    // The frame's CRC-16 covers it from the sync code on.
    start_checksums(r.instance()->bs, sync.bytes, 2);
    uint8_t b[kMaxFrameHeaderBytes] = {sync.bytes[0], sync.bytes[1]};
    return collect_header_bytes(r, b, si, h);
}

bool decode_frame_header(SlotReader &r, FLACDecInstance *in, uint32_t *error) {
    FLACDecFrameInfo &fi = in->frameInfo;
    FrameHeader h;
    if (read_frame_header(r, {{fi.syncByte0, fi.syncByte1}}, known_stream_info(in), h) != FrameHeaderStatus::ok) {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return false;
    }
    fi.variableBlocking = static_cast<uint8_t>(h.variableBlocking);
    fi.blockSize = h.blockSize;
    fi.sampleRate = h.sampleRate;
    fi.channels = h.channels;
    fi.channelAssignment = h.channelAssignment;
    fi.bitsPerSample = h.bitsPerSample;
    fi.codedNumber = h.codedNumber;
    return true;
}

}  // namespace flacdec

// The result is 0 for every instance; the error word, which only a refusal
// writes, carries the verdict.
extern "C" uint32_t FLACDec_DecodeFrameHeader(FLACDecInstance *in, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    SlotReader r(in);
    decode_frame_header(r, in, error);
    return 0;
}
